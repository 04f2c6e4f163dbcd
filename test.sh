#!/usr/bin/env bash
# Builds kelvrep four ways, with warnings as errors: as it is built by
# default, as a Release build (the optimiser finds what Debug hides), with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with
# ThreadSanitizer; runs every test in each. Then, where MinGW-w64 and wine
# are installed (CI installs them), cross-builds the Windows program and
# runs its tests under wine, among them the runs that compare it with the
# POSIX build. All it makes stays in the build-* folders, temporary
# directories too; it ends by saying how large each folder is.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
built=()
timings=()

# Runs ctest in a build folder with its temporary files in that folder,
# and fails when a test left a directory of its own behind there.
run_tests() {
  local dir=$1 start status=0 left
  shift
  mkdir -p "$dir/tmp"
  rm -rf "$dir"/tmp/kelvrep-*
  start=$(date +%s)
  TMPDIR="$PWD/$dir/tmp" TMUX_TMPDIR="$PWD/$dir/tmp" "$@" --test-dir "$dir" --output-on-failure || status=$?
  timings+=("$dir: ctest $(($(date +%s) - start)) s")
  left=$(find "$dir/tmp" -mindepth 1 -maxdepth 1 -name 'kelvrep-*')
  if [ -n "$left" ]; then
    echo "tests in $dir left behind: $left" >&2
    status=1
  fi
  return "$status"
}

# Where the builds are, how large each is, and how long its tests took.
summary() {
  echo "== build folders"
  for dir in "${built[@]}"; do du -sh "$dir"; done
  printf '%s\n' "${timings[@]}"
}

# ThreadSanitizer's runtime in GCC 12 cannot place its shadow memory when
# the kernel randomizes mappings with more than 28 bits: its tests then run
# without that randomization. Its reports are kept in the folder, so that
# none is lost in a test's captured output, and any report fails the run.
tsan_tests() {
  local dir=$1 status=0 through=()
  if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    through=(setarch "$(uname -m)" -R)
  fi
  rm -rf "$dir/tsan"
  mkdir -p "$dir/tsan"
  TSAN_OPTIONS="log_path=$PWD/$dir/tsan/report second_deadlock_stack=1" \
    run_tests "$dir" "${through[@]}" ctest -j "$jobs" || status=$?
  if [ -n "$(ls -A "$dir/tsan")" ]; then
    cat "$dir"/tsan/report.* >&2
    echo "ThreadSanitizer reported the above (also in $dir/tsan)" >&2
    status=1
  fi
  return "$status"
}

for build in build:RelWithDebInfo:OFF:OFF build-release:Release:OFF:OFF build-sanitize:Debug:ON:OFF \
  build-tsan:RelWithDebInfo:OFF:ON; do
  IFS=: read -r dir type sanitize tsan <<<"$build"
  echo "== $dir ($type)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKELVREP_SANITIZE="$sanitize" -DKELVREP_TSAN="$tsan" \
    -DKELVREP_WERROR=ON -DKELVREP_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  built+=("$dir")
  if [ "$tsan" = ON ]; then
    tsan_tests "$dir"
  else
    run_tests "$dir" ctest -j "$jobs"
  fi
done

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  if [ "${CI:-}" = true ]; then
    echo "CI needs MinGW-w64 (g++-mingw-w64-x86-64-posix) and wine for the Windows build" >&2
    exit 1
  fi
  echo "== build-windows skipped: install g++-mingw-w64-x86-64-posix and wine to build and test it"
  summary
  exit 0
fi
echo "== build-windows (MinGW-w64, tests under wine)"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVREP_WERROR=ON -DKELVREP_TESTS=ON -DKELVREP_POSIX_BINARY="$PWD/build-release/kelvrep" >/dev/null
cmake --build build-windows -j "$jobs"
built+=(build-windows)
# A prefix of the build's own, and its server's directory in the build's
# temporary folder (wine puts it under TMPDIR). The server and a first
# process start here, their output out of the way: ctest would wait on
# what they hold open. No Mono or Gecko installer on the first start, and
# no menu entries in the home directory: the tests need none of them.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX" build-windows/tmp
export TMPDIR="$PWD/build-windows/tmp" TMUX_TMPDIR="$PWD/build-windows/tmp"
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
run_tests build-windows ctest
(cd build-windows && cpack -G ZIP >/dev/null && echo "package: build-windows/$(ls kelvrep-*-windows-x64.zip)")
summary
