#!/usr/bin/env bash
# Builds kelvrep four ways, with warnings as errors: as it is built by
# default, as a Release build (the optimiser finds what Debug hides), with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with
# ThreadSanitizer; runs every test in each. Then, where MinGW-w64 and wine
# are installed (CI installs them), cross-builds the Windows program and
# runs its tests under wine, among them the runs that compare it with the
# POSIX build. All it makes stays in the build-* folders, temporary
# directories too; each stage ends by saying how large its folder is. A
# stage that fails does not stop the others: the run ends by naming the
# stages that failed.
#
#   ./test.sh          every stage, as CI runs it
#   ./test.sh quick    the default build, its unit and end-to-end tests only
#   ./test.sh STAGE    one stage (./test.sh --help lists them)
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
stages=(default release sanitize tsan windows)
built=()
timings=()

usage() {
  cat <<EOF
Usage: ./test.sh [quick | STAGE]

  (none)    every stage below, one after another, as CI runs it; a stage
            that fails does not stop the rest, and the run fails at the end
  quick     the default build and its unit and end-to-end tests only
  default   the default build (RelWithDebInfo) and every test in it, in build/
  release   a Release build and every test in it, in build-release/
  sanitize  AddressSanitizer and UndefinedBehaviorSanitizer (Debug), in build-sanitize/
  tsan      ThreadSanitizer, in build-tsan/
  windows   the Windows program (MinGW-w64) and its tests under wine, in build-windows/

JOBS=N sets the parallel jobs of the builds and the tests (default: nproc).
EOF
}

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

# Where the stage built, how large it is, and how long its tests took.
summary() {
  echo "== build folders"
  for dir in "${built[@]}"; do du -sh "$dir"; done
  [ ${#timings[@]} -eq 0 ] || printf '%s\n' "${timings[@]}"
}

# ThreadSanitizer's runtime in GCC 12 cannot place its shadow memory when
# the kernel randomizes mappings with more than 28 bits: its tests then run
# without that randomization. Its reports are kept in the folder, so that
# none is lost in a test's captured output, and any report fails the run.
tsan_tests() {
  local dir=$1 status=0 through=()
  shift
  if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    through=(setarch "$(uname -m)" -R)
  fi
  rm -rf "$dir/tsan"
  mkdir -p "$dir/tsan"
  TSAN_OPTIONS="log_path=$PWD/$dir/tsan/report second_deadlock_stack=1" \
    run_tests "$dir" "${through[@]}" ctest -j "$jobs" "$@" || status=$?
  if [ -n "$(ls -A "$dir/tsan")" ]; then
    cat "$dir"/tsan/report.* >&2
    echo "ThreadSanitizer reported the above (also in $dir/tsan)" >&2
    status=1
  fi
  return "$status"
}

# Configures and builds one POSIX build: folder, type, sanitize, tsan.
posix_build() {
  local dir=$1 type=$2 sanitize=$3 tsan=$4
  echo "== $dir ($type)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKELVREP_SANITIZE="$sanitize" -DKELVREP_TSAN="$tsan" \
    -DKELVREP_WERROR=ON -DKELVREP_TESTS=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  built+=("$dir")
}

windows_stage() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    if [ "${CI:-}" = true ]; then
      echo "CI needs MinGW-w64 (g++-mingw-w64-x86-64-posix) and wine for the Windows build" >&2
      exit 1
    fi
    echo "== build-windows skipped: install g++-mingw-w64-x86-64-posix and wine to build and test it"
    return 0
  fi
  # The POSIX program the Windows one is compared with: the Release build's,
  # made here when this stage runs alone.
  if [ ! -x build-release/kelvrep ]; then
    echo "== build-release (Release): the program only, to compare the Windows build with"
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKELVREP_WERROR=ON -DKELVREP_TESTS=ON >/dev/null
    cmake --build build-release -j "$jobs" --target kelvrep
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
  trap 'wineserver -k >/dev/null 2>&1 || true; summary' EXIT
  run_tests build-windows ctest
  (cd build-windows && cpack -G ZIP >/dev/null && echo "package: build-windows/$(ls kelvrep-*-windows-x64.zip)")
}

stage() {
  case $1 in
    default)
      posix_build build RelWithDebInfo OFF OFF
      run_tests build ctest -j "$jobs"
      ;;
    release)
      posix_build build-release Release OFF OFF
      run_tests build-release ctest -j "$jobs"
      ;;
    sanitize)
      posix_build build-sanitize Debug ON OFF
      run_tests build-sanitize ctest -j "$jobs"
      ;;
    tsan)
      posix_build build-tsan RelWithDebInfo OFF ON
      tsan_tests build-tsan
      ;;
    windows) windows_stage ;;
  esac
}

case ${1:-} in
  -h | --help)
    usage
    ;;
  quick)
    [ $# -eq 1 ] || { echo "test.sh: quick takes nothing after it" >&2; exit 2; }
    echo "quick: the default build and its unit and end-to-end tests; skipped: its crash, manual and build" \
      "tests, and the release, sanitize, tsan and windows stages (./test.sh runs them all)"
    trap summary EXIT
    posix_build build RelWithDebInfo OFF OFF
    run_tests build ctest -j "$jobs" -L '^(unit|e2e)$'
    ;;
  "")
    # Every stage in a process of its own, so that one that fails ends
    # only itself.
    failed=()
    for name in "${stages[@]}"; do
      start=$(date +%s)
      status=0
      "./$(basename "$0")" "$name" || status=$?
      if [ "$status" -eq 0 ]; then
        echo "== stage $name passed in $(($(date +%s) - start)) s"
      else
        echo "== stage $name FAILED (status $status) in $(($(date +%s) - start)) s"
        failed+=("$name")
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "stages that failed: ${failed[*]}" >&2
      exit 1
    fi
    echo "every stage passed: ${stages[*]}"
    ;;
  *)
    if [ $# -gt 1 ] || [[ " ${stages[*]} " != *" $1 "* ]]; then
      echo "test.sh: unknown stage '$*' (stages: quick ${stages[*]}; ./test.sh --help lists them)" >&2
      exit 2
    fi
    trap summary EXIT
    stage "$1"
    ;;
esac
