#!/usr/bin/env bash
# Runs tools/diffcheck.cpp's program against two builds of the libraries and
# fails on the first input whose calls give different results, printing the
# two traces of that input side by side.
# Usage: tools/diffcheck.sh PROGRAM OLD_LIB_DIR NEW_LIB_DIR [SEED] [COUNT] [JOBS] [FILE...]
# (default seed 1, 20000 mutated inputs, 4 processes per build, the files of
# ../shared/corpus/open). The program is the `diffcheck` target of a build
# with benchmarks; both library directories must hold the same soname.
set -euo pipefail
prog=$1 old=$2 new=$3
seed=${4:-1} count=${5:-20000} jobs=${6:-4}
shift $(( $# < 6 ? $# : 6 ))
files=("$@")
if ((${#files[@]} == 0)); then
  corpus=$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus/open
  mapfile -t files < <(find "$corpus" -maxdepth 1 \( -name '*.og?' -o -name '*.opus' \) | sort)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for side in old new; do
  dir=${!side}
  for ((j = 0; j < jobs; ++j)); do
    LD_LIBRARY_PATH=$dir "$prog" --seed "$seed" --count "$count" --shard "$j/$jobs" "${files[@]}" >"$out/$side.$j" &
  done
  wait
  sort -n "$out"/$side.* >"$out/$side"
done
inputs=$(wc -l <"$out/old")
if cmp -s "$out/old" "$out/new"; then
  echo "diffcheck: $inputs inputs, same results (seed $seed; $(grep -c ' open=0 ' "$out/old" || true) opened)"
  exit 0
fi
first=$(diff <(cut -d' ' -f1,2 "$out/old") <(cut -d' ' -f1,2 "$out/new") | sed -n 's/^< \([0-9]*\) .*/\1/p' | head -1 || true)
echo "diffcheck: results differ on $(diff "$out/old" "$out/new" | grep -c '^<' || true) of $inputs inputs (seed $seed); first: $first" >&2
diff <(LD_LIBRARY_PATH=$old "$prog" --seed "$seed" --count "$count" --trace "$first" "${files[@]}") \
     <(LD_LIBRARY_PATH=$new "$prog" --seed "$seed" --count "$count" --trace "$first" "${files[@]}") | head -40 >&2 || true
exit 1
