#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a bounded run.
#   tests/fuzz/run.sh [SECONDS]   (default 20 a target)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
out=build-fuzz
mkdir -p "$out"
cxx=${CLANGXX:-clang++}
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc -Itests)
engine=(src/engine/replace_chunk.cpp src/engine/process_stream.cpp src/platform/byte_stream.cpp
        src/platform/error_report.cpp)
cmdline=(src/cmdline/arg_table.cpp src/cmdline/hex_literal.cpp)

"$cxx" "${flags[@]}" tests/fuzz/fuzz_replace.cpp "${engine[@]}" -o "$out/fuzz_replace"
"$cxx" "${flags[@]}" tests/fuzz/fuzz_cmdline.cpp "${cmdline[@]}" -o "$out/fuzz_cmdline"

for target in replace cmdline; do
  work=$out/corpus-$target
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds}s"
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len=100000 -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$target" 2>"$out/fuzz_$target.log" || {
    tail -n 40 "$out/fuzz_$target.log"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$out/fuzz_$target.log" || true
done
echo "fuzzing: no failure"
