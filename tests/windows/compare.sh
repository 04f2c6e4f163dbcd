#!/usr/bin/env bash
# Runs the POSIX build and the Windows build (under wine) on the same trees
# and checks that they change the same files in the same way and report the
# same, the Windows report in its own form (drive, '\'); then checks what
# only the Windows build does: drive letters, matches in one case, "*.*".
#   compare.sh POSIX_KELVREP KELVREP_EXE [WINE]
set -u
posix=$(realpath "$1")
win=$(realpath "$2")
wine=${3:-wine}
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvrep-compare-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The Windows name of a POSIX path, on wine's drive Z:.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

make_tree() {
  local d=$1 long
  mkdir -p "$d/sub/deep" "$d/other" "$d/名前"
  printf 'a b a\r\nsecond a line\r\n' >"$d/one.txt"
  printf 'aaa' >"$d/sub/two.txt"
  printf 'nothing here' >"$d/sub/deep/three.txt"
  printf 'a' >"$d/other/four.txt"
  printf 'a' >"$d/.dot.txt"  # a dot file: left out by the one, hidden on the other
  printf 'a' >"$d/名前/ünïcødé.txt"
  printf 'a' >"$d/con.txt"  # a device name on Windows, a file here
  ln -s sub "$d/linkdir"    # never walked
  long="$d"
  for i in $(seq 1 14); do long="$long/a-long-directory-name-$i"; done
  mkdir -p "$long"
  printf 'a' >"$long/far.txt"  # beyond 260 characters
}

# Text in a file or a pipe has CR LF line ends on Windows.
crlf() { perl -pe 's/\n/\r\n/'; }

# The POSIX report in Windows form: its paths on Z:, '\' in them.
windows_form() {
  sed -e "s#$work/p#$work/w#g" "$1" |
    awk '/^In Directory: /{ p = substr($0, 15); gsub("/", "\\", p); print "In Directory: Z:" p; next } { print }' | crlf
}

# The POSIX messages in Windows form: a file in a tree is named by the
# path the run was given, its paths on Z: with '\' in them.
windows_err() {
  P="$work/p" W_="$work/w" perl -pe 's{\Q$ENV{P}\E((?:/[^ !:]*)?)}{my $x = "Z:$ENV{W_}$1"; $x =~ tr{/}{\\}; $x}ge' "$1" | crlf
}

# compare NAME SETUP POSIX_ARGS... -- WINDOWS_ARGS...
compare() {
  local name=$1 setup=$2
  shift 2
  local pargs=() wargs=()
  while [ "$1" != "--" ]; do
    pargs+=("$1")
    shift
  done
  shift
  wargs=("$@")
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work/p" "$work/w"
  make_tree "$work/p"
  make_tree "$work/w"
  $setup "$work/p"
  $setup "$work/w"
  (cd "$work/p" && "$posix" "${pargs[@]}") >"$work/p.out" 2>"$work/p.err"
  local prc=$?
  (cd / && "$wine" "$win" "${wargs[@]}") >"$work/w.out" 2>"$work/w.err"
  local wrc=$?
  [ "$prc" = "$wrc" ] || fail "$name: status $prc on POSIX, $wrc on Windows"
  windows_form "$work/p.out" >"$work/p.out.win"
  cmp -s "$work/p.out.win" "$work/w.out" || {
    fail "$name: the reports differ"
    diff "$work/p.out.win" "$work/w.out" | head -20
  }
  windows_err "$work/p.err" >"$work/p.err.win"
  cmp -s "$work/p.err.win" "$work/w.err" || {
    fail "$name: the messages differ"
    diff "$work/p.err.win" "$work/w.err" | head -20
  }
  diff -r --no-dereference "$work/p" "$work/w" >/dev/null || fail "$name: the trees differ afterwards"
}

