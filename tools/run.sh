#!/usr/bin/env bash
# Starts the terminal: used by `make run` and, installed, by the `talvo` launcher.
#
#   tools/run.sh [--sim | --no-sim] [--tools DIR] [--tour DIR] [--help] path/to/talvo.exe
#
# On Windows (MSYS, MinGW or Cygwin shells) the exe simply runs.
#
# On Linux it runs under Wine, in a prefix of its own (TALVO_WINEPREFIX, default
# ${XDG_DATA_HOME:-~/.local/share}/talvo/wine-prefix, made with wineboot on first use, about
# 700 MB; make forget-wine removes it). Before each start the prefix's COM ports are mapped to
# the machine's serial devices in this order: /dev/ttyUSB*, then /dev/ttyACM*, then
# /dev/ttyS* (so a USB adapter is COM1), at most 16; every further COMn points at a path that
# does not exist, so that Wine does not add the /dev/ttyS* devices a second time under other
# names. A device the user may not open is not mapped; it is reported with the fix (the group
# that owns serial devices), for a USB or ACM adapter also in a desktop notification or, when
# the desktop has no notification service, in a dialog (xmessage) that the start waits for:
# started from the menu there is no console to read.
#
# The simulated instrument: with --sim, or when no USB or ACM adapter is there at all (and not
# --no-sim), COM1 is one end of a socat pty pair whose other end talvo-instrument holds, and
# the devices follow from COM2. An adapter that is there but may not be opened is never
# replaced by the instrument: a COM1 asking READY? would pass for the user's own device.
# Instrument and pair end with the terminal. --tools names the folder holding
# talvo-instrument and the pty shim (default: the folder of this script). With the instrument
# and no configuration of the program yet (neither talvo.INI nor talvo.CFG beside the exe),
# the example examples/instrument.INI is put beside the program as its talvo.INI: ASCII, and
# the automatic answer GO to the instrument's READY?. A file of the user's is never replaced.
#
# Wine needs the pty shim (libtalvo_ptyshim.so) to use a pty as a COM port; it is loaded into
# the terminal whenever a mapped device is a pty (the instrument's pair, or a pty among the
# devices), and only then.
#
# The mapping (COMn = device) is printed and, for a user without a console, also sent as a
# desktop notification when the desktop has a notification service.
#
# Without a display (DISPLAY empty) the terminal cannot start: with --tour DIR a scripted
# tour runs instead on a private X server (tools/tour.py) and leaves its screenshots and
# record file in DIR; without it this says so and exits with status 2.
#
# For tests: TALVO_DEVICE_DIR, when set, is the folder searched instead of /dev (the same
# names, the same order); TALVO_INSTRUMENT_LOG, when set, is passed to the instrument as --log.
set -euo pipefail

name=${TALVO_LAUNCHER_NAME:-run}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
device_dir=${TALVO_DEVICE_DIR:-/dev}
sim=auto
tools=$here
tour=""
exe=""
help=0

# How to ask for the instrument, in the words of the way this was started.
if [ "$name" = run ]; then sim_option="make run SIM=1"; else sim_option="$name --sim"; fi

# The instrument's help under the name that works here: the bare name when the one on PATH is
# this one (the installed launcher puts it beside itself), else its path.
instrument_help() {
  local on_path
  on_path=$(command -v talvo-instrument 2>/dev/null || true)
  if [ -n "$on_path" ] &&
    [ "$(readlink -f "$on_path")" = "$(readlink -f "$tools/talvo-instrument")" ]; then
    echo "talvo-instrument --help"
  else
    echo "$tools/talvo-instrument --help"
  fi
}

usage() {
  cat <<EOF
usage: $name [--sim | --no-sim] [--help]

Starts the Talvo serial terminal under Wine, in a Wine prefix of its own:
${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}
(about 700 MB once made; make forget-wine in the source folder, or removing
that folder, takes it away).

COM ports: before each start COM1, COM2, ... are mapped to this machine's serial
devices, USB adapters first: /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS*,
at most 16. So a USB adapter plugged in is COM1. The mapping is printed and,
on a desktop with notifications, shown in a notification. A device you may
not open is left out and reported with the fix: add yourself to its group
(dialout on Debian and Ubuntu) with  sudo usermod -aG dialout \$USER  and log
in again. An adapter you may not open is also reported in a notification or a
dialog, and it is never replaced by the simulated instrument.

The simulated instrument: when no USB adapter is there at all (or with --sim),
COM1 is a simulated bench instrument on a virtual serial pair, and the devices
follow from COM2. It answers *IDN?, MEAS?, STREAM ON/OFF, ECHO ON/OFF, checks
STX payload ETX LRC frames with ACK/NAK and asks READY? every 3 s until it
gets GO. It ends with the terminal. If the program has no configuration yet,
the example examples/instrument.INI becomes its talvo.INI: ASCII, and GO sent
back to READY? by itself. The instrument's own help:
  $(instrument_help)

  --sim      always put the simulated instrument on COM1
  --no-sim   never, even without an adapter
  --help     this text

The configuration file talvo.INI lies beside talvo.exe, in $(cd "$(dirname "${exe:-$here/talvo.exe}")" 2>/dev/null && pwd).
EOF
}

