#!/usr/bin/env bash
# Fresh machine to first result: install what is missing, build the sarnic tool, decode a real
# Ogg Vorbis file to WAV and show what the tool reads from it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target sarnic_cli -j "$(nproc)"
sample=tests/data/fillets-ng-data__steel-x-redalert.ogg
mkdir -p build/demo
build/default/sarnic decode "$sample" -o build/demo/steel-x-redalert.wav
ls -l build/demo/steel-x-redalert.wav
build/default/sarnic info "$sample"
