#!/usr/bin/env bash
# Installs, with apt-get, what the machine lacks. Usage: tools/setup.sh [--demo]
#   --demo  only what building the sarnic tool needs (tools/demo.sh)
#   (none)  also the tests, benchmarks, the 32-bit and Windows cross builds,
#           fuzzing and valgrind: everything CI runs (.ci/run)
set -euo pipefail
demo_pkgs=(cmake make g++)                # the libraries and the tool, no tests
ci_pkgs=(
  pkg-config                              # install test
  libgtest-dev googletest                 # tests; googletest sources for -m32
  libbenchmark-dev                        # bench/
  g++-multilib                            # i386 preset
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686   # DLLs and their objdump
  clang libclang-rt-14-dev                # fuzzers
  valgrind
)
case "${1:-}" in
  --demo) pkgs=("${demo_pkgs[@]}") ;;
  "") pkgs=("${demo_pkgs[@]}" "${ci_pkgs[@]}") ;;
  *) echo "usage: tools/setup.sh [--demo]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# No other audio or video codec, framing or media library may come in, not
# even as a dependency: check the plan, names and descriptions, first.
plan=$(apt-get install -s --no-install-recommends "${missing[@]}" | sed -n 's/^Inst \([^ ]*\).*/\1/p')
refused=$(for p in $plan; do
  apt-cache show --no-all-versions "$p" 2>/dev/null |
    awk -v p="$p" '/^Description(-en)?:/ { print p ": " substr($0, index($0, $2)); exit }'
done | grep -Ei 'ogg|vorbis|flac|opus|speex|theora|\<(audio|sound|video|multimedia|codecs?)\>' || true)
if [ -n "$refused" ]; then
  echo "$refused" >&2
  echo "setup: refusing to install the packages above" >&2
  exit 1
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
