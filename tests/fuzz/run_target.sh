#!/bin/sh
# Runs one fuzz target for a bounded time (the ctest test of each target; see CMakeLists.txt).
#   run_target.sh <fuzzer executable> <tests/fuzz source folder> <its build folder>
# TALVO_FUZZ_SECONDS sets the time (default 25). The corpus in <build folder>/corpus/<target>
# grows from run to run; the seeds in the source tree are only read. A crash, a leak or an
# input that takes more than 10 s fails the run and leaves the input in
# <build folder>/artifacts/ (libFuzzer prints its path).
set -eu
exe=$1
source_dir=$2
build_dir=$3
name=$(basename "$exe")
seconds=${TALVO_FUZZ_SECONDS:-25}
corpus="$build_dir/corpus/$name"
mkdir -p "$corpus" "$build_dir/artifacts"
set -- -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$name-"
[ -f "$source_dir/$name.dict" ] && set -- "$@" -dict="$source_dir/$name.dict"
set -- "$@" "$corpus"
[ -d "$source_dir/seeds/$name" ] && set -- "$@" "$source_dir/seeds/$name"
echo "fuzzing $name for $seconds s"
exec "$exe" "$@"
