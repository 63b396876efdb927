#!/usr/bin/env bash
# Fresh machine to first result: install what is missing, build the sarnic tool, decode a real
# Ogg Vorbis file to WAV, encode that WAV again and show what the tool reads from both.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the compiler and CMake: the tests, benchmarks and cross builds are CI's (.ci/run).
bash tools/setup.sh --demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DSARNIC_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target sarnic_cli -j "$(nproc)"
sample=tests/data/fillets-ng-data__steel-x-redalert.ogg
build/demo/sarnic decode "$sample" -o build/demo/steel-x-redalert.wav
ls -l build/demo/steel-x-redalert.wav
build/demo/sarnic info "$sample"
build/demo/sarnic encode -Q build/demo/steel-x-redalert.wav -o build/demo/steel-x-redalert.ogg
build/demo/sarnic info build/demo/steel-x-redalert.ogg
