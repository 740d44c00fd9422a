#!/bin/sh
# Builds the configuration reader's fuzz target with clang in a tree of its own and runs it.
#   tests/fuzz/run.sh [seconds] [build folder]
# Defaults: 60 seconds, build/fuzz. New inputs are kept in <build folder>/corpus; a crash
# leaves its input as <build folder>/crash-* (libFuzzer prints the path).
set -eu
seconds=${1:-60}
tree=${2:-build/fuzz}
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTALVO_FUZZ=ON >/dev/null
cmake --build "$tree" -j 2 --target config_reader_fuzz
mkdir -p "$tree/corpus"
cd "$tree"
exec ./tests/fuzz/config_reader_fuzz -max_total_time="$seconds" -max_len=4096 \
  -dict="$root/tests/fuzz/config.dict" \
  -artifact_prefix="$PWD/" corpus "$root/tests/fuzz/seeds"
