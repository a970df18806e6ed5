#!/usr/bin/env bash
# Installs what is missing, builds tagconv and runs it on the bundled sample
# export in a scratch directory (sample-run/), answering the key prompt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tagconv
rm -rf sample-run && mkdir sample-run
cp sample/data.txt sample-run/data.txt
cd sample-run
echo | ../build/tagconv
echo "exit code $?; products in sample-run/:"
ls -l