nothing() { :; }
# Enough files in one directory to be prepared ahead on other threads.
many_files() {
  mkdir -p "$1/many"
  for i in $(seq 10 69); do
    if [ $((i % 3)) = 0 ]; then printf 'x a y a\r\n' >"$1/many/f$i.txt"; else printf 'nothing' >"$1/many/f$i.txt"; fi
  done
}
many_files_one_read_only() {
  many_files "$1"
  chmod a-w "$1/many/f42.txt"
}
read_only_middle() {
  printf 'a' >"$1/sub/mid.txt"
  chmod a-w "$1/sub/mid.txt"
}
# An older backup to replace, and a directory where one would go.
backups_one_blocked() {
  printf 'older' >"$1/sub/two.txt~"
  mkdir "$1/other/four.txt~"
}
# Other kinds of file beside the .txt ones, for --include and --exclude.
other_kinds() {
  printf 'a' >"$1/sub/notes.md"
  printf 'a' >"$1/other/run.bat"
  printf 'a' >"$1/sub/deep/keep.md"
}

W=$(winpath "$work/w")
compare "one directory" nothing '*.txt' a b -- "$W\\*.txt" a b
compare "a tree" nothing -s "$work/p/*.txt" a b -- -s "$W\\*.txt" a b
compare "a tree, quiet" nothing -s -q "$work/p/*.txt" a xyz -- -s -q "$W/*.txt" a xyz
compare "a read-only file in the middle" read_only_middle -s "$work/p/*.txt" a b -- -s "$W\\*.txt" a b
compare "many files in one directory" many_files -s "$work/p/*.txt" a b -- -s "$W\\*.txt" a b
compare "many files, one read-only" many_files_one_read_only -s "$work/p/*.txt" a b -- -s "$W\\*.txt" a b
# From the root of no drive in particular: named with the current one, Z:.
compare "a tree from the current drive's root" read_only_middle -s "$work/p/*.txt" a b -- -s "${W#Z:}\\*.txt" a b
compare "a directory without a pattern" nothing "$work/p/sub" a b -- "${W#Z:}\\sub" a b
compare "backups, one blocked" backups_one_blocked --keep-going --backup -s "$work/p/*.txt" a b -- \
  --keep-going --backup -s "$W\\*.txt" a b
compare "include, exclude, exclude-dir" other_kinds --include='*.md' --include='*.bat' --exclude='two.*' \
  --exclude-dir=deep -s "$work/p/*.txt" a b -- --include='*.md' --include='*.bat' --exclude='two.*' \
  --exclude-dir=deep -s "$W\\*.txt" a b
compare "hexadecimal strings" nothing -s "$work/p/*.txt" "x'0d0a'" "x'0a'" -- -s "$W\\*.txt" "x'0d0a'" "x'0a'"
# A table of pairs, read from a file with CR LF line ends; one with a line
# that is wrong, told by its number before anything is done.
pairs_table() { printf '# from\tto\r\na\tb\r\nb\tx'"'"'0d0a'"'"'\r\n' >"$1/pairs.tsv"; }
pairs_wrong() { printf 'a\tb\r\n\r\nno tab\r\n' >"$1/pairs.tsv"; }
compare "a table of pairs" pairs_table -s "--pairs=$work/p/pairs.tsv" "$work/p/*.txt" -- \
  -s "--pairs=$W\\pairs.tsv" "$W\\*.txt"
compare "a table with a wrong line" pairs_wrong -s "--pairs=$work/p/pairs.tsv" "$work/p/*.txt" -- \
  -s "--pairs=$W\\pairs.tsv" "$W\\*.txt"
compare "two strings swapped" nothing --swap -s "$work/p/*.txt" a b -- --swap -s "$W\\*.txt" a b
# Two words in every style, a space in each string on the command line.
styles_words() { printf 'user_id userId USER-ID User Id\r\n' >"$1/sub/styles.txt"; }
compare "two words in every style" styles_words --styles -s "$work/p/*.txt" 'user id' 'account key' -- \
  --styles -s "$W\\*.txt" 'user id' 'account key'

