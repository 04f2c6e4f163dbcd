#!/usr/bin/env bash
# Builds kelvrep three ways, with warnings as errors: as it is built by
# default, as a Release build (the optimiser finds what Debug hides), and
# with AddressSanitizer and UndefinedBehaviorSanitizer; runs every test in
# each.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

for build in build:RelWithDebInfo:OFF build-release:Release:OFF build-sanitize:Debug:ON; do
  IFS=: read -r dir type sanitize <<<"$build"
  echo "== $dir ($type)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKELVREP_SANITIZE="$sanitize" -DKELVREP_WERROR=ON \
    -DKELVREP_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
done
