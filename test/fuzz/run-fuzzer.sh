#!/bin/sh
# Runs one fuzz target briefly and the same way every time: a fixed seed and a fixed number of
# inputs, starting from the seed corpus in the repository. New inputs and any crashing one go
# to a fresh folder in the build tree, never into the repository. One allocation of more than
# 512 MiB is a finding: no input of a few KiB should cost that.
#   run-fuzzer.sh TARGET SEEDS WORK RUNS MAX_LEN
set -eu
target=$1 seeds=$2 work=$3 runs=$4 maxlen=$5
rm -rf "$work"
mkdir -p "$work/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:allocator_may_return_null=0:detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1"
exec "$target" -seed=1 -runs="$runs" -max_len="$maxlen" -timeout=120 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds"