# Pipe mode passes every byte: all 256 values, CR LF, ^Z.
printf '\r\n\032 after ^Z\r\n' >"$work/tail.bin"
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >"$work/all.bin"
cat "$work/all.bin" "$work/all.bin" "$work/tail.bin" >"$work/in.bin"
for strings in "x'0d0a' x'0a'" "x'0a' x'0d0a'" "x'00' NUL" "x'1a' x''"; do
  set -- $strings
  "$posix" -p "$1" "$2" <"$work/in.bin" >"$work/p.bin"
  "$wine" "$win" -p "$1" "$2" <"$work/in.bin" >"$work/w.bin"
  cmp -s "$work/p.bin" "$work/w.bin" || fail "pipe mode $1 -> $2 differs"
done

# --help: the POSIX build's text, each line ended by CR LF, status 0.
"$posix" --help >"$work/p.help"
"$wine" "$win" --help >"$work/w.help"
hrc=$?
[ "$hrc" = 0 ] || fail "--help gave status $hrc"
[ -s "$work/p.help" ] && [ "$(crlf <"$work/p.help")" = "$(cat "$work/w.help")" ] ||
  fail "--help differs from the POSIX build's: $(diff <(crlf <"$work/p.help") "$work/w.help" | head -5)"

# Only on Windows: drive letters, the drive's own directory, one case, "*.*".
chmod -R u+w "$work"
rm -rf "$work/w"
make_tree "$work/w"
printf 'a' >"$work/w/Makefile"
printf 'a' >"$work/w/UPPER.TXT"
out=$(cd "$work/w/sub" && "$wine" "$win" -q 'Z:..\*.TXT' a b 2>&1)
[ -z "$out" ] || fail "Z:..\\*.TXT: $out"
[ "$(cat "$work/w/UPPER.TXT")" = b ] && [ "$(head -c1 "$work/w/one.txt")" = b ] ||
  fail "*.TXT did not match upper and lower case names"
"$wine" "$win" -q "$W\\*.*" a c >/dev/null 2>&1
[ "$(cat "$work/w/Makefile")" = c ] || fail "*.* did not match Makefile"
# --include and --exclude match as the file specification does: in one
# case, "*.*" every name.
mkdir "$work/w/inc"
for name in Notes.MD One.txt two.txt Makefile; do printf 'a' >"$work/w/inc/$name"; done
"$wine" "$win" -q --include='*.md' --exclude='ONE.*' "$W\\inc\\*.txt" a d >/dev/null 2>&1
[ "$(cat "$work/w/inc/Notes.MD")$(cat "$work/w/inc/One.txt")$(cat "$work/w/inc/two.txt")" = dad ] ||
  fail "--include='*.md' --exclude='ONE.*' did not take Notes.MD and two.txt alone"
"$wine" "$win" -q --include='*.*' --exclude='*.txt' "$W\\inc\\*.c" a e >/dev/null 2>&1
[ "$(cat "$work/w/inc/Makefile")$(cat "$work/w/inc/One.txt")" = ea ] ||
  fail "--include='*.*' --exclude='*.txt' did not take Makefile alone"
# A directory that is not there is named with its drive, given or not.
for spec in "$W\\nope\\*.txt" "${W#Z:}\\nope\\*.txt" "${W#Z:}/nope/*.txt"; do
  msg=$(cd / && "$wine" "$win" -q "$spec" a b 2>&1 >/dev/null)
  case $msg in
    "Could not enter directory $W\\nope: "*$'\r') ;;
    *) fail "$spec: said: $msg" ;;
  esac
