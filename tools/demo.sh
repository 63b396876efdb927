#!/usr/bin/env bash
# Fresh machine to first result: install what is missing, build the sarnic
# tool and show what it reads from a small Ogg Vorbis file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target sarnic_cli -j "$(nproc)"
build/default/sarnic info tests/data/aisleriot__click.ogg