# A desktop notification, only where the session has a message bus (none is started for it).
notify() {
  local urgency=$1 summary=$2 body=$3
  command -v notify-send >/dev/null 2>&1 || return 1
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "/run/user/$(id -u)/bus" ] || return 1
  timeout 10 notify-send --app-name=Talvo --icon=talvo --urgency="$urgency" "$summary" "$body" \
    </dev/null >/dev/null 2>&1
}

# What the user must read: a notification, else a dialog that the start waits for.
tell() {
  local summary=$1 body=$2
  notify critical "$summary" "$body" && return 0
  if command -v xmessage >/dev/null 2>&1; then
    xmessage -title "Talvo" -center -buttons OK:0 -default OK \
      "$(printf '%s\n\n%s\n' "$summary" "$body" | fold -s -w 72)" </dev/null >/dev/null 2>&1 ||
      true
  fi
}

# Whether a path is (a link to) a pty: Unix98 pty slaves have the majors 136..143.
is_pty() {
  local major
  major=$(stat -L -c %t "$1" 2>/dev/null) || return 1
  [ $((16#$major)) -ge 136 ] && [ $((16#$major)) -le 143 ]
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
tools=$(cd "$tools" && pwd)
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

case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*)
    cd "$exe_dir"
    exec "./$exe_name"
    ;;
esac

# The serial devices, USB adapters first; the ones this user cannot open are set aside.
candidates=()
for pattern in ttyUSB ttyACM ttyS; do
  for device in $(ls -1d "$device_dir/$pattern"* 2>/dev/null | sort -V); do
    candidates+=("$device")
  done
done
devices=()
refused=()
refused_adapters=()
adapter=0
for device in ${candidates[@]+"${candidates[@]}"}; do
  [ -c "$device" ] || continue
  # An adapter that is there counts whether or not it may be opened: it is never replaced by
  # the simulated instrument.
  case "$device" in */ttyUSB* | */ttyACM*) adapter=1 ;; esac
  if [ -r "$device" ] && [ -w "$device" ]; then
    devices+=("$device")
  else
    refused+=("$device")
    case "$device" in */ttyUSB* | */ttyACM*) refused_adapters+=("$device") ;; esac
  fi
done
group=dialout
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
  echo "$name: wine is not installed (make setup-run installs it)" >&2
  exit 1
fi

why=""
if [ "$sim" = auto ]; then
  if [ "$adapter" = 1 ]; then sim=no; else sim=yes; fi
  why="no USB serial adapter found, so "
fi

if [ ${#refused_adapters[@]} -gt 0 ]; then
  [ "$sim" = no ] &&
    echo "$name: the simulated instrument does not take the place of ${refused_adapters[0]} ($sim_option starts it)"
  list="${refused_adapters[*]}"
  if [ ${#refused_adapters[@]} -eq 1 ]; then them=it is=is; else them=them is=are; fi
  tell "Talvo cannot open the serial adapter $list" \
    "$list $is there, but you may not open $them. The fix: add yourself to the group $group with   sudo usermod -aG $group \$USER   and log in again. Until then Talvo starts without $them."
fi

export WINEPREFIX=${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
absent=/nonexistent/talvo-no-port

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "$name: making the Wine prefix $WINEPREFIX (once, about 700 MB; make forget-wine removes it)"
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
    echo "$name: socat is not installed (make setup-run installs it)" >&2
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
  echo "$name: ${why}COM1 is the simulated instrument ($(instrument_help)); it ends with the terminal"

  # The program's first start against the instrument gets the example configuration, unless
  # the user has one: the default file (in any case of its name) or a pointer file.
  stem=${exe_name%.*}
  example=""
  for candidate in "$here/examples/instrument.INI" "$here/../examples/instrument.INI"; do
    if [ -f "$candidate" ]; then example=$candidate; break; fi
  done
  if [ -n "$example" ] && [ -z "$(find "$exe_dir" -maxdepth 1 \( -iname "$stem.INI" \
    -o -iname "$stem.CFG" \) -print -quit)" ]; then
    cp --no-clobber "$example" "$exe_dir/$stem.INI"
    echo "$name: no configuration yet, so $exe_dir/$stem.INI is now a copy of the example $(basename "$example") (ASCII; GO sent back to READY? by itself)"
  fi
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

mapping=()
shim=0
if [ ${#ports[@]} -eq 0 ]; then
  echo "$name: no serial device found; the terminal will report NO FREE COMM PORT"
  mapping+=("No serial device found: the terminal will report NO FREE COMM PORT.")
fi
for n in $(seq 1 "${#ports[@]}"); do
  device=${ports[$((n - 1))]}
  is_pty "$device" && shim=1
  if [ "$sim" = yes ] && [ "$n" = 1 ]; then
    mapping+=("COM1 = the simulated instrument")
  else
    echo "$name: COM$n = $device"
    mapping+=("COM$n = $device")
  fi
done
# In the background: a session bus without a notification service makes notify-send wait.
notify low "Talvo: the COM ports" "$(printf '%s\n' "${mapping[@]}")" &

cd "$exe_dir"
set +e
if [ "$shim" = 1 ]; then
  if [ ! -e "$tools/libtalvo_ptyshim.so" ]; then
    echo "$name: $tools/libtalvo_ptyshim.so is missing (make build makes it)" >&2
    exit 1
  fi
  LD_PRELOAD="$tools/libtalvo_ptyshim.so${LD_PRELOAD:+:$LD_PRELOAD}" wine "$exe_name"
else
  wine "$exe_name"
fi
status=$?
wineserver -w
exit $status
