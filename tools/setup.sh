#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, and nothing when all is there.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have make || need+=(make)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
have wine || need+=(wine64 wine)
have Xvfb || need+=(xvfb)
have socat || need+=(socat)
have xdotool || need+=(xdotool)
have import || need+=(imagemagick)
have xwininfo || need+=(x11-utils)
have python3 || need+=(python3)
[ -f /usr/include/gtk-3.0/gtk/gtk.h ] || need+=(libgtk-3-dev)
# clang and its libFuzzer runtime for the fuzz tree (build/fuzz).
if have clang++; then
  resources=$(clang++ -print-resource-dir)
  if [ ! -f "$resources/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
    need+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
  fi
else
  need+=(clang libclang-rt-dev)
fi

[ ${#need[@]} -eq 0 ] && exit 0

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
