#!/usr/bin/env bash
# Benchmarks kelvrep against the tools users would otherwise pick, and
# against the time it takes just to read (and write) the same data.
#
#   bench/run.sh              full size: 256 MB files, a tree of 20,000 files
#   BENCH_MB=32 bench/run.sh  smaller files, for a quick look
#   BENCH_BASE=/path/kelvrep bench/run.sh
#                             also rows of an earlier build (kelvrep before),
#                             to show a change made nothing slower
#
# Deep trees of 1,000 to 8,000 levels show the walk is linear in the depth:
# the time per level stays the same.
#
# Uses hyperfine, sed, perl, sd and python3 where installed. Data goes to
# $BENCH_DIR (default: build/bench-data), made afresh from fixed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mb=${BENCH_MB:-256}
runs=${BENCH_RUNS:-5}
tree_files=${BENCH_TREE_FILES:-20000}
data=${BENCH_DIR:-$root/build/bench-data}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kelvrep kelvrep_make_data >/dev/null
kelvrep=$root/build/kelvrep
make_data=$root/build/kelvrep_make_data
# The same build without a flush of any file or directory, only for the
# rows that show what the flushes cost.
cmake -S . -B build-noflush -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVREP_BENCH_NO_FLUSH=ON >/dev/null
cmake --build build-noflush -j "$(nproc)" --target kelvrep >/dev/null
noflush=$root/build-noflush/kelvrep
base=${BENCH_BASE:-}
mkdir -p "$data"
work=$data/work
results=$data/results.txt
: >"$results"

have() { command -v "$1" >/dev/null 2>&1; }

echo "making data in $data ..."
bytes=$((mb * 1024 * 1024))
[ -f "$data/sparse.txt" ] || "$make_data" sparse "$bytes" "$data/sparse.txt" 1
[ -f "$data/dense.txt" ] || "$make_data" dense "$bytes" "$data/dense.txt" 2
[ -f "$data/crlf.bin" ] || "$make_data" crlf "$bytes" "$data/crlf.bin" 3
[ -f "$data/same1.txt" ] || "$make_data" same "$bytes" "$data/same1.txt"
[ -f "$data/same2.txt" ] || "$make_data" same "$((2 * bytes))" "$data/same2.txt"
# Text whose every line ends in CR LF, for --diff: one hunk of every line.
[ -f "$data/crlf.txt" ] || { yes $'a line of some text that the run would change at its end\r' || true; } |
  head -c "$bytes" >"$data/crlf.txt"
[ -d "$data/tree" ] || "$make_data" tree "$data/tree" "$tree_files" 3072 5 4

# once PREPARE COMMAND: the microseconds of one run of COMMAND (a shell
# command) after PREPARE; fails if the command does.
once() {
  local s e
  bash -c "$1" >/dev/null
  s=$(date +%s%N)
  bash -c "$2" >/dev/null 2>&1 || return 1
  e=$(date +%s%N)
  echo "$(((e - s) / 1000))"
}
# The median of microseconds, in seconds.
middle() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e6 }'; }

# median SECONDS of running $2 (a shell command) $runs times, each after $1.
median() {
  local prepare=$1 cmd=$2
  if have hyperfine; then
    hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "bash -c '$prepare'" \
      --export-csv "$data/h.csv" "$cmd" >/dev/null 2>&1 || { echo "failed"; return; }
    # hyperfine's CSV: command,mean,stddev,median,user,system,min,max
    tail -n 1 "$data/h.csv" | awk -F, '{ printf "%.3f", $4 }'
  else
    local times=() i t
    for ((i = 0; i < runs; i++)); do
      t=$(once "$prepare" "$cmd") || { echo "failed"; return; }
      times+=("$t")
    done
    middle "${times[@]}"
  fi
}

