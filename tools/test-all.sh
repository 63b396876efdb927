#!/usr/bin/env bash
# Builds and tests the native, sanitizer and 32-bit variants and cross-builds the Windows DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for p in default asan i386; do
  echo "== $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  ctest --preset "$p" -j "$jobs"
done
for p in mingw64 mingw32; do
  echo "== $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
