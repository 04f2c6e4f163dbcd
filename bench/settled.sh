#!/usr/bin/env bash
# The flush rows of run.sh on trees left to settle: each copy is made,
# then 31 seconds pass before the run. On ext4 without a journal a new
# inode is not given one freed in the last minute (five, while that
# inode's block is not yet written), and the search for a free one looks
# at each such inode in turn; run.sh deletes the last copy of the tree
# just before it makes the next, so every new file of the run pays for
# 20,000 of them (sed's temporary files too, though fewer). Settled, the
# copy's writes are done and part of that cost is gone.
#
# With BENCH_FS=journal the same rows run, without the wait, on a fresh
# loop image of ext4 with a journal, as mkfs.ext4 makes it by default,
# where no such search happens (needs root, as the xfs and btrfs rows of
# run.sh do).
#
#   bench/settled.sh           after bench/run.sh has made the data
#   BENCH_RUNS=5 bench/settled.sh
#   BENCH_FS=journal bench/settled.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${BENCH_RUNS:-3}
data=${BENCH_DIR:-$root/build/bench-data}
work=$data/work
kelvrep=$root/build/kelvrep
noflush=$root/build-noflush/kelvrep
[ -d "$data/tree" ] && [ -d "$data/crlf-tree" ] && [ -x "$noflush" ] || {
  echo "run bench/run.sh first: it makes the trees and both builds" >&2
  exit 1
}
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
mkdir -p "$work"
settle="sync -f $work && sleep 31"
title="settled (31 s)"
if [ "${BENCH_FS:-}" = journal ]; then
  image=$data/journal.img
  work=$data/journal
  mkdir -p "$work"
  umount "$work" 2>/dev/null || true
  rm -f "$image"
  truncate -s 6G "$image"
  mkfs.ext4 -q "$image"
  mount -o loop "$image" "$work"
  trap 'umount "$work"; rm -f "$image"' EXIT
  settle="sync -f $work"
  title="ext4 with a journal"
fi

# median SECONDS of each command, run $runs times, each after PREPARE.
medians() {
  local prepare=$1
  shift
  hyperfine -N --style none --runs "$runs" --prepare "bash -c '$prepare'" --export-csv "$data/s.csv" "$@" \
    >/dev/null 2>&1 || { echo failed; return; }
  tail -n +2 "$data/s.csv" | awk -F, '{ printf "%.3f ", $4 }'
}
# row NAME PREPARE DURABLE NO_FLUSH GOAL: both medians and their ratio.
row() {
  local t
  read -r -a t <<<"$(medians "$2" "$3" "$4")"
  printf '%-34s %8s %8s %6s  goal <= %s\n' "$1" "${t[0]}" "${t[1]}" \
    "$(awk -v a="${t[0]}" -v b="${t[1]}" 'BEGIN { printf "%.2f", a / b }')" "$5"
}

prep_tree="rm -rf $work/tree && cp -a $data/tree $work/tree && $settle"
prep_crlf="rm -rf $work/crlf-tree && cp -a $data/crlf-tree $work/crlf-tree && $settle"
printf '%-34s %8s %8s %6s\n' "$title" durable "no flush" ratio
for cpus in 0 0-1; do
  goal=1.30
  [ "$cpus" = 0-1 ] && goal=1.20
  row "1,000 of 20,000 change, cpus $cpus" "$prep_tree" \
    "bash -c 'cd $work/tree && taskset -c $cpus $kelvrep -q -s \\*.txt Kelvin Kelvyn'" \
    "bash -c 'cd $work/tree && taskset -c $cpus $noflush -q -s \\*.txt Kelvin Kelvyn'" "$goal"
done
# Each command in a script of its own, run in the tree: the quoting
# stays readable.
cat >"$work/settled-crlf.sh" <<'SH'
cd "$1" && taskset -c "$2" "$3" -q -s '*.txt' "x'0d0a'" "x'0a'"
SH
cat >"$work/settled-sed15.sh" <<'SH'
cd "$1" && find . -name '*.txt' -print0 | xargs -0 -P15 sed -i 's/\r$//'
SH
cat >"$work/settled-sed.sh" <<'SH'
cd "$1" && find . -name '*.txt' -exec sed -i 's/\r$//' {} +
SH
all=$(($(nproc) - 1))
for cpus in 0 "0-$all"; do
  row "every file changes, cpus $cpus" "$prep_crlf" "bash $work/settled-crlf.sh $work/crlf-tree $cpus $kelvrep" \
    "bash $work/settled-crlf.sh $work/crlf-tree $cpus $noflush" 1.30
done
if command -v sed >/dev/null; then
  read -r -a p <<<"$(medians "$prep_crlf" "bash $work/settled-sed15.sh $work/crlf-tree" "bash $work/settled-sed.sh $work/crlf-tree")"
  printf '%-34s %8s\n' "every file changes, xargs -P15 sed" "${p[0]}" "every file changes, find + sed -i" "${p[1]}"
fi
