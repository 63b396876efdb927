#!/usr/bin/env bash
# Two builds of the sarnic tool (by default x86-64 and i386, whose long is 32
# bits as on Windows) must encode the same input to the same bytes: a few
# short synthetic signals and, when the training corpus is there, the first
# seconds of some of its recordings, at several qualities and one managed
# bitrate. Both builds round the bitrate manager's exact halves the same way
# (rint), so no difference at all is allowed. Prints each input and setting
# that differs; exit status 1 if any does.
# Usage: tools/same-bytes.sh [BUILD_A [BUILD_B]]   (default build/default build/i386)
set -euo pipefail
cd "$(dirname "$0")/.."
a=${1:-build/default}
b=${2:-build/i386}
train=${SARNIC_TRAIN_DIR:-../shared/corpus/train}
for t in "$a/sarnic" "$b/sarnic"; do
  [ -x "$t" ] || { echo "same-bytes: $t not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${CXX:-g++}" -std=c++20 -O1 -o "$work/inputs" tools/same_bytes_inputs.cpp
recs=()
for r in harpsichord_44k choir_32k telephone_8k surround51_48k; do
  [ -e "$train/$r.wav" ] && recs+=("$train/$r.wav")
done
mkdir "$work/in"
"$work/inputs" "$work/in" 3 ${recs[@]+"${recs[@]}"}

# One line per encode: input and the tool's options.
for in in "$work"/in/*.wav; do
  for q in -1 0 3 6.5 10; do echo "$in -q $q"; done
  case $in in
    *_44k*) echo "$in --managed -b 112" ;;
  esac
done >"$work/jobs"

one() {
  local in=$1 tag
  shift
  tag=$(basename "$in" .wav)$(printf '%s' "$*" | tr -c 'A-Za-z0-9.-' _)
  "$A/sarnic" encode -Q --serial 1 "$@" "$in" -o "$W/$tag.a.ogg" 2>"$W/$tag.a.err" || { echo "$tag: build A failed"; return 0; }
  "$B/sarnic" encode -Q --serial 1 "$@" "$in" -o "$W/$tag.b.ogg" 2>"$W/$tag.b.err" || { echo "$tag: build B failed"; return 0; }
  cmp -s "$W/$tag.a.ogg" "$W/$tag.b.ogg" ||
    echo "$tag: $(cmp "$W/$tag.a.ogg" "$W/$tag.b.ogg" 2>&1 | sed -n '1s/.* differ: /differ at /p')"
  rm -f "$W/$tag".[ab].*
}
export -f one
export A=$a B=$b W=$work
xargs -P "${JOBS:-4}" -L 1 bash -c 'one "$@"' _ <"$work/jobs" >"$work/diffs"

total=$(wc -l <"$work/jobs")
if [ -s "$work/diffs" ]; then
  sort "$work/diffs"
  echo "same-bytes: $(wc -l <"$work/diffs") of $total encodes differ between $a and $b" >&2
  exit 1
fi
echo "same-bytes: $total encodes identical between $a and $b (${#recs[@]} recordings cut to 3 s)"
