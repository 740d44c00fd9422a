#!/usr/bin/env bash
# Starts the terminal: used by `make run` and, installed, by the `talvo` launcher.
#
#   tools/run.sh [--sim | --no-sim] [--tools DIR] [--tour DIR] [--help] PROGRAM
#
# PROGRAM is the native program (build/release/talvo, or the installed one) or the Win32
# program (a path ending in .exe: `make run WINE=1`). On Windows (MSYS, MinGW or Cygwin
# shells) the exe simply runs.
#
# COM ports. Before each start COM1, COM2, ... are given the machine's serial devices in this
# order: /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS* (so a USB adapter is COM1), at most
# 16. The native program gets them as `--port COMn=PATH`; its configuration folder is
# $XDG_CONFIG_HOME/talvo (default ~/.config/talvo). The exe runs under Wine, in a prefix of
# its own (TALVO_WINEPREFIX, default ${XDG_DATA_HOME:-~/.local/share}/talvo/wine-prefix, made
# with wineboot on first use, about 700 MB; make forget-wine removes it), whose registry gets
# the same mapping; there every further COMn points at a path that does not exist, so that
# Wine does not add the /dev/ttyS* devices a second time under other names. A device the user
# may not open is not mapped; it is reported with the fix (the group that owns serial
# devices), for a USB or ACM adapter also in a desktop notification or, when the desktop has
# no notification service, in a dialog (xmessage) that the start waits for: started from the
# menu there is no console to read.
#
# The simulated instrument: with --sim, or when no USB or ACM adapter is there at all (and not
# --no-sim), COM1 is one end of a socat pty pair whose other end talvo-instrument holds, and
# the devices follow from COM2. An adapter that is there but may not be opened is never
# replaced by the instrument: a COM1 asking READY? would pass for the user's own device.
# Instrument and pair end with the terminal. --tools names the folder holding
# talvo-instrument (and, for the exe, the pty shim; default: the folder of this script).
# With the instrument and no configuration of the program yet (neither talvo.INI nor
# talvo.CFG in its configuration folder: the native program's folder above, the exe's own
# folder for the exe), the example examples/instrument.INI is put there as its talvo.INI:
# ASCII, and the automatic answer GO to the instrument's READY?. A file of the user's is
# never replaced.
#
# Wine needs the pty shim (libtalvo_ptyshim.so) to use a pty as a COM port; it is loaded into
# the exe whenever a mapped device is a pty (the instrument's pair, or a pty among the
# devices), and only then. The native program opens ptys as they are.
#
# The mapping (COMn = device) is printed and, for a user without a console, also sent as a
# desktop notification when the desktop has a notification service.
#
# Without a display (DISPLAY empty) the terminal cannot start: with --tour DIR a scripted
# tour of the same program runs instead on a private X server (tools/tour.py) and leaves its
# screenshots and record file in DIR; without it this says so and exits with status 2.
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
program=""
help=0

# How to ask for the instrument, in the words of the way this was started.
if [ "$name" = run ]; then sim_option="make run SIM=1"; else sim_option="$name --sim"; fi

# The exe is the Win32 program (under Wine here); anything else is the native program.
is_exe() { case "$1" in *.exe | *.EXE) return 0 ;; *) return 1 ;; esac; }

wine_prefix() {
  echo "${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}"
}

