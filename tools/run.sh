#!/usr/bin/env bash
# Starts the terminal: used by `make run` and, installed, by the `talvo` launcher.
#
#   tools/run.sh [--sim | --no-sim] [--tools DIR] [--tour DIR] [--help] path/to/talvo.exe
#
# On Windows (MSYS, MinGW or Cygwin shells) the exe simply runs.
#
# On Linux it runs under Wine, in a prefix of its own (TALVO_WINEPREFIX, default
# ${XDG_DATA_HOME:-~/.local/share}/talvo/wine-prefix, made with wineboot on first use). Before
# each start the prefix's COM ports are mapped to the machine's serial devices in this order:
# /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS* (so a USB adapter is COM1), at most 16;
# every further COMn points at a path that does not exist, so that Wine does not add the
# /dev/ttyS* devices a second time under other names. A device the user may not open is not
# mapped; it is reported with the fix (the group that owns serial devices).
#
# The simulated instrument: with --sim, or when no USB or ACM adapter can be opened (and not
# --no-sim), COM1 is one end of a socat pty pair whose other end talvo-instrument holds, and
# the devices follow from COM2. Instrument and pair end with the terminal. Wine needs the pty
# shim (libtalvo_ptyshim.so) to use a pty as a COM port; it is loaded into the terminal only
# in that case. --tools names the folder holding talvo-instrument and the shim (default: the
# folder of this script).
#
# Without a display (DISPLAY empty) the terminal cannot start: with --tour DIR a scripted
# tour runs instead on a private X server (tools/tour.py) and leaves its screenshots and
# record file in DIR; without it this says so and exits with status 2.
#
# For tests: TALVO_SERIAL_DEVICES, when set, replaces the /dev globs with its own list of
# candidate devices; TALVO_INSTRUMENT_LOG, when set, is passed to the instrument as --log.
set -euo pipefail

name=${TALVO_LAUNCHER_NAME:-run}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sim=auto
tools=$here
tour=""
exe=""
help=0

usage() {
  cat <<EOF
usage: $name [--sim | --no-sim] [--help]

Starts the Talvo serial terminal under Wine, in a Wine prefix of its own
(${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}).

COM ports: before each start COM1, COM2, ... are mapped to this machine's serial
devices, USB adapters first: /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS*,
at most 16. So a USB adapter plugged in is COM1. A device you may not open is
left out and reported with the fix: add yourself to its group (dialout on
Debian and Ubuntu) with  sudo usermod -aG dialout \$USER  and log in again.

The simulated instrument: when no USB adapter is there (or with --sim), COM1 is
a simulated bench instrument on a virtual serial pair, and the devices follow
from COM2. It answers *IDN?, MEAS?, STREAM ON/OFF, ECHO ON/OFF, checks
STX payload ETX LRC frames with ACK/NAK and asks READY? every 3 s until it
gets GO (talvo-instrument --help tells more). It ends with the terminal.

  --sim      always put the simulated instrument on COM1
  --no-sim   never, even without an adapter
  --help     this text

The configuration file talvo.INI lies beside talvo.exe, in $(cd "$(dirname "${exe:-$here/talvo.exe}")" 2>/dev/null && pwd).
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=yes ;;
    --no-sim) sim=no ;;
    --tools) tools=${2:?--tools needs a folder}; shift ;;
    --tour) tour=${2:?--tour needs a folder}; shift ;;
    -h | --help) help=1 ;;
    -*) echo "$name: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) exe=$1 ;;
  esac
  shift
done
if [ "$help" = 1 ]; then
  usage
  exit 0
fi
if [ -z "$exe" ]; then
  echo "usage: tools/run.sh [--sim | --no-sim] [--tools DIR] [--tour DIR] path/to/talvo.exe" >&2
  exit 2
fi
if [ ! -f "$exe" ]; then
  echo "$name: $exe does not exist (run make build first)" >&2
  exit 1
fi
exe_dir=$(cd "$(dirname "$exe")" && pwd)
exe_name=$(basename "$exe")
tools=$(cd "$tools" && pwd)

case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*)
    cd "$exe_dir"
    exec "./$exe_name"
    ;;
esac

# The serial devices, USB adapters first; the ones this user cannot open are set aside.
candidates=()
if [ -n "${TALVO_SERIAL_DEVICES+set}" ]; then
  read -r -a candidates <<<"$TALVO_SERIAL_DEVICES"
else
  for pattern in /dev/ttyUSB /dev/ttyACM /dev/ttyS; do
    for device in $(ls -1 "$pattern"* 2>/dev/null | sort -V); do
      candidates+=("$device")
    done
  done
