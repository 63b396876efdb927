#!/usr/bin/env bash
# The decoded output of every Vorbis file of the corpus, 16-bit and float,
# held to the checksums in tools/corpus_pcm.sha256 (the decoder's bits as
# they were before the vector paths; every build must give them).
# Usage: tools/corpus_pcm.sh [--write] [SARNIC ...]
#   SARNIC: the command-line tool of a build (default build/default/sarnic
#   and build/i386/sarnic where they exist), or a script running an older one.
#   --write: record the first program's checksums as the reference instead.
# Exit status 1 if any file decodes to other bits or does not decode.
set -euo pipefail
cd "$(dirname "$0")/.."
ref=tools/corpus_pcm.sha256
corpus=${SARNIC_CORPUS_DIR:-../shared/corpus/open}
write=0
if [ "${1:-}" = --write ]; then
  write=1
  shift
fi
progs=("$@")
if [ ${#progs[@]} -eq 0 ]; then
  for b in build/default build/i386; do
    [ -x "$b/sarnic" ] && progs+=("$b/sarnic")
  done
fi
if [ ! -f "$corpus/manifest.tsv" ]; then
  echo "no corpus at $corpus" >&2
  exit 1
fi
# The Vorbis files of the manifest (column "codecs").
mapfile -t files < <(awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
                                 $col["codecs"] == "vorbis" { print $col["file"] }' "$corpus/manifest.tsv")

sums() {
  local prog=$1 f fmt
  for f in "${files[@]}"; do
    for fmt in s16 float; do
      local opt=()
      [ $fmt = float ] && opt=(--float)
      # Exit status 1 (written, input had gaps) still gives output to compare.
      local sum
      sum=$("$prog" decode -q --raw "${opt[@]}" "$corpus/$f" -o - 2>/dev/null | sha256sum | cut -d' ' -f1) || true
      echo "$sum  $fmt  $f"
    done
  done
}

if [ $write = 1 ]; then
  sums "${progs[0]}" >"$ref"
  echo "wrote $ref from ${progs[0]}: ${#files[@]} files"
  exit 0
fi
status=0
for p in "${progs[@]}"; do
  if diff <(sums "$p") "$ref" >/tmp/corpus_pcm.$$.diff; then
    echo "$p: ${#files[@]} files, 16-bit and float, identical to $ref"
  else
    echo "$p: differs from $ref:"
    cat /tmp/corpus_pcm.$$.diff
    status=1
  fi
  rm -f /tmp/corpus_pcm.$$.diff
done
exit $status
