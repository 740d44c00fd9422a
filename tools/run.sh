#!/usr/bin/env bash
# Starts the terminal (used by `make run`).
#
#   tools/run.sh path/to/talvo.exe
#
# On Windows (MSYS, MinGW or Cygwin shells) the exe simply runs.
#
# On Linux it runs under Wine, in a prefix of its own (TALVO_WINEPREFIX, default
# ${XDG_DATA_HOME:-~/.local/share}/talvo/wine-prefix, made with wineboot on first use). Before
# each start the prefix's COM ports are mapped to the machine's serial devices in this order:
# /dev/ttyUSB*, then /dev/ttyACM*, then /dev/ttyS* (so a USB adapter is COM1), at most 16;
# every further COMn points at a path that does not exist, so that Wine does not add the
# /dev/ttyS* devices a second time under other names. The program needs a display: without one
# (DISPLAY empty) this says so and exits with status 2.
set -euo pipefail

exe=${1:?usage: tools/run.sh path/to/talvo.exe}
if [ ! -f "$exe" ]; then
  echo "run: $exe does not exist (run make build first)" >&2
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

if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run: no display. Talvo is a desktop program and needs an X display (DISPLAY is empty).
     Run `make run` from a terminal of a graphical session, or over `ssh -X`.
EOF
  exit 2
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "run: wine is not installed (make setup installs it)" >&2
  exit 1
fi

export WINEPREFIX=${TALVO_WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/talvo/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
absent=/nonexistent/talvo-no-port

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run: making the Wine prefix $WINEPREFIX (once)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# The serial devices, USB adapters first.
devices=()
for pattern in /dev/ttyUSB /dev/ttyACM /dev/ttyS; do
  for device in $(ls -1 "$pattern"* 2>/dev/null | sort -V); do
    [ -c "$device" ] && devices+=("$device")
  done
done

reg_file=$(mktemp --suffix=.reg)
trap 'rm -f "$reg_file"' EXIT
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 1 16); do
    device=${devices[$((n - 1))]:-$absent}
    printf '"COM%d"="%s"\r\n' "$n" "$device"
  done
} >"$reg_file"
wine regedit /S "$(winepath -w "$reg_file" 2>/dev/null)" >/dev/null 2>&1
# The ports are read when the prefix's server starts: let it go down so the next start sees
# the new mapping (only this prefix's server, and only once it is idle).
wineserver -w

count=${#devices[@]}
[ "$count" -gt 16 ] && count=16
if [ "$count" -eq 0 ]; then
  echo "run: no serial device found; the terminal will report NO FREE COMM PORT"
else
  for n in $(seq 1 "$count"); do
    echo "run: COM$n = ${devices[$((n - 1))]}"
  done
fi

cd "$exe_dir"
set +e
wine "$exe_name"
status=$?
wineserver -w
exit $status
