#!/usr/bin/env bash
# Installs, with apt-get, what the machine lacks.
# Usage: tools/setup.sh [--demo | --quality]
#   --demo     only what building the sarnic tool needs (tools/demo.sh)
#   --quality  what the manual quality benchmark needs beyond the default set
#              (bench/quality/quality.py): the MP3 peer's libraries and the
#              grader's numpy; CI never installs these
#   (none)     also the tests, benchmarks, the 32-bit and Windows cross builds,
#              fuzzing and valgrind: everything CI runs (.ci/run)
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
quality_pkgs=(
  gcc libmp3lame-dev libmpg123-dev        # the MP3 peer (bench/quality/mp3_peer.c)
  python3-numpy                           # ../shared/quality/peaq.py
)
# The peer is an audio codec, so its packages fail the description check
# below by design. Only these, checked by hand with apt-get install -s (each
# depends on libc alone, or on one another), are let past the general words;
# the framing and codec names still refuse them, and nothing else is let past.
quality_allow=(libmp3lame0 libmp3lame-dev libmpg123-0 libmpg123-dev libout123-0 libsyn123-0)
allow=()
case "${1:-}" in
  --demo) pkgs=("${demo_pkgs[@]}") ;;
  --quality) pkgs=("${quality_pkgs[@]}"); allow=("${quality_allow[@]}") ;;
  "") pkgs=("${demo_pkgs[@]}" "${ci_pkgs[@]}") ;;
  *) echo "usage: tools/setup.sh [--demo | --quality]" >&2; exit 2 ;;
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
  d=$(apt-cache show --no-all-versions "$p" 2>/dev/null |
    awk '/^Description(-en)?:/ { print substr($0, index($0, $2)); exit }')
  words='ogg|vorbis|flac|opus|speex|theora'
  [[ " ${allow[*]} " == *" $p "* ]] || words+='|\<(audio|sound|video|multimedia|codecs?)\>'
  if grep -Eqi "$words" <<<"$p: $d"; then echo "$p: $d"; fi
done)
if [ -n "$refused" ]; then
  echo "$refused" >&2
  echo "setup: refusing to install the packages above" >&2
  exit 1
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
