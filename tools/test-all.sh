#!/usr/bin/env bash
# Cross-builds the Windows DLLs and checks their export and import tables,
# runs each fuzz target for a minute, then builds and tests the native
# (also under valgrind), decoder-only, sanitizer and 32-bit variants, and
# checks that the native and 32-bit tools encode to the same bytes. Stops at
# the first failing step.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
libs=(framel sarnic quillet)

step() { printf '\n== %s (%dm%02ds so far)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

# The export table must list exactly <lib>.exports; imports may only be
# system DLLs and the sibling DLLs of the same build.
check_dlls() {
  local dir=$1 bits=$2 objdump=$3 lib dll name bad=0
  local allowed="kernel32.dll msvcrt.dll ${libs[*]/%/-$bits.dll}"
  for lib in "${libs[@]}"; do
    dll=$dir/$lib-$bits.dll
    [ -e "$dll" ] || continue
    cmake -DLIBRARY="$dll" -DEXPORTS="$lib/$lib.exports" -DOBJDUMP="$objdump" \
          -P tests/abi/check_exports.cmake
    while read -r name; do
      name=${name,,}
      case " $allowed " in
        *" $name "*) ;;
        *) case $name in api-ms-win-*) ;; *) echo "$dll imports $name" >&2; bad=1 ;; esac ;;
      esac
    done < <("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  return $bad
}

for p in mingw64 mingw32; do
  step "$p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
step "Windows DLL exports and imports"
check_dlls build/mingw64 64 x86_64-w64-mingw32-objdump
check_dlls build/mingw32 32 i686-w64-mingw32-objdump

step "fuzz targets, ${FUZZ_SECONDS:-60} s each"
bash tools/fuzz.sh "${FUZZ_SECONDS:-60}"

# decoder: the codec library built without its encoder, whose decode tests
# must pass on their own.
for p in default decoder asan i386; do
  step "$p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  ctest --preset "$p" -j "$jobs"
  if [ "$p" = default ]; then
    step "the default build's tests under valgrind"
    bash tools/valgrind.sh build/default
  fi
done
step "x86-64 and i386 encodes, byte for byte"
bash tools/same-bytes.sh build/default build/i386