fi
devices=()
refused=()
adapter=0
for device in ${candidates[@]+"${candidates[@]}"}; do
  [ -c "$device" ] || continue
  if [ -r "$device" ] && [ -w "$device" ]; then
    devices+=("$device")
    case "$device" in */ttyUSB* | */ttyACM*) adapter=1 ;; esac
  else
    refused+=("$device")
  fi
done
if [ ${#refused[@]} -gt 0 ]; then
  group=$(stat -c %G "${refused[0]}" 2>/dev/null || echo dialout)
  [ "$group" = root ] || [ "$group" = UNKNOWN ] && group=dialout
  shown="${refused[*]:0:3}"
  [ ${#refused[@]} -gt 3 ] && shown="$shown and $((${#refused[@]} - 3)) more"
  echo "$name: you may not open $shown: sudo usermod -aG $group \$USER, then log in again"
fi

if [ -z "${DISPLAY:-}" ]; then
  if [ -n "$tour" ]; then
    exec python3 "$here/tour.py" --exe "$exe" --tools "$tools" --out "$tour"
  fi
  cat >&2 <<EOF
$name: no display. Talvo is a desktop program and needs an X display (DISPLAY is empty).
     Run it from a terminal of a graphical session, or over \`ssh -X\`.
EOF
  exit 2
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "$name: wine is not installed (make setup installs it)" >&2
  exit 1
fi

if [ "$sim" = auto ]; then
  if [ "$adapter" = 1 ]; then sim=no; else sim=yes; fi
  why="no USB serial adapter found, so "
else
  why=""
fi

export WINEPREFIX=${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
absent=/nonexistent/talvo-no-port

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "$name: making the Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-run.XXXXXX")
socat_pid=""
instrument_pid=""
finish() {
  # Only what this script started, by PID.
  for pid in "$instrument_pid" "$socat_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

ports=()
if [ "$sim" = yes ]; then
  for file in talvo-instrument libtalvo_ptyshim.so; do
    if [ ! -e "$tools/$file" ]; then
      echo "$name: $tools/$file is missing (make build makes it)" >&2
      exit 1
    fi
  done
  if ! command -v socat >/dev/null 2>&1; then
    echo "$name: socat is not installed (make setup installs it)" >&2
    exit 1
  fi
  socat pty,raw,echo=0,link="$work/com1" pty,raw,echo=0,link="$work/instrument" \
    </dev/null 2>"$work/socat.log" &
  socat_pid=$!
  for _ in $(seq 100); do
    [ -e "$work/com1" ] && [ -e "$work/instrument" ] && break
    sleep 0.1
  done
  if [ ! -e "$work/com1" ] || [ ! -e "$work/instrument" ]; then
    echo "$name: socat made no pty pair: $(cat "$work/socat.log")" >&2
    exit 1
  fi
  # The terminal closes and reopens its port at every settings change; socat keeps the pair
  # through that (measured with socat 1.7.4: a closed and reopened end, data sent meanwhile).
  "$tools/talvo-instrument" ${TALVO_INSTRUMENT_LOG:+--log "$TALVO_INSTRUMENT_LOG"} \
    "$work/instrument" </dev/null &
  instrument_pid=$!
  ports+=("$work/com1")
  echo "$name: ${why}COM1 is the simulated instrument (talvo-instrument --help); it ends with the terminal"
fi
for device in ${devices[@]+"${devices[@]}"}; do
  [ ${#ports[@]} -lt 16 ] && ports+=("$device")
done

reg_file="$work/ports.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 1 16); do
    device=${ports[$((n - 1))]:-$absent}
    printf '"COM%d"="%s"\r\n' "$n" "$device"
  done
} >"$reg_file"
wine regedit /S "$(winepath -w "$reg_file" 2>/dev/null)" >/dev/null 2>&1
# The ports are read when the prefix's server starts: let it go down so the next start sees
# the new mapping (only this prefix's server, and only once it is idle).
wineserver -w

if [ ${#ports[@]} -eq 0 ]; then
  echo "$name: no serial device found; the terminal will report NO FREE COMM PORT"
fi
first=1
[ "$sim" = yes ] && first=2
for n in $(seq "$first" "${#ports[@]}"); do
  echo "$name: COM$n = ${ports[$((n - 1))]}"
done

cd "$exe_dir"
set +e
if [ "$sim" = yes ]; then
  LD_PRELOAD="$tools/libtalvo_ptyshim.so${LD_PRELOAD:+:$LD_PRELOAD}" wine "$exe_name"
else
  wine "$exe_name"
fi
status=$?
wineserver -w
exit $status
