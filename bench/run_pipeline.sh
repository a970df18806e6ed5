#!/usr/bin/env bash
# Builds in Release and runs the conversion benchmark on generated exports
# of 20,000 and 100,000 records (override with arguments: one size each).
# Prints figures; fails only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j 4 --target gen_export pipeline_bench >/dev/null
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(20000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in "${sizes[@]}"; do
  rm -rf "${work:?}"/*
  build-bench/gen_export "$n" "$work/data.txt"
  echo "== $n records"
  build-bench/pipeline_bench "$work"
done
