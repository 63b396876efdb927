#!/usr/bin/env bash
# Runs every test program of a build under valgrind memcheck (invalid
# accesses, uses of uninitialised values, leaks), the programs side by side.
# Usage: tools/valgrind.sh [BUILD_DIR] [GTEST_FILTER]
# (default build/default, a build without sanitizers). Exit status 1 if any
# program reports an error or fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
filter=${2:-*}
if ! command -v valgrind >/dev/null; then
  echo "valgrind: not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
logs=$build/valgrind
mkdir -p "$logs"
pids=()
names=()
# The allocation-failure programs wrap malloc themselves, which memcheck's
# own allocator does not stand for; the sanitizer build runs them.
for t in "$build"/tests/test_* "$build"/tests/*/test_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  case $t in */oom/*) continue ;; esac
  name=$(basename "$t")
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --track-origins=yes --child-silent-after-fork=yes \
    --suppressions=tools/valgrind.supp \
    --log-file="$logs/$name.log" "$t" --gtest_filter="$filter" >"$logs/$name.out" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "valgrind ${names[$i]}: clean"
  else
    status=1
    echo "valgrind ${names[$i]}: FAILED (see $logs/${names[$i]}.log)"
    grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|FAILED' "$logs/${names[$i]}.log" "$logs/${names[$i]}.out" | head -5
  fi
done
exit $status