# The native program's configuration folder, as the program itself finds it: an absolute
# XDG_CONFIG_HOME (a relative one does not count), else ~/.config; then talvo.
native_config_folder() {
  local base=${XDG_CONFIG_HOME:-}
  case "$base" in /*) ;; *) base=$HOME/.config ;; esac
  echo "$base/talvo"
}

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
  local where
  if is_exe "${program:-talvo}"; then
    cat <<EOF
usage: $name [--sim | --no-sim] [--help]

Starts the Talvo serial terminal, the Win32 program, under Wine, in a Wine
prefix of its own:
$(wine_prefix)
(about 700 MB once made; make forget-wine in the source folder, or removing
that folder, takes it away).

EOF
    where="The configuration file talvo.INI lies beside talvo.exe, in $(cd "$(dirname "$program")" 2>/dev/null && pwd)."
  else
    cat <<EOF
usage: $name [--sim | --no-sim] [--help]

Starts the Talvo serial terminal.

EOF
    where="The configuration file talvo.INI (and the pointer file talvo.CFG) lie in
$(native_config_folder)/ (\$XDG_CONFIG_HOME/talvo, by default ~/.config/talvo)."
  fi
  cat <<EOF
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

$where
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
    *) program=$1 ;;
  esac
  shift
done
tools=$(cd "$tools" && pwd)
if [ "$help" = 1 ]; then
  usage
  exit 0
fi
if [ -z "$program" ]; then
  echo "usage: tools/run.sh [--sim | --no-sim] [--tools DIR] [--tour DIR] PROGRAM" >&2
  exit 2
fi
if [ ! -f "$program" ]; then
  if is_exe "$program"; then make_it="make run WINE=1"; else make_it="make run"; fi
  echo "$name: $program does not exist ($make_it builds it)" >&2
  exit 1
fi
program_dir=$(cd "$(dirname "$program")" && pwd)
program_name=$(basename "$program")
program=$program_dir/$program_name

if is_exe "$program"; then
  case "$(uname -s)" in
    MINGW* | MSYS* | CYGWIN*)
      cd "$program_dir"
      exec "./$program_name"
      ;;
  esac
fi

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
    exec python3 "$here/tour.py" --program "$program" --tools "$tools" --out "$tour"
  fi
  cat >&2 <<EOF
$name: no display. Talvo is a desktop program and needs an X display (DISPLAY is empty).
     Run it from a terminal of a graphical session, or over \`ssh -X\`.
EOF
  exit 2
fi
if is_exe "$program" && ! command -v wine >/dev/null 2>&1; then
  echo "$name: wine is not installed (make run WINE=1 installs it)" >&2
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

if is_exe "$program"; then
  WINEPREFIX=$(wine_prefix)
  export WINEPREFIX
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$name: making the Wine prefix $WINEPREFIX (once, about 700 MB; make forget-wine removes it)"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # The exe keeps its configuration beside itself.
  config_folder=$program_dir
  config_stem=${program_name%.*}
  needed=(talvo-instrument libtalvo_ptyshim.so)
else
  config_folder=$(native_config_folder)
  config_stem=talvo
  needed=(talvo-instrument)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvo-run.XXXXXX")
socat_pid=""
instrument_pid=""
program_pid=""
finish() {
  # Only what this script started, by PID.
  for pid in "$program_pid" "$instrument_pid" "$socat_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

ports=()
if [ "$sim" = yes ]; then
  for file in "${needed[@]}"; do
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
  example=""
  for candidate in "$here/examples/instrument.INI" "$here/../examples/instrument.INI"; do
    if [ -f "$candidate" ]; then example=$candidate; break; fi
  done
  if [ -n "$example" ] && [ -z "$(find "$config_folder" -maxdepth 1 \( -iname "$config_stem.INI" \
    -o -iname "$config_stem.CFG" \) -print -quit 2>/dev/null)" ]; then
    # A new folder is made as the native program makes it: the user's alone.
    mkdir -p -m 700 "$config_folder"
    cp --no-clobber "$example" "$config_folder/$config_stem.INI"
    echo "$name: no configuration yet, so $config_folder/$config_stem.INI is now a copy of the example $(basename "$example") (ASCII; GO sent back to READY? by itself)"
  fi
fi
for device in ${devices[@]+"${devices[@]}"}; do
  [ ${#ports[@]} -lt 16 ] && ports+=("$device")
done

mapping=()
if [ ${#ports[@]} -eq 0 ]; then
  echo "$name: no serial device found; the terminal will report NO FREE COMM PORT"
  mapping+=("No serial device found: the terminal will report NO FREE COMM PORT.")
fi
for n in $(seq 1 "${#ports[@]}"); do
  device=${ports[$((n - 1))]}
  if [ "$sim" = yes ] && [ "$n" = 1 ]; then
    mapping+=("COM1 = the simulated instrument")
  else
    echo "$name: COM$n = $device"
    mapping+=("COM$n = $device")
  fi
done

# The Wine prefix's COM ports: its registry, read when the prefix's server starts.
map_wine_ports() {
  local reg_file="$work/ports.reg" absent=/nonexistent/talvo-no-port n
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 16); do
      printf '"COM%d"="%s"\r\n' "$n" "${ports[$((n - 1))]:-$absent}"
    done
  } >"$reg_file"
  wine regedit /S "$(winepath -w "$reg_file" 2>/dev/null)" >/dev/null 2>&1
  # Let the server go down so the next start sees the new mapping (only this prefix's
  # server, and only once it is idle).
  wineserver -w
}

run_exe() {
  local shim=0 device
  for device in ${ports[@]+"${ports[@]}"}; do
    if is_pty "$device"; then shim=1; fi
  done
  cd "$program_dir"
  if [ "$shim" = 1 ]; then
    if [ ! -e "$tools/libtalvo_ptyshim.so" ]; then
      echo "$name: $tools/libtalvo_ptyshim.so is missing (make build makes it)" >&2
      return 1
    fi
    LD_PRELOAD="$tools/libtalvo_ptyshim.so${LD_PRELOAD:+:$LD_PRELOAD}" wine "$program_name"
  else
    wine "$program_name"
  fi
}

# The native program: the same mapping, one --port a COM number. Numbers not given are
# filled by the program from the same devices in the same order, which here are all given.
# It runs as a child waited for, so that the launcher ended by a signal ends it too (finish).
run_native() {
  local arguments=() n status
  for n in $(seq 1 "${#ports[@]}"); do
    arguments+=(--port "COM$n=${ports[$((n - 1))]}")
  done
  "$program" ${arguments[@]+"${arguments[@]}"} &
  program_pid=$!
  wait "$program_pid"
  status=$?
  program_pid=""
  return $status
}

if is_exe "$program"; then map_wine_ports; fi
# In the background: a session bus without a notification service makes notify-send wait.
notify low "Talvo: the COM ports" "$(printf '%s\n' "${mapping[@]}")" &

set +e
if is_exe "$program"; then
  run_exe
  status=$?
  wineserver -w
else
  run_native
  status=$?
fi
exit $status
