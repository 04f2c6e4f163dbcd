#!/usr/bin/env bash
# Builds kelvrep three ways, with warnings as errors: as it is built by
# default, as a Release build (the optimiser finds what Debug hides), and
# with AddressSanitizer and UndefinedBehaviorSanitizer; runs every test in
# each. Then, where MinGW-w64 and wine are installed (CI installs them),
# cross-builds the Windows program and runs its tests under wine, among
# them the runs that compare it with the POSIX build.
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

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  if [ "${CI:-}" = true ]; then
    echo "CI needs MinGW-w64 (g++-mingw-w64-x86-64-posix) and wine for the Windows build" >&2
    exit 1
  fi
  echo "== build-windows skipped: install g++-mingw-w64-x86-64-posix and wine to build and test it"
  exit 0
fi
echo "== build-windows (MinGW-w64, tests under wine)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVREP_WERROR=ON -DKELVREP_TESTS=ON -DKELVREP_POSIX_BINARY="$PWD/build-release/kelvrep" >/dev/null
cmake --build build-windows -j "$jobs"
# A prefix of the build's own. The server and a first process start here,
# their output out of the way: ctest would wait on what they hold open.
# No Mono or Gecko installer on the first start: the tests need neither.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir build-windows --output-on-failure
(cd build-windows && cpack -G ZIP >/dev/null && echo "package: build-windows/$(ls kelvrep-*-windows-x64.zip)")
