#!/usr/bin/env bash
# Two builds of kelvrep over the same data, their rounds interleaved, so
# that the machine's drift meets them alike: the rows a change to the
# files layer could move. Medians in ms.
#
#   bench/compare.sh BEFORE AFTER [ROUNDS]
#
# Data goes to $BENCH_DIR (default: build/bench-data), made as
# bench/run.sh makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
before=$1 after=$2 rounds=${3:-5}
data=${BENCH_DIR:-$PWD/build/bench-data}
work=$data/compare
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target kelvrep_make_data >/dev/null
make_data=$PWD/build/kelvrep_make_data
mkdir -p "$data" "$work"
mb=$((256 * 1024 * 1024))
[ -f "$data/sparse.txt" ] || "$make_data" sparse "$mb" "$data/sparse.txt" 1
[ -f "$data/dense.txt" ] || "$make_data" dense "$mb" "$data/dense.txt" 2
[ -d "$data/tree" ] || "$make_data" tree "$data/tree" 20000 3072 5 4
[ -d "$data/crlf-tree" ] || "$make_data" flat "$data/crlf-tree" 20000 3072 100 crlf
[ -d "$data/small-tree" ] || "$make_data" flat "$data/small-tree" 200000 64 500 1

# The ms one run of the shell command takes.
ms() {
  local s e
  s=$(date +%s%N)
  bash -c "$1" >/dev/null 2>&1 || echo "failed: $1" >&2
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# row NAME PREPARE COMMAND: COMMAND with BIN for the build, after PREPARE.
row() {
  local b=() a=() i
  for ((i = 0; i < rounds; i++)); do
    bash -c "$2"
    b+=("$(ms "${3//BIN/$before}")")
    bash -c "$2"
    a+=("$(ms "${3//BIN/$after}")")
  done
  printf '%-28s before %6s  after %6s\n' "$1" "$(printf '%s\n' "${b[@]}" | median)" \
    "$(printf '%s\n' "${a[@]}" | median)"
}
row "sparse 256 MB" "cp $data/sparse.txt $work/s.txt && sync -f $work" "BIN -q $work/s.txt Kelvin Kelvyn"
row "dense 256 MB" "cp $data/dense.txt $work/d.txt && sync -f $work" "BIN -q $work/d.txt e E"
row "pipe 256 MB" "true" "BIN -p Kelvin Kelvyn < $data/sparse.txt > /dev/null"
prep="rm -rf $work/tree && cp -a $data/tree $work/tree && sync -f $work"
row "tree A, one processor" "$prep" "cd $work/tree && taskset -c 0 BIN -q -s '*.txt' Kelvin Kelvyn"
row "tree A, all processors" "$prep" "cd $work/tree && BIN -q -s '*.txt' Kelvin Kelvyn"
row "tree A, dry run" "$prep" "cd $work/tree && taskset -c 0 BIN -q --dry-run -s '*.txt' Kelvin Kelvyn"
row "tree A, --diff" "$prep" "cd $work/tree && BIN --diff -s '*.txt' Kelvin Kelvyn"
prep="rm -rf $work/crlf && cp -a $data/crlf-tree $work/crlf && sync -f $work"
row "every file, one processor" "$prep" "cd $work/crlf && taskset -c 0 BIN -q -s '*.txt' \"x'0d0a'\" \"x'0a'\""
row "every file, all processors" "$prep" "cd $work/crlf && BIN -q -s '*.txt' \"x'0d0a'\" \"x'0a'\""
prep="rm -rf $work/small && cp -a $data/small-tree $work/small && sync -f $work"
row "200k small, all processors" "$prep" "cd $work/small && BIN -q -s '*.txt' Kelvin Kelvyn"
rm -rf "$work"
