#!/bin/sh
# The long runs of the serial link's end-to-end tests, for the figures in docs/performance.md:
# the answer soaks (ASCII one pair, HEX nine pairs) ROUNDS times in a row, then the reopening,
# reconnecting, stuck-device and exit tests once, with the counts below (the serial scenarios
# on both programs: the exe under Wine, then the native one), the device
# vanishing and returning many times (the Wine test), the exits with traffic under load a few
# hundred times, and the session log of a 10 MB stream. Needs `make build`. Prints the MEASURE
# lines; exit status 1 when any run failed.
#
#   tests/soak.sh [ROUNDS]            (default 5)
#   TALVO_SOAK_REQUESTS=N             requests per answer soak (10000)
#   TALVO_SOAK_REOPENS=N              reopenings during a stream (1000)
#   TALVO_SOAK_VANISHES=N             vanish-and-return cycles of the device (500)
#   TALVO_SOAK_RECONNECTS=N           returns during a stream, the program reconnecting (300)
#   TALVO_SOAK_EXITS=N                exits with traffic under load (300)
#   TALVO_LOG_STREAM_BYTES=N          the session log's stream (10 MB; make test runs 1 MB)
#   BUILD_DIR=dir                     the build trees' parent (build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${BUILD_DIR:-$here/../build}" && pwd)
rounds=${1:-5}
export TALVO_BUILD_DIR="$build/win" TALVO_NATIVE_DIR="$build/native"
export PYTHONPATH="$here/harness"
export TALVO_SOAK_REQUESTS="${TALVO_SOAK_REQUESTS:-10000}"
export TALVO_SOAK_REOPENS="${TALVO_SOAK_REOPENS:-1000}"
export TALVO_SOAK_VANISHES="${TALVO_SOAK_VANISHES:-500}"
export TALVO_SOAK_RECONNECTS="${TALVO_SOAK_RECONNECTS:-300}"
export TALVO_SOAK_EXITS="${TALVO_SOAK_EXITS:-300}"
export TALVO_LOG_STREAM_BYTES="${TALVO_LOG_STREAM_BYTES:-10485760}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0

run() {
  if python3 "$here/e2e/$@" >"$log" 2>&1; then status=passed; else status=FAILED; failed=1; fi
  grep -E "MEASURE" "$log" || true
  [ "$status" = passed ] || tail -n 40 "$log"
  echo "   $1 (${TALVO_PROGRAM:-win}): $status"
}

# A serial scenario on the exe under Wine, then on the native program.
both() {
  run "$@"
  export TALVO_PROGRAM=native
  run "$@"
  unset TALVO_PROGRAM
}

i=1
while [ "$i" -le "$rounds" ]; do
  echo "== answer soaks, round $i of $rounds"
  both serial_soak_test.py
  both serial_soak_hex_test.py
  i=$((i + 1))
done
echo "== reopening during a stream"
both serial_reopen_test.py
echo "== the device vanishing and returning $TALVO_SOAK_RECONNECTS times during a stream"
both serial_reconnect_test.py
echo "== a device taking nothing, exit during a stream"
both serial_stuck_test.py
echo "== the device vanishing and returning $TALVO_SOAK_VANISHES times"
run ../wine/serial_test.py "$build/win/serial_wine_test.exe" vanish_cycles
echo "== $TALVO_SOAK_EXITS exits with traffic under load"
run exit_test.py ExitUnderLoad
echo "== the session log of a stream with answers"
run session_log_test.py
exit "$failed"