done
# The files of a directory in the order dir lists them: in one case,
# "_" after the letters; names alike in one case by their UTF-16 units.
mkdir "$work/w/order"
for name in _c.txt B.txt a.txt A.txt; do printf 'a' >"$work/w/order/$name"; done
listed=$("$wine" "$win" --dry-run --list "$W\\order\\*.txt" a b | tr -d '\r')
[ "$listed" = "$(printf '%s\n' "$W\\order\\"{A.txt,a.txt,B.txt,_c.txt})" ] || fail "the order of a directory: $listed"
# The list ended by NUL is the list's names byte for byte, no CR in it.
"$wine" "$win" --dry-run --list -s "$W\\*.txt" a b >"$work/list.txt"
"$wine" "$win" --dry-run --list --null -s "$W\\*.txt" a b >"$work/list.nul"
[ -s "$work/list.txt" ] || fail "--list listed nothing"
tr -d '\r' <"$work/list.txt" | tr '\n' '\0' | cmp -s - "$work/list.nul" || fail "--list --null is not the list ended by NUL"
[ "$(tr -cd '\r' <"$work/list.txt" | wc -c)" = "$(wc -l <"$work/list.txt")" ] || fail "--list lines do not end in CR LF"
# A diff is bytes, as patch and git apply read them: the POSIX build's
# diff of the same tree, CR LF only where the files have it.
make_tree "$work/d"
(cd "$work/d" && "$wine" "$win" --diff -s '*.txt' a b) >"$work/w.diff" 2>/dev/null
(cd "$work/d" && "$posix" --diff -s '*.txt' a b) >"$work/p.diff" 2>/dev/null
[ -s "$work/p.diff" ] || fail "--diff showed nothing"
cmp -s "$work/p.diff" "$work/w.diff" || fail "--diff differs from the POSIX build's: $(cmp "$work/p.diff" "$work/w.diff")"
(cd "$work/d" && GIT_CEILING_DIRECTORIES="$work" git apply --check --whitespace=nowarn -p1 "$work/w.diff") ||
  fail "git apply does not take the diff"
# --json: the POSIX build's objects, with '\' between the parts of each
# name, and lines ended by LF alone.
json_posix_form() {
  python3 -c '
import json, sys
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    o = json.loads(line)
    print(json.dumps({k: v.replace("\\", "/") if isinstance(v, str) else v for k, v in o.items()}))'
}
for tree in "$work/jw" "$work/jp"; do
  make_tree "$tree"
  read_only_middle "$tree"
done
(cd "$work/jw" && "$wine" "$win" --json --keep-going --backup -s '*.txt' a b) >"$work/w.json" 2>/dev/null
wrc=$?
(cd "$work/jp" && "$posix" --json --keep-going --backup -s '*.txt' a b) >"$work/p.json" 2>/dev/null
[ "$wrc" = 1 ] || fail "--json gave status $wrc"
[ "$(tr -cd '\r' <"$work/w.json" | wc -c)" = 0 ] || fail "--json lines end in CR LF"
[ "$(json_posix_form <"$work/w.json")" = "$(json_posix_form <"$work/p.json")" ] && [ -s "$work/p.json" ] ||
  fail "--json differs from the POSIX build's: $(diff "$work/p.json" "$work/w.json" | head -10)"
# In colour when asked for, into a file too, in the POSIX build's colours;
# with never, the diff without any.
for when in always never; do
  (cd "$work/d" && "$wine" "$win" --diff --color=$when -s '*.txt' a b) >"$work/w.$when" 2>/dev/null
  (cd "$work/d" && "$posix" --diff --color=$when -s '*.txt' a b) >"$work/p.$when" 2>/dev/null
  cmp -s "$work/p.$when" "$work/w.$when" ||
    fail "--diff --color=$when differs from the POSIX build's: $(cmp "$work/p.$when" "$work/w.$when")"
done
grep -q "$(printf '\033')\[31m-" "$work/w.always" || fail "--color=always gave no colour: $(head -c 200 "$work/w.always")"
cmp -s "$work/w.never" "$work/w.diff" || fail "--color=never is not the plain diff"
before=$(cd "$work/w" && find . -type f -exec md5sum {} + | sort)
for drive in Q R S T; do
  [ -e "${WINEPREFIX:-$HOME/.wine}/dosdevices/$(printf %s "$drive" | tr A-Z a-z):" ] || break
done
msg=$("$wine" "$win" -q "$drive:\\*.txt" a b 2>&1 >/dev/null)
rc=$?
[ "$rc" = 1 ] || fail "$drive: gave status $rc"
case $msg in
  "Could not change to drive $drive: ("*")"*) ;;
  *) fail "$drive: said: $msg" ;;
esac
after=$(cd "$work/w" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "a missing drive changed files"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the Windows build matches the POSIX build"
