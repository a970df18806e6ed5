#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets (clang 14, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz/, replays
# the kept regression inputs in fuzz/regressions/, then fuzzes each target
# for SECONDS (default 60), seeded with the bundled sample and a small
# generated export.
#
#   bash tools/fuzz.sh [SECONDS]
#
# CI runs it for 60 seconds a target. A longer local run, for instance an
# hour a target on four processes each:
#
#   TAGCONV_FUZZ_JOBS=4 bash tools/fuzz.sh 3600
#
# A finding (crash, sanitizer report, input slower than the timeout, memory
# above the limit) is written to build-fuzz/findings/<target>/ and makes the
# script fail; keep the input in fuzz/regressions/ once it is fixed. The
# corpus grows in build-fuzz/corpus/<target>/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
seconds="${1:-60}"
root="$PWD"
build="$root/build-fuzz"
targets=(conversion_fuzzer line_table_fuzzer)
limits=(-rss_limit_mb=2048 -timeout=30)
jobs="${TAGCONV_FUZZ_JOBS:-1}"
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")

CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGCONV_FUZZ=ON >/dev/null
cmake --build "$build" -j4 --target "${targets[@]}" gen_export

seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
cp sample/data.txt "$seeds/sample.txt"
"$build/gen_export" 3 "$seeds/generated.txt" >/dev/null

shopt -s nullglob
regressions=("$root"/fuzz/regressions/*)
# The targets' working directories; a process ended without its exit
# handlers leaves one behind.
export TAGCONV_FUZZ_SCRATCH="$build/scratch"
rm -rf "$TAGCONV_FUZZ_SCRATCH"
status=0
for target in "${targets[@]}"; do
  bin="$build/fuzz/$target"
  findings="$build/findings/$target/"
  corpus="$build/corpus/$target"
  mkdir -p "$findings" "$corpus"
  # Paths are absolute: the targets work in their scratch directory.
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "== $target: ${#regressions[@]} regression inputs"
    "$bin" "${limits[@]}" -artifact_prefix="$findings" "${regressions[@]}" || status=1
  fi
  echo "== $target: ${seconds}s"
  "$bin" "${limits[@]}" "${parallel[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$root/fuzz/tagged.dict" -artifact_prefix="$findings" "$corpus" "$seeds" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "fuzzing found faults; inputs in $build/findings/" >&2
fi
exit "$status"
