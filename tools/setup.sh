#!/usr/bin/env bash
# Installs what is missing on a Debian machine, and nothing when all is there.
#
#   tools/setup.sh run        what building the native program and running it needs (make run,
#                             make install); without a display also the tour's X tools
#   tools/setup.sh run-wine   that and Wine with the cross compiler (make run WINE=1)
#   tools/setup.sh test       all of it and what the tests need besides (make test); the default
#
# Each list names a command or file that shows the package is there, and the package.
set -euo pipefail

what=${1:-test}
case "$what" in
  run | run-wine | test) ;;
  *) echo "usage: tools/setup.sh [run | run-wine | test]" >&2; exit 2 ;;
esac

# "check package...": check is a command on PATH, or a file when it starts with /.
# The native program: a compiler, cmake and GTK 3 (python3 lists the tests when the tree is
# configured, and plays the tour).
build_list=(
  "cmake cmake"
  "g++ g++"
  "make make"
  "pkg-config pkg-config"
  "python3 python3"
  "/usr/include/gtk-3.0/gtk/gtk.h libgtk-3-dev"
)
# Running: the simulated instrument's pty pair, the launcher's messages (notify-send for the
# desktop's notifications, xmessage when there is none).
run_list=(
  "socat socat"
  "notify-send libnotify-bin"
  "xmessage x11-utils"
)
# The tour (make run without a display): its X server, keys and screenshots.
tour_list=(
  "Xvfb xvfb"
  "xdotool xdotool"
  "import imagemagick"
)
# The Win32 program: the cross compiler, and Wine to run it here.
wine_list=(
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64"
  "wine wine64 wine"
)
test_list=(
  "/usr/include/gtest/gtest.h libgtest-dev"
  "/usr/include/gmock/gmock.h libgmock-dev"
  "/usr/include/benchmark/benchmark.h libbenchmark-dev"
  "xwininfo x11-utils"
  "desktop-file-validate desktop-file-utils"
  "xclip xclip"
)

have() { command -v "$1" >/dev/null 2>&1; }
present() { case "$1" in /*) [ -e "$1" ] ;; *) have "$1" ;; esac; }

need=()
lists=(build_list run_list)
case "$what" in
  run-wine) lists+=(wine_list) ;;
  test) lists+=(wine_list tour_list test_list) ;;
esac
if [ "$what" != test ] && [ -z "${DISPLAY:-}" ]; then lists+=(tour_list); fi
for list in "${lists[@]}"; do
  declare -n entries=$list
  for entry in "${entries[@]}"; do
    read -r check packages <<<"$entry"
    present "$check" || need+=($packages)
  done
  unset -n entries
done
if [ "$what" = test ]; then
  # clang and its libFuzzer runtime for the fuzz tree (build/fuzz).
  if have clang++; then
    resources=$(clang++ -print-resource-dir)
    if [ ! -f "$resources/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
      need+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
    fi
  else
    need+=(clang libclang-rt-dev)
  fi
fi

[ ${#need[@]} -eq 0 ] && exit 0
# One package may be named by two checks (x11-utils).
mapfile -t need < <(printf '%s\n' "${need[@]}" | awk '!seen[$0]++')

echo "setup: installing ${need[*]}"
sudo=""
if [ "$(id -u)" != 0 ]; then
  if have sudo; then sudo="sudo"; else
    echo "setup: need root (or sudo) to install: ${need[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
