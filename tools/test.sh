#!/usr/bin/env bash
# Runs every test of the four built trees at once (used by `make test`):
#
#   tools/test.sh <native tree> <tsan tree> <fuzz tree> <win tree>
#
# The unit tests (AddressSanitizer and UBSan), the native program's end-to-end tests
# (NATIVE_JOBS at a time, default 2; make test gives a third of WINE_JOBS), the two-thread tests
# (ThreadSanitizer) and the bounded fuzz runs go to logs, each printed whole when it ends; the
# Wine tests print as they go, WINE_JOBS at a time (default 8: each has its own Xvfb, ports,
# Wine prefix and wineserver). TALVO_FUZZ_SECONDS sets the fuzz time (default 25 s a target,
# all targets side by side). Exits non-zero when any part failed, after all have finished.
#
# Order: ctest starts the tests that took longest in the tree's last run first (its cost data,
# Testing/Temporary/CTestCostData.txt), so that no long test starts last and runs alone; the
# first run of a new tree goes in the order of the names.
set -u
native=$1 tsan=$2 fuzz=$3 win=$4
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

started=$SECONDS
background() {
  local name=$1
  shift
  (
    "$@" >"$logs/$name.log" 2>&1
    status=$?
    echo "$status" >"$logs/$name.status"
    result=passed
    [ "$status" = 0 ] || result=FAILED
    block=$(printf '\n==== %s: %s after %d s\n' "$name" "$result" $((SECONDS - started))
      cat "$logs/$name.log")
    # One write, so the block does not mix with the lines of the Wine tests.
    printf '%s\n' "$block"
  ) &
}

# ctest starts the longest tests first from the times of a tree's earlier runs; a fresh tree
# (a clean clone, as in CI) has none and would start them in name order, the longest last.
# tests/costs/ holds the times of a run on the development machine for that first run; the
# tree's own times take over from the second.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seed_costs() {
  local costs=$1/Testing/Temporary/CTestCostData.txt
  if [ ! -f "$costs" ] && [ -f "$here/../tests/costs/$2.txt" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$here/../tests/costs/$2.txt" "$costs"
  fi
}
seed_costs "$native" native
seed_costs "$win" win

# The unit and ThreadSanitizer tests are a fixed amount of work off the critical path (the
# Wine tests take longest): they run at a lower priority, so that the window tests beside them,
# which wait on their programs, get the cores first.
background unit nice -n 10 ctest --test-dir "$native" -LE native_e2e --no-tests=error \
  --output-on-failure
# The native program's end-to-end tests (the scenarios shared with the Wine tests among them),
# NATIVE_JOBS at a time beside the Wine tests: each has its own Xvfb and ports.
background native_e2e ctest --test-dir "$native" -L native_e2e -j "${NATIVE_JOBS:-2}" \
  --no-tests=error --output-on-failure
background tsan nice -n 10 ctest --test-dir "$tsan" --no-tests=error --output-on-failure
background fuzz ctest --test-dir "$fuzz" -L fuzz -j 8 --no-tests=error --output-on-failure

echo "==== wine (${WINE_JOBS:-8} at a time)"
ctest --test-dir "$win" -j "${WINE_JOBS:-8}" --no-tests=error --output-on-failure
echo "$?" >"$logs/wine.status"
wait

failed=()
for name in unit native_e2e tsan fuzz wine; do
  [ "$(cat "$logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "make test: FAILED: ${failed[*]} ($((SECONDS - started)) s)"
  exit 1
fi
echo "make test: all passed ($((SECONDS - started)) s)"
