#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each one for a
# bounded time. Usage: tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# (default 60 s; targets: sync headers decode reader info encode, where built).
# The targets run side by side, one process each. The growing corpus stays
# in $FUZZ_BUILD_DIR/corpus/<target>; crashes go to
# $FUZZ_BUILD_DIR/artifacts/<target>/. Exit status 1 if any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
corpus_dir=${FUZZ_CORPUS_DIR:-$root/../shared/corpus/open}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found (tools/setup.sh installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ_CORPUS_DIR="$corpus_dir" >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  cmake --build "$build" -j "$(nproc)" >/dev/null
  for t in sync headers decode reader info encode; do
    [ -x "$build/${t}_fuzzer" ] && targets+=("$t")
  done
else
  cmake --build "$build" -j "$(nproc)" --target make_seeds "${targets[@]/%/_fuzzer}" >/dev/null
fi

# Seeds: the committed test files plus the small files of the shared corpus.
seeds=$build/seeds
rm -rf "$seeds"
files=("$root"/tests/data/*.og? "$root"/tests/data/*.opus)
if [ -d "$corpus_dir" ]; then
  while IFS= read -r f; do files+=("$f"); done < <(find "$corpus_dir" -maxdepth 1 -name '*.o*' -size -64k | sort)
fi
"$build/make_seeds" "$seeds" "${files[@]}"

declare -A max_len=([sync]=65536 [headers]=16384 [decode]=32768 [reader]=65544 [info]=65536 [encode]=65536)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$seeds/$t"
  regress=$root/fuzz/regressions/$t
  [ -d "$regress" ] || regress=""
  (
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/${t}_fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -max_len="${max_len[$t]:-65536}" -timeout=10 -print_final_stats=1 \
      -dict="$root/fuzz/vorbis.dict" -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "$seeds/$t" $regress >"$build/$t.log" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  echo "fuzz $t: $result, ${runs:-?} runs (limit ${secs}s; log $build/$t.log)"
  if [ "$result" = FAILED ]; then
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$build/$t.log" | head -20 >&2 || true
  fi
done
exit $status
