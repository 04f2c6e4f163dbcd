#!/usr/bin/env bash
# Builds the libFuzzer targets (a clang build of their own, from CMake) and
# gives each a bounded run.
#   tests/fuzz/run.sh [SECONDS]   (default 20 a target)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
out=build-fuzz
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++}" \
  -DKELVREP_FUZZ=ON -DKELVREP_WERROR=ON >/dev/null
cmake --build "$out" -j "$(nproc)" --target kelvrep_fuzz_replace kelvrep_fuzz_cmdline kelvrep_fuzz_pairs \
  kelvrep_fuzz_pair_set >/dev/null

# What a failing run leaves (crash-*, leak-*, timeout-*) goes in the build
# folder, not where the script was started.
for target in replace cmdline pairs pair_set; do
  work=$out/corpus-$target
  artifacts=$out/artifacts/$target
  mkdir -p "$work" "$artifacts"
  echo "fuzzing $target for ${seconds}s"
  "$out/kelvrep_fuzz_$target" -max_total_time="$seconds" -max_len=100000 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$target" 2>"$out/fuzz_$target.log" || {
    tail -n 40 "$out/fuzz_$target.log"
    echo "the input that failed is in $artifacts: add it to tests/fuzz/corpus/$target once it is fixed"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$out/fuzz_$target.log" || true
done
echo "fuzzing: no failure"
