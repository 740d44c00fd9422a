#!/usr/bin/env bash
# Installs Talvo, the native program, for the current user on Linux, or takes it away again
# (`make install`, `make uninstall`).
#
#   tools/install.sh install RELEASE_BUILD_DIR
#   tools/install.sh uninstall
#   tools/install.sh forget-wine   removes the Wine prefix of make run WINE=1
#
# What goes where (freedesktop base directories; XDG_DATA_HOME defaults to ~/.local/share):
#   ~/.local/bin/talvo                        the launcher: tools/run.sh with the files below
#   ~/.local/bin/talvo-instrument             the simulated instrument (a link into the folder
#                                             below), so that talvo-instrument --help works
#   $XDG_DATA_HOME/talvo/                     the program (talvo), run.sh, talvo-instrument,
#                                             examples/instrument.INI (the example
#                                             configuration), README.md, and help.txt, the
#                                             guide that HELP shows (made from the README at
#                                             build; the program reads it beside itself); Wine's prefix of make run WINE=1 also
#                                             lies here, and stays
#   $XDG_DATA_HOME/applications/talvo.desktop the desktop entry (with a second action that
#                                             starts the simulated instrument)
#   $XDG_DATA_HOME/icons/hicolor/NxN/apps/talvo.png   the icon at 16, 32 and 48 pixels
# The configuration (talvo.INI, talvo.CFG) is the program's, in $XDG_CONFIG_HOME/talvo
# (default ~/.config/talvo): it is the user's, and uninstalling leaves it.
#
# The program and the instrument come from the release tree (optimised, no sanitizers), so the
# installed copies need nothing but GTK and the C++ runtime.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
data=$data_home/talvo
bin=$HOME/.local/bin
launcher=$bin/talvo
instrument_link=$bin/talvo-instrument
prefix=${TALVO_WINEPREFIX:-$data/wine-prefix}
desktop=$data_home/applications/talvo.desktop
icon_sizes=(16 32 48)
program_files=(talvo run.sh talvo-instrument README.md help.txt)
# What the launcher of the Win32 program put here before: taken away on install and uninstall.
former_files=(talvo.exe libtalvo_ptyshim.so)
config_base=${XDG_CONFIG_HOME:-}
case "$config_base" in /*) ;; *) config_base=$HOME/.config ;; esac
config=$config_base/talvo

icon_path() { echo "$data_home/icons/hicolor/${1}x${1}/apps/talvo.png"; }

install_files() {
  local release=${1:?usage: install.sh install RELEASE_BUILD_DIR}
  for file in "$release/talvo" "$release/talvo-instrument" "$release/help/help.txt"; do
    if [ ! -f "$file" ]; then
      echo "install: $file is missing (make install builds it)" >&2
      exit 1
    fi
  done
  mkdir -p "$data" "$bin" "$(dirname "$desktop")"
  install -m 755 "$release/talvo" "$data/talvo"
  install -m 755 "$release/talvo-instrument" "$data/talvo-instrument"
  install -m 755 "$here/run.sh" "$data/run.sh"
  install -m 644 "$source_dir/README.md" "$data/README.md"
  install -m 644 "$release/help/help.txt" "$data/help.txt"
  install -D -m 644 "$source_dir/examples/instrument.INI" "$data/examples/instrument.INI"
  for file in "${former_files[@]}"; do rm -f "$data/$file"; done

  cat >"$launcher" <<EOF
#!/bin/sh
# Talvo, the serial terminal (installed by make install; make uninstall removes it).
# talvo --help explains the COM port mapping and the simulated instrument.
TALVO_LAUNCHER_NAME=talvo exec "$data/run.sh" --tools "$data" "\$@" "$data/talvo"
EOF
  chmod 755 "$launcher"
  ln -sfn "$data/talvo-instrument" "$instrument_link"

  local icons=() size
  for size in "${icon_sizes[@]}"; do
    mkdir -p "$(dirname "$(icon_path "$size")")"
    icons+=("$size" "$(icon_path "$size")")
  done
  python3 "$here/install_icon.py" "$source_dir/src/app/talvo.ico" "${icons[@]}"

  cat >"$desktop" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Talvo
GenericName=Serial Terminal
Comment=Terminal for one serial (COM) port: HEX and ASCII views, automatic answers, recording
Exec=$launcher
TryExec=$launcher
Icon=talvo
Terminal=false
Categories=Development;Electronics;
Keywords=serial;COM;RS-232;terminal;tty;
StartupNotify=false
Actions=sim;

[Desktop Action sim]
Name=Talvo with the simulated instrument
Exec=$launcher --sim
EOF
  chmod 644 "$desktop"

  echo "install: the launcher is $launcher (talvo --help), the program is in $data"
  echo "install: the configuration will be in $config"
  echo "install: the menu entry is $desktop"
  case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "install: $bin is not on your PATH; add it, or start $launcher" ;;
  esac
}

# The prefix's size as du says it (such as 695M), or nothing when there is none.
prefix_size() {
  [ -d "$prefix" ] && du -sh "$prefix" 2>/dev/null | cut -f1
  return 0
}

forget_wine() {
  if [ ! -d "$prefix" ]; then
    echo "install: there is no Wine prefix in $prefix"
    return
  fi
  local size
  size=$(prefix_size)
  # Its wineserver, if one still runs, belongs to this prefix alone.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  echo "install: removed the Wine prefix $prefix ($size); the next start makes a new one"
}

uninstall_files() {
  rm -f "$launcher" "$desktop"
  [ -L "$instrument_link" ] && rm -f "$instrument_link"
  for size in "${icon_sizes[@]}"; do
    local icon
    icon=$(icon_path "$size")
    rm -f "$icon"
  done
  # The standard folders (~/.local/bin, applications, icons/hicolor/...) stay, as every
  # other program that uses them expects.
  for file in "${program_files[@]}" "${former_files[@]}"; do rm -f "$data/$file"; done
  rm -f "$data/examples/instrument.INI"
  rmdir "$data/examples" 2>/dev/null || true
  if [ -d "$data" ]; then
    if ! rmdir "$data" 2>/dev/null; then
      echo "install: kept what is yours in $data ($(ls -A "$data" | tr '\n' ' ' | sed 's/ $//'))"
      [ -d "$prefix" ] && echo "install: the Wine prefix $prefix takes $(prefix_size); make forget-wine removes it"
    fi
  fi
  [ -d "$config" ] && echo "install: your configuration stays in $config"
  echo "install: Talvo removed"
}

case "${1:-}" in
  install) shift; install_files "$@" ;;
  uninstall) uninstall_files ;;
  forget-wine) forget_wine ;;
  *) echo "usage: tools/install.sh install RELEASE_BUILD_DIR | uninstall | forget-wine" >&2
     exit 2 ;;
esac