# in_turn PREPARE COMMAND...: the median of each command (shell commands),
# "A B ...", one run of each in turn, each after PREPARE, after one
# warm-up of each. Run in turn rather than all of one before all of the
# next, so that the machine's drift meets them alike: for the rows whose
# ratio is a goal.
in_turn() {
  local prepare=$1 i j k t out=""
  shift
  local cmds=("$@") times=()
  for ((i = -1; i < runs; i++)); do
    for ((j = 0; j < ${#cmds[@]}; j++)); do
      if ! t=$(once "$prepare" "${cmds[j]}"); then
        for ((k = 0; k < ${#cmds[@]}; k++)); do out+="failed "; done
        echo "${out% }"
        return
      fi
      [ "$i" -ge 0 ] && times[j]+="$t "
    done
  done
  # shellcheck disable=SC2086 # each entry is a list of numbers
  for ((j = 0; j < ${#cmds[@]}; j++)); do out+="$(middle ${times[j]}) "; done
  echo "${out% }"
}

# ratio_row DATASET TOOL SECONDS BOUND [GOAL]: a row measured already, with
# its ratio to BOUND.
ratio_row() {
  local ratio=""
  [ "$3" != failed ] && [ "$4" != failed ] && ratio=$(awk -v a="$3" -v b="$4" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %-22s %9s %8s %s\n' "$1" "$2" "$3" "$ratio" "${5:+goal <= $5}" | tee -a "$results"
}

# pair_rows DATASET TOOL_A TOOL_B PREPARE A B GOAL: a row for A, and one for
# B with its ratio to A, measured in turn.
pair_rows() {
  local ta tb
  read -r ta tb <<<"$(in_turn "$4" "$5" "$6")"
  printf '%-10s %-22s %9s\n' "$1" "$2" "$ta" | tee -a "$results"
  ratio_row "$1" "$3" "$tb" "$ta" "$7"
}

# row DATASET TOOL PREPARE COMMAND [BOUND_SECONDS [GOAL]]: the median, its
# ratio to the bound and, for kelvrep's own figures, the goal for that ratio.
row() {
  local t ratio=""
  t=$(median "$3" "$4")
  [ -n "${5:-}" ] && [ "$t" != failed ] && ratio=$(awk -v a="$t" -v b="$5" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %-22s %9s %8s %s\n' "$1" "$2" "$t" "$ratio" "${6:+goal <= $6}" | tee -a "$results"
  last=$t
}

hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }

copy_in() { echo "cp $data/$1 $work/$1 && sync -f $work"; }

# durable_rows NAME FILE BOUND KELVREP_COMMAND: the durable rewrite's bound
# and kelvrep, measured in turn, each against BOUND, and kelvrep against
# the durable bound, whose ratio is a goal.
durable_rows() {
  local durable k
  read -r durable k <<<"$(in_turn "$(copy_in "$2")" \
    "bash -c 'cat $work/$2 > $work/tmp && sync $work/tmp && mv $work/tmp $work/$2'" "$4")"
  ratio_row "$1" "+ sync tmp (durable)" "$durable" "$3"
  ratio_row "$1" kelvrep "$k" "$3"
  ratio_row "$1" "kelvrep / durable" "$k" "$durable" 1.10
}

file_set() {  # file_set NAME FILE FIND REPL SED_FIND SED_REPL
  local name=$1 f=$2 find=$3 repl=$4 sfind=$5 srepl=$6 bound
  mkdir -p "$work"
  bound=$(median "$(copy_in "$f")" "bash -c 'cat $work/$f > $work/out'")
  printf '%-10s %-22s %9s %8s\n' "$name" "cat f > out (bound)" "$bound" "1.00" | tee -a "$results"
  # What a safe in-place rewrite costs at the least: a new file, then
  # rename; and a durable one, the new file flushed before the rename.
  row "$name" "cat > tmp; mv (bound)" "$(copy_in "$f")" "bash -c 'cat $work/$f > $work/tmp && mv $work/tmp $work/$f'" "$bound"
  durable_rows "$name" "$f" "$bound" "$kelvrep -q $work/$f $find $repl"
  [ -n "$base" ] && row "$name" "kelvrep before" "$(copy_in "$f")" "$base -q $work/$f $find $repl" "$bound"
  have sd && row "$name" sd "$(copy_in "$f")" "sd -s $sfind $srepl $work/$f" "$bound"
  have sed && row "$name" "sed -i" "$(copy_in "$f")" "sed -i s/$sfind/$srepl/g $work/$f" "$bound"
  have perl && row "$name" "perl -pi" "$(copy_in "$f")" "perl -pi -e s/$sfind/$srepl/g $work/$f" "$bound"
  have python3 && row "$name" "python3 bytes.replace" "$(copy_in "$f")" \
    "python3 $root/bench/py_replace.py $work/$f $(hex "$sfind") $(hex "$srepl")" "$bound"
  return 0
}

# The matching options on the same data: each at most 1.2 times the time of
# the plain run.
option_rows() {
  local name=$1 f=$2 find=$3 repl=$4 plain word icase
  read -r plain word icase <<<"$(in_turn "$(copy_in "$f")" "$kelvrep -q $work/$f $find $repl" \
    "$kelvrep -q --word $work/$f $find $repl" "$kelvrep -q --ignore-case $work/$f $find $repl")"
  printf '%-10s %-22s %9s %8s\n' "$name" "kelvrep (plain)" "$plain" "1.00" | tee -a "$results"
  ratio_row "$name" "kelvrep --word" "$word" "$plain" 1.20
  ratio_row "$name" "kelvrep --ignore-case" "$icase" "$plain" 1.20
}

printf '%-10s %-22s %9s %8s\n' "data set" "tool" "median s" "x bound" | tee -a "$results"
file_set sparse sparse.txt Kelvin Kelvyn Kelvin Kelvyn
option_rows sparse sparse.txt Kelvin Kelvyn
file_set dense dense.txt e E e E
option_rows dense dense.txt e E
# CR LF to LF: sed and perl see lines, so they are given the same job their way.
mkdir -p "$work"
bound=$(median "$(copy_in crlf.bin)" "bash -c 'cat $work/crlf.bin > $work/out'")
printf '%-10s %-22s %9s %8s\n' crlf "cat f > out (bound)" "$bound" "1.00" | tee -a "$results"
row crlf "cat > tmp; mv (bound)" "$(copy_in crlf.bin)" "bash -c 'cat $work/crlf.bin > $work/tmp && mv $work/tmp $work/crlf.bin'" "$bound"
durable_rows crlf crlf.bin "$bound" "$kelvrep -q $work/crlf.bin \"x'0d0a'\" \"x'0a'\""
have python3 && row crlf "python3 bytes.replace" "$(copy_in crlf.bin)" "python3 $root/bench/py_replace.py $work/crlf.bin 0d0a 0a" "$bound"
have sd && row crlf sd "$(copy_in crlf.bin)" "sd '\r\n' '\n' $work/crlf.bin" "$bound"
have sed && row crlf "sed -i" "$(copy_in crlf.bin)" "sed -i s/\r\$// $work/crlf.bin" "$bound"
have perl && row crlf "perl -pi" "$(copy_in crlf.bin)" "perl -pi -e s/\r\n/\n/g $work/crlf.bin" "$bound"
# The diff of a text where every line changes, and its peak memory (KB),
# which stays within the bound of any run however large the hunk.
row crlf.txt "kelvrep --diff" "true" "$kelvrep --diff $data/crlf.txt \"x'0d0a'\" \"x'0a'\"" "$bound"
if [ -x /usr/bin/time ]; then
  rss=$(/usr/bin/time -f %M "$kelvrep" --diff "$data/crlf.txt" "x'0d0a'" "x'0a'" 2>&1 >/dev/null | tail -n 1)
  printf '%-10s %-22s %9s\n' crlf.txt "kelvrep --diff peak KB" "$rss" | tee -a "$results"
fi

bound=$(median "true" "bash -c 'cat $data/sparse.txt > $work/out'")
printf '%-10s %-22s %9s %8s\n' pipe "cat < f > out (bound)" "$bound" "1.00" | tee -a "$results"
row pipe "kelvrep -p" true "bash -c '$kelvrep -p Kelvin Kelvyn < $data/sparse.txt > $work/out'" "$bound" 1.15
[ -n "$base" ] && row pipe "kelvrep -p before" true "bash -c '$base -p Kelvin Kelvyn < $data/sparse.txt > $work/out'" "$bound"
have sd && row pipe "sd (stdin)" true "bash -c 'sd -s Kelvin Kelvyn < $data/sparse.txt > $work/out'" "$bound"
have sed && row pipe "sed" true "bash -c 'sed s/Kelvin/Kelvyn/g < $data/sparse.txt > $work/out'" "$bound"

# A growing replacement: one byte for twenty.
mkdir -p "$work"
pair_rows grow "+ sync tmp (durable)" "kelvrep y -> 20 bytes" "$(copy_in sparse.txt)" \
  "bash -c 'cat $work/sparse.txt > $work/tmp && sync $work/tmp && mv $work/tmp $work/sparse.txt'" \
  "$kelvrep -q $work/sparse.txt y yyyyyyyyyyyyyyyyyyyy" 1.50
# A file without an occurrence is only read.
bound=$(median true "bash -c 'cat $data/sparse.txt > /dev/null'")
printf '%-10s %-22s %9s %8s\n' unchanged "cat f > /dev/null" "$bound" "1.00" | tee -a "$results"
row unchanged "kelvrep, no occurrence" true "$kelvrep -q $data/sparse.txt NotThereAtAll x" "$bound" 1.10
# Search strings whose first and last bytes are everywhere: a...aba over
# all a. The time must not grow with the length.
for m in 16 255 1023; do
  s=$(printf 'a%.0s' $(seq 1 $((m - 2))))ba
  # The goal is about 1 ns a byte: the bound here is the file's size in
  # seconds at that rate.
  row scan "kelvrep a..aba m=$m" true "$kelvrep -q $data/same1.txt $s x" "$(awk -v b="$bytes" 'BEGIN { print b / 1e9 }')" 1.00
  row scan "kelvrep -p a..aba m=$m" true "bash -c '$kelvrep -p $s x < $data/same1.txt > /dev/null'"
done

# The options' worst cases, at about 1 ns a byte at most: 1,023 a's over a
# file of a's with --word (an occurrence at every place, each passed over
# for its boundaries), and a...ab in either case.
ns=$(awk -v b="$bytes" 'BEGIN { print b / 1e9 }')
a1023=$(printf 'a%.0s' $(seq 1 1023))
row scan "kelvrep --word a*1023" true "$kelvrep -q --word $data/same1.txt $a1023 x" "$ns" 1.00
row scan "kelvrep -p --word a*1023" true "bash -c '$kelvrep -p --word $a1023 x < $data/same1.txt > /dev/null'" "$ns" 1.00
ab=$(printf 'A%.0s' $(seq 1 1022))b
row scan "kelvrep -i A..Ab m=1023" true "$kelvrep -q --ignore-case $data/same1.txt $ab x" "$ns" 1.00
row scan "kelvrep -p -i A..Ab" true "bash -c '$kelvrep -p --ignore-case $ab x < $data/same1.txt > /dev/null'" "$ns" 1.00

one=$(median true "$kelvrep -q $data/same1.txt aaab x")
two=$(median true "$kelvrep -q $data/same2.txt aaab x")
printf '%-10s %-22s %9s\n' worst "kelvrep ${mb} MB" "$one" | tee -a "$results"
printf '%-10s %-22s %9s %8s\n' worst "kelvrep $((2 * mb)) MB" "$two" \
  "$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')" | tee -a "$results"

prep_tree="rm -rf $work/tree && cp -a $data/tree $work/tree && sync -f $work"
bound=$(median "$prep_tree" "bash -c 'find $work/tree -name \\*.txt -exec cat {} + > /dev/null'")
printf '%-10s %-22s %9s %8s\n' tree "find -exec cat (bound)" "$bound" "1.00" | tee -a "$results"
# The same tree on 1, 2, 4 and all processors (taskset sets how many).
all=$(($(nproc) - 1))
for cpus in 0 0-1 0-3 "0-$all"; do
  row tree "kelvrep -s cpus $cpus" "$prep_tree" \
    "bash -c 'cd $work/tree && taskset -c $cpus $kelvrep -q -s \\*.txt Kelvin Kelvyn'" "$bound" \
    "$([ "$cpus" = "0-$all" ] && echo 0.30)"
done
plain=$last
if [ -n "$base" ]; then
  for cpus in 0 "0-$all"; do
    row tree "before -s cpus $cpus" "$prep_tree" \
      "bash -c 'cd $work/tree && taskset -c $cpus $base -q -s \\*.txt Kelvin Kelvyn'" "$bound"
  done
fi
# The options that leave directories and names out cost nothing when they
# match none: the run with --exclude-dir and --exclude, in turn with the
# plain one.
read -r inc_plain inc_opts <<<"$(in_turn "$prep_tree" \
  "bash -c 'cd $work/tree && $kelvrep -q -s \\*.txt Kelvin Kelvyn'" \
  "bash -c 'cd $work/tree && $kelvrep -q -s --exclude-dir=zz\\* --exclude=\\*.bak \\*.txt Kelvin Kelvyn'")"
printf '%-10s %-22s %9s %8s\n' tree "kelvrep -s, in turn" "$inc_plain" "1.00" | tee -a "$results"
ratio_row tree "--exclude-dir --exclude" "$inc_opts" "$inc_plain" 1.05
# The diff of every file the run would change, beside the run itself.
row tree "kelvrep --diff -s" "$prep_tree" \
  "bash -c 'cd $work/tree && $kelvrep --diff -s \\*.txt Kelvin Kelvyn > /dev/null'" "$plain" 2.00
have sed && row tree "find + sed -i" "$prep_tree" "bash -c 'find $work/tree -name \\*.txt -exec sed -i s/Kelvin/Kelvyn/g {} +'" "$bound"
have sd && row tree "find + sd" "$prep_tree" "bash -c 'find $work/tree -name \\*.txt -exec sd -s Kelvin Kelvyn {} +'" "$bound"

# Scan-only runs over the same tree, which nothing changes: a dry run, a
# list of what would change, and a string found nowhere, each against grep
# counting the lines of the string in every file, on one processor, and
# against rg on all of them. Each still opens, locks and leases every
# file as a real run does.
scan_rows() {  # scan_rows NAME TOOL BOUND_COMMAND GOAL CPUS
  local name=$1 tool=$2 bound_cmd=$3 goal=$4 cpus=$5 tb td tl tn
  local k="taskset -c $cpus $kelvrep"
  read -r tb td tl tn <<<"$(in_turn true "bash -c 'cd $data/tree && $bound_cmd > /dev/null'" \
    "bash -c 'cd $data/tree && $k -q -s --dry-run \\*.txt Kelvin Kelvyn'" \
    "bash -c 'cd $data/tree && $k -s --list --dry-run \\*.txt Kelvin Kelvyn > /dev/null'" \
    "bash -c 'cd $data/tree && $k -q -s \\*.txt NotThereAtAll x'")"
  printf '%-10s %-22s %9s %8s\n' "$name" "$tool" "$tb" "1.00" | tee -a "$results"
  ratio_row "$name" "--dry-run cpus $cpus" "$td" "$tb" "$goal"
  ratio_row "$name" "--list --dry-run" "$tl" "$tb" "$goal"
  ratio_row "$name" "no occurrence" "$tn" "$tb" "$goal"
}
if have grep; then scan_rows scan-1 "grep -rc cpus 0" "taskset -c 0 grep -rc Kelvin ." 1.10 0; fi
if have rg; then scan_rows scan-all "rg -c all cpus" "rg -c --no-ignore Kelvin ." 1.00 "0-$all"; fi

# Flushes: durable against the same build without flushes, on one, two
# and all processors, in the tree above (1,000 of 20,000 files change)
# and in one where every file changes (CR LF to LF in 20,000 files of
# 3 KB, 100 a directory), beside its peers; then 200,000 files of 64
# bytes in 400 directories, 1 in 100 changed: the committing thread
# against the parallel read bound. flush_rows DIR PREFIX runs them all in
# DIR, each data set's name after PREFIX.
[ -d "$data/crlf-tree" ] || "$make_data" flat "$data/crlf-tree" "$tree_files" 3072 100 crlf
[ -d "$data/small-tree" ] || "$make_data" flat "$data/small-tree" 200000 64 500 1
# Each command in a script of its own, run in the tree: the quoting
# stays readable.
cat >"$work/crlf-kelvrep.sh" <<'EOF'
cd "$1" && taskset -c "$2" "$3" -q -s '*.txt' "x'0d0a'" "x'0a'"
EOF
cat >"$work/crlf-sed.sh" <<'EOF'
cd "$1" && find . -name '*.txt' -exec sed -i 's/\r$//' {} +
EOF
cat >"$work/crlf-sed15.sh" <<'EOF'
cd "$1" && find . -name '*.txt' -print0 | xargs -0 -P15 sed -i 's/\r$//'
EOF
cat >"$work/crlf-sed15-sync.sh" <<'EOF'
cd "$1" && find . -name '*.txt' -print0 | xargs -0 -P15 sh -c 'sed -i "s/\r\$//" "$@" && sync -d "$@"' sh
EOF
flush_rows() {
  local w=$1 p=$2 cpus goal
  local prep_tree="rm -rf $w/tree && cp -a $data/tree $w/tree && sync -f $w"
  for cpus in 0 0-1 "0-$all"; do
    goal=""
    [ "$cpus" = 0 ] && goal=1.30
    [ "$cpus" = 0-1 ] && goal=1.20
    pair_rows "${p}flush" "no flushes cpus $cpus" "durable cpus $cpus" "$prep_tree" \
      "bash -c 'cd $w/tree && taskset -c $cpus $noflush -q -s \\*.txt Kelvin Kelvyn'" \
      "bash -c 'cd $w/tree && taskset -c $cpus $kelvrep -q -s \\*.txt Kelvin Kelvyn'" "$goal"
  done
  pair_rows "${p}flush" "xargs -P15 cat (bound)" "kelvrep -s all cpus" "$prep_tree" \
    "bash -c 'find $w/tree -name \\*.txt -print0 | xargs -0 -P15 cat > /dev/null'" \
    "bash -c 'cd $w/tree && $kelvrep -q -s \\*.txt Kelvin Kelvyn'" 1.30
  rm -rf "$w/tree"

  local prep_crlf="rm -rf $w/crlf-tree && cp -a $data/crlf-tree $w/crlf-tree && sync -f $w"
  for cpus in 0 "0-$all"; do
    pair_rows "${p}every" "no flushes cpus $cpus" "durable cpus $cpus" "$prep_crlf" \
      "bash $work/crlf-kelvrep.sh $w/crlf-tree $cpus $noflush" \
      "bash $work/crlf-kelvrep.sh $w/crlf-tree $cpus $kelvrep" 1.30
  done
  if have sed; then
    row "${p}every" "find -exec sed -i +" "$prep_crlf" "bash $work/crlf-sed.sh $w/crlf-tree"
    row "${p}every" "xargs -P15 sed -i" "$prep_crlf" "bash $work/crlf-sed15.sh $w/crlf-tree"
    row "${p}every" "xargs -P15 sed+sync -d" "$prep_crlf" "bash $work/crlf-sed15-sync.sh $w/crlf-tree"
  fi
  rm -rf "$w/crlf-tree"

  local prep_small="rm -rf $w/small-tree && cp -a $data/small-tree $w/small-tree && sync -f $w"
  pair_rows "${p}small" "xargs -P15 cat (bound)" "kelvrep -s all cpus" "$prep_small" \
    "bash -c 'find $w/small-tree -name \\*.txt -print0 | xargs -0 -P15 cat > /dev/null'" \
    "bash -c 'cd $w/small-tree && $kelvrep -q -s \\*.txt Kelvin Kelvyn'" 1.30
  rm -rf "$w/small-tree"
}
flush_rows "$work" ""

# Deep trees: the time per level must not grow with the depth. Past
# PATH_MAX no path names the files, so find can only list them; kelvrep
# reads every file, looking for a string found nowhere, so that the walk
# is measured rather than the file system's cost of a rename.
for levels in 1000 2000 4000 8000; do
  [ -d "$data/deep$levels" ] || "$make_data" deep "$data/deep$levels" "$levels"
  f=$(median true "bash -c 'cd $data/deep$levels && find . -name \\*.txt > /dev/null'")
  k=$(median true "bash -c 'cd $data/deep$levels && $kelvrep -q -s \\*.txt NotThere x'")
  printf '%-10s %-22s %9s %8s\n' deep "find -name $levels" "$f" \
    "$(awk -v a="$f" -v n="$levels" 'BEGIN { printf "%.0fus/lv", a * 1e6 / n }')" | tee -a "$results"
  printf '%-10s %-22s %9s %8s\n' deep "kelvrep -s $levels" "$k" \
    "$(awk -v a="$k" -v n="$levels" 'BEGIN { printf "%.0fus/lv", a * 1e6 / n }')" | tee -a "$results"
done

# File systems that share blocks (xfs with reflink, btrfs), in loop images
# where they can be made and mounted (root, mkfs.xfs, mkfs.btrfs): a 1 GB
# file with three occurrences of the same length. The unchanged blocks go
# to the new file by the system's copy, which shares them: the rewrite,
# durable, at most 1.5 times reading the file with wc -l, and the new file
# shares all but a few blocks (filefrag's extents, the space it took).
reflink_rows() {  # reflink_rows NAME MKFS...
  local name=$1 img=$data/$1.img mnt=$data/mnt-$1 f
  shift
  have "$1" && [ "$(id -u)" = 0 ] || { echo "$name: skipped (no $1 or not root)" | tee -a "$results"; return; }
  mkdir -p "$mnt"
  rm -f "$img"
  truncate -s 3G "$img"
  "$@" "$img" >/dev/null 2>&1 && mount -o loop "$img" "$mnt" 2>/dev/null ||
    { echo "$name: skipped (the image could not be made or mounted)" | tee -a "$results"; rm -f "$img"; return; }
  f=$mnt/one-gb.txt
  yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c $((1024 * 1024 * 1024)) >"$f" || true
  for at in 1000 400000000 1073741000; do printf NEEDLE | dd of="$f" bs=1 seek=$at conv=notrunc status=none; done
  sync -f "$mnt"
  # The run before leaves a new file whose shared blocks are not in the
  # cache; reading it again puts it where wc -l finds its file.
  local back="$kelvrep -q $f PINTLE NEEDLE >/dev/null 2>&1; sync -f $mnt"
  row "$name" "wc -l (bound)" "cat $f >/dev/null" "wc -l $f"
  local bound=$last
  row "$name" "cat > tmp" "rm -f $mnt/tmp; sync -f $mnt" "bash -c 'cat $f > $mnt/tmp'" "$bound"
  rm -f "$mnt/tmp"
  row "$name" "kelvrep (durable)" "$back; cat $f >/dev/null" "$kelvrep -q $f NEEDLE PINTLE" "$bound" 1.50
  row "$name" "kelvrep, not cached" "$back" "$kelvrep -q $f NEEDLE PINTLE" "$bound"
  bash -c "$back"
  local before after
  before=$(df -k --output=used "$mnt" | tail -n 1)
  "$kelvrep" -q "$f" NEEDLE PINTLE
  sync -f "$mnt"
  after=$(df -k --output=used "$mnt" | tail -n 1)
  printf '%-10s %-22s %s, %s KB more in use\n' "$name" "new file" "$(filefrag "$f" | sed 's/.*: //')" \
    "$((after - before))" | tee -a "$results"
  umount "$mnt"
  rm -f "$img"
}
reflink_rows xfs mkfs.xfs -q -m reflink=1
reflink_rows btrfs mkfs.btrfs -q

if [ -x /usr/bin/time ]; then
  [ -f "$data/one-mb.txt" ] || "$make_data" sparse $((1024 * 1024)) "$data/one-mb.txt" 5
  [ -f "$data/one-gb.txt" ] || "$make_data" sparse $((1024 * 1024 * 1024)) "$data/one-gb.txt" 6
  for f in one-mb.txt one-gb.txt; do
    cp "$data/$f" "$work/$f"
    kb=$(/usr/bin/time -f %M "$kelvrep" -q "$work/$f" Kelvin Kelvyn 2>&1 >/dev/null | tail -n 1)
    printf '%-10s %-22s %9s\n' memory "kelvrep $f" "${kb} KB" | tee -a "$results"
    rm -f "$work/$f"
  done
  # Peak memory over whole trees, a directory of 200,000 files among them.
  [ -d "$data/one-dir" ] || "$make_data" flat "$data/one-dir" 200000 64 200000 1
  for t in tree small-tree one-dir; do
    rm -rf "$work/$t" && cp -a "$data/$t" "$work/$t"
    kb=$(cd "$work/$t" && /usr/bin/time -f %M "$kelvrep" -q -s '*.txt' Kelvin Kelvyn 2>&1 >/dev/null | tail -n 1)
    printf '%-10s %-22s %9s\n' memory "kelvrep -s $t" "${kb} KB" | tee -a "$results"
    rm -rf "$work/$t"
  done
fi
# Every file changed (CR LF to LF in 20,000 files of 3 KB), durable, on
# 1, 2 and all processors, in turn with its peers, which flush nothing:
# find -exec sed on one processor, xargs -P15 sed, and xargs -P15 sed with
# a sync -f of the file system after it, the least a durable peer costs.
every_peer_rows() {  # every_peer_rows DIR PREFIX
  local w=$1 p=$2 sed1 sed15 sync15 k1 k2 kall
  local prep_crlf="rm -rf $w/crlf-tree && cp -a $data/crlf-tree $w/crlf-tree && sync -f $w"
  have sed || return 0
  cat >"$work/crlf-sed15-syncf.sh" <<'EOS'
cd "$1" && find . -name '*.txt' -print0 | xargs -0 -P15 sed -i 's/\r$//' && sync -f .
EOS
  read -r sed1 sed15 sync15 k1 k2 kall <<<"$(in_turn "$prep_crlf" \
    "taskset -c 0 bash $work/crlf-sed.sh $w/crlf-tree" \
    "bash $work/crlf-sed15.sh $w/crlf-tree" \
    "bash $work/crlf-sed15-syncf.sh $w/crlf-tree" \
    "bash $work/crlf-kelvrep.sh $w/crlf-tree 0 $kelvrep" \
    "bash $work/crlf-kelvrep.sh $w/crlf-tree 0-1 $kelvrep" \
    "bash $work/crlf-kelvrep.sh $w/crlf-tree 0-$all $kelvrep")"
  printf '%-10s %-22s %9s\n' "${p}D" "find -exec sed cpus 0" "$sed1" | tee -a "$results"
  ratio_row "${p}D" "kelvrep cpus 0" "$k1" "$sed1" 0.90
  printf '%-10s %-22s %9s\n' "${p}D" "xargs -P15 sed -i" "$sed15" | tee -a "$results"
  ratio_row "${p}D" "xargs -P15 sed; sync -f" "$sync15" "$sed15"
  ratio_row "${p}D" "kelvrep cpus 0-1" "$k2" "$sed15" 0.90
  ratio_row "${p}D" "kelvrep cpus 0-$all" "$kall" "$sed15" 1.00
  ratio_row "${p}D" "all cpus / sed+sync -f" "$kall" "$sync15"
  rm -rf "$w/crlf-tree"
}

# A million files of 1 KB in 10,000 directories, 1 in 100 changed, on all
# processors, in turn with the 200,000 files of the small tree: its time
# over theirs (5 times the files) and its peak memory. Slow to make and
# copy, so only with BENCH_MILLION=1.
million_rows() {
  [ "${BENCH_MILLION:-0}" = 1 ] || return 0
  [ -d "$data/million" ] || "$make_data" flat "$data/million" 1000000 1024 100 1
  local prep="rm -rf $work/million $work/small-tree && cp -a $data/million $work/million && cp -a $data/small-tree $work/small-tree && sync -f $work"
  local small big kb
  read -r small big <<<"$(in_turn "$prep" \
    "bash -c 'cd $work/small-tree && $kelvrep -q -s \\*.txt Kelvin Kelvyn'" \
    "bash -c 'cd $work/million && $kelvrep -q -s \\*.txt Kelvin Kelvyn'")"
  printf '%-10s %-22s %9s\n' million "kelvrep -s 200,000" "$small" | tee -a "$results"
  ratio_row million "kelvrep -s 1,000,000" "$big" "$small" 5.50
  if [ -x /usr/bin/time ]; then
    bash -c "$prep"
    kb=$(cd "$work/million" && /usr/bin/time -f %M "$kelvrep" -q -s '*.txt' Kelvin Kelvyn 2>&1 >/dev/null | tail -n 1)
    printf '%-10s %-22s %9s %s\n' million "kelvrep -s peak KB" "$kb" "goal <= 16384" | tee -a "$results"
  fi
  rm -rf "$work/million" "$work/small-tree"
}
million_rows

# The flush rows again on ext4 as mkfs.ext4 makes it, with its journal, in
# a loop image where one can be made and mounted (root, mkfs.ext4): what a
# flush costs depends on how the file system was made and is mounted (the
# line below says how the data's own is), and this machine's root file
# system has no journal.
ext4_rows() {
  local img=$data/ext4.img mnt=$data/mnt-ext4
  have mkfs.ext4 && [ "$(id -u)" = 0 ] || { echo "ext4: skipped (no mkfs.ext4 or not root)" | tee -a "$results"; return; }
  mkdir -p "$mnt"
  rm -f "$img"
  truncate -s 6G "$img"
  # Its inode tables and journal written at once, as a file system in use
  # has them: otherwise the system writes them in the background for a
  # while after the mount, under the first rows.
  mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$img" >/dev/null 2>&1 &&
    mount -o loop "$img" "$mnt" 2>/dev/null ||
    { echo "ext4: skipped (the image could not be made or mounted)" | tee -a "$results"; rm -f "$img"; return; }
  flush_rows "$mnt" ext4-
  every_peer_rows "$mnt" ext4-
  umount "$mnt"
  rm -f "$img"
}
ext4_rows

# Many strings in one pass (--pairs), on the sparse file: tables of 1, 64
# and 10,000 capitalised words found nowhere but Kelvin (its 35,000
# occurrences replaced), against the one string; tables of lower-case
# words, whose first bytes are everywhere in this file; a table over the
# file of one byte whose strings share long starts (a, and 1,000 a's then
# b), where every place starts a candidate and every byte is replaced; the
# peers at 64 pairs (perl with a hash and one alternation, sed with one
# command a pair, sd chained where installed, grep -F -f for the scan
# alone); the tree with 40 pairs against one string; and what a run with
# the 10,000-pair table and an empty input takes, in time and memory.
pairs_rows() {
  local t=$data/tables w
  mkdir -p "$t" "$work"
  awk 'BEGIN { srand(12); print "Kelvin\tKelvyn"; n = 1
    while (n < 10000) { w = sprintf("%c", 65 + int(rand() * 26)); k = 5 + int(rand() * 4)
      for (j = 0; j < k; j++) w = w sprintf("%c", 97 + int(rand() * 26))
      if (!(w in seen) && w != "Kelvin") { seen[w]; print w "\t" tolower(w); n++ } } }' >"$t/cap10000.tsv"
  awk 'BEGIN { srand(13); n = 0
    while (n < 10000) { w = ""; k = 7 + int(rand() * 3)
      for (j = 0; j < k; j++) w = w sprintf("%c", 97 + int(rand() * 26))
      if (!(w in seen)) { seen[w]; print w "\t" toupper(w); n++ } } }' >"$t/low10000.tsv"
  head -n 1 "$t/cap10000.tsv" >"$t/cap1.tsv"
  head -n 40 "$t/cap10000.tsv" >"$t/cap40.tsv"
  head -n 64 "$t/cap10000.tsv" >"$t/cap64.tsv"
  head -n 64 "$t/low10000.tsv" >"$t/low64.tsv"
  { printf 'a\tb\n'; printf 'a%.0s' $(seq 1 1000); printf 'b\tc\n'; } >"$t/long-starts.tsv"
  # The peers' forms of the 64 pairs.
  awk -F'\t' '{ printf "s/%s/%s/g\n", $1, $2 }' "$t/cap64.tsv" >"$t/cap64.sed"
  cut -f1 "$t/cap64.tsv" >"$t/cap64.words"
  cat >"$t/cap64.pl" <<PERL
BEGIN { open my \$f, "<", "$t/cap64.tsv" or die; while (<\$f>) { chomp; my (\$a, \$b) = split /\t/; \$h{\$a} = \$b }
  my \$alt = join "|", map { quotemeta } sort { length \$b <=> length \$a } keys %h; \$re = qr/(\$alt)/ }
s/\$re/\$h{\$1}/g;
PERL
  local one p1 p64 p10k
  read -r one p1 p64 p10k <<<"$(in_turn "$(copy_in sparse.txt)" "$kelvrep -q $work/sparse.txt Kelvin Kelvyn" \
    "$kelvrep -q --pairs=$t/cap1.tsv $work/sparse.txt" "$kelvrep -q --pairs=$t/cap64.tsv $work/sparse.txt" \
    "$kelvrep -q --pairs=$t/cap10000.tsv $work/sparse.txt")"
  printf '%-10s %-22s %9s %8s\n' pairs "kelvrep one string" "$one" "1.00" | tee -a "$results"
  ratio_row pairs "kelvrep 1 pair" "$p1" "$one"
  ratio_row pairs "kelvrep 64 pairs" "$p64" "$one" 1.50
  ratio_row pairs "kelvrep 10,000 pairs" "$p10k" "$one" 3.00
  row pairs "kelvrep 64 lower-case" "$(copy_in sparse.txt)" "$kelvrep -q --pairs=$t/low64.tsv $work/sparse.txt" "$one"
  row pairs "kelvrep 10,000 lower" "$(copy_in sparse.txt)" "$kelvrep -q --pairs=$t/low10000.tsv $work/sparse.txt" "$one"
  row pairs "kelvrep -p 64 pairs" true "bash -c '$kelvrep -p --pairs=$t/cap64.tsv < $data/sparse.txt > $work/out'" "$one"
  # At most 2 ns a byte: the bound is the file's size in seconds at that rate.
  row pairs "long starts, all a" true "$kelvrep -q --dry-run --pairs=$t/long-starts.tsv $data/same1.txt" \
    "$(awk -v b="$bytes" 'BEGIN { print 2 * b / 1e9 }')" 1.00
  have perl && row pairs "perl -pi 64 (hash)" "$(copy_in sparse.txt)" "perl -pi $t/cap64.pl $work/sparse.txt" "$p64"
  have sed && row pairs "sed -i 64 commands" "$(copy_in sparse.txt)" "sed -i -f $t/cap64.sed $work/sparse.txt" "$p64"
  if have sd; then
    w=$(awk -F'\t' -v f="$work/sparse.txt" '{ printf "sd -s %s %s %s && ", $1, $2, f } END { print "true" }' "$t/cap64.tsv")
    row pairs "sd chained 64" "$(copy_in sparse.txt)" "bash -c '$w'" "$p64"
  fi
  # Into a file: GNU grep stops at the first match when its output is /dev/null.
  row pairs "grep -F -f 64 (scan)" true "bash -c 'grep -c -F -f $t/cap64.words $data/sparse.txt > $work/out || true'" "$p64"
  local prep="rm -rf $work/tree && cp -a $data/tree $work/tree && sync -f $work" tone t40
  read -r tone t40 <<<"$(in_turn "$prep" "bash -c 'cd $work/tree && $kelvrep -q -s \\*.txt Kelvin Kelvyn'" \
    "bash -c 'cd $work/tree && $kelvrep -q -s --pairs=$t/cap40.tsv \\*.txt'")"
  printf '%-10s %-22s %9s %8s\n' pairs "tree, one string" "$tone" "1.00" | tee -a "$results"
  ratio_row pairs "tree, 40 pairs" "$t40" "$tone" 1.20
  if [ -x /usr/bin/time ]; then
    local made
    made=$(/usr/bin/time -f '%e s, %M KB' "$kelvrep" -p --pairs="$t/cap10000.tsv" </dev/null 2>&1 >/dev/null | tail -n 1)
    printf '%-10s %-22s %s\n' pairs "10,000-pair table" "$made (the whole run)" | tee -a "$results"
  fi
}
pairs_rows

echo "data on: $(findmnt -no FSTYPE,OPTIONS -T "$data" 2>/dev/null || echo unknown)" | tee -a "$results"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo), $(uname -sr)" | tee -a "$results"
