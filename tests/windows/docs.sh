#!/usr/bin/env bash
# Runs the commands that README.md and the manual's Windows text show for
# cmd.exe and PowerShell, each exactly as they show it, in cmd.exe under
# wine on a small tree, and checks what each leaves. PowerShell does not
# run under wine: a line shown for it runs in cmd.exe, which gives the
# program the same arguments. Drive D: is a directory of the run's own,
# mapped for the run where the prefix has no D: yet; drive C:'s current
# directory is set by a cd without /d, as cmd.exe keeps one for each drive.
#   docs.sh KELVREP_EXE [WINE]
set -u
win=$(realpath "$1")
wine=${2:-wine}
export WINEDEBUG=-all
prefix=${WINEPREFIX:-$HOME/.wine}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvrep-docs-XXXXXX")
cdir=$(mktemp -d "$prefix/drive_c/kelvrep-docs-XXXXXX")
cname='C:\'$(basename "$cdir")
drive_d=
cleanup() {
  [ -n "$drive_d" ] && rm -f "$drive_d"
  rm -rf "$work" "$cdir"
}
trap cleanup EXIT
mkdir "$work/bin" "$work/d"
cp "$win" "$work/bin/kelvrep.exe"
if [ ! -e "$prefix/dosdevices/d:" ] && [ ! -L "$prefix/dosdevices/d:" ]; then
  drive_d="$prefix/dosdevices/d:"
  ln -s "$work/d" "$drive_d"
fi
failures=0
last=

fail() {
  echo "FAILED: $last: $*"
  failures=$((failures + 1))
}

# The Windows name of a POSIX path, on wine's drive Z:.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

# An empty tree in $work/t, and no standard input.
fresh() {
  rm -rf "$work/t" "$work/d"/* "$cdir"/*
  mkdir "$work/t"
  : >"$work/in"
}

# run_in_cmd [SETUP] <<'COMMAND': runs the command of the here-document in
# cmd.exe in $work/t, after the cmd.exe line SETUP, with standard input
# from $work/in; its output in $work/out and $work/err.
run_in_cmd() {
  last=$(cat)
  {
    printf '@echo off\r\n'
    [ -z "${1:-}" ] || printf '%s\r\n' "$1"
    printf '%s\r\n' "$last"
  } >"$work/run.bat"
  (cd "$work/t" && WINEPATH="$(winpath "$work/bin")" "$wine" cmd /c "$(winpath "$work/run.bat")" \
    <"$work/in" >"$work/out" 2>"$work/err")
}

# expect FILE CONTENT: the file holds the bytes of the printf format CONTENT.
expect() {
  printf "$2" >"$work/expected"
  cmp -s "$work/expected" "$1" || fail "${1#"$work"/} holds: $(od -c "$1" 2>&1 | head -n 4)"
}

# Nothing went to standard error.
quiet_err() {
  [ ! -s "$work/err" ] || fail "it said: $(cat "$work/err")"
}

# CR LF to LF, in PowerShell and in cmd.exe.
for n in 1 2; do
  fresh
  mkdir "$work/t/docs"
  printf 'one\r\ntwo\r\n' >"$work/t/docs/a.md"
  printf 'one\r\n' >"$work/t/docs/b.txt"
  if [ "$n" = 1 ]; then
    run_in_cmd <<'COMMAND'
kelvrep docs\*.md "x'0d0a'" "x'0a'"
COMMAND
  else
    run_in_cmd <<'COMMAND'
kelvrep docs\*.md x'0d0a' x'0a'
COMMAND
  fi
  quiet_err
  expect "$work/t/docs/a.md" 'one\ntwo\n'
  expect "$work/t/docs/b.txt" 'one\r\n'
done

if [ -n "$drive_d" ]; then
  fresh
  mkdir -p "$work/d/docs/sub"
  printf 'colour\n' >"$work/d/docs/a.md"
  printf 'colour\n' >"$work/d/docs/sub/b.md"
  printf 'colour\n' >"$work/t/a.md"
  run_in_cmd <<'COMMAND'
kelvrep D:\docs\*.md colour color
COMMAND
  quiet_err
  expect "$work/d/docs/a.md" 'color\n'
  expect "$work/d/docs/sub/b.md" 'colour\n'
  expect "$work/t/a.md" 'colour\n'

  fresh
  mkdir -p "$work/d/docs/sub"
  printf 'one\r\n' >"$work/d/docs/a.txt"
  printf '\r\n\r\n' >"$work/d/docs/sub/b.txt"
  printf 'one\r\n' >"$work/d/docs/c.md"
  run_in_cmd <<'COMMAND'
kelvrep -s D:\docs\*.txt "x'0d0a'" "x'0a'"
COMMAND
  quiet_err
  expect "$work/d/docs/a.txt" 'one\n'
  expect "$work/d/docs/sub/b.txt" '\n\n'
  expect "$work/d/docs/c.md" 'one\r\n'

  fresh
  mkdir -p "$work/d/docs/sub" "$work/d/docs/node_modules"
  printf 'one\r\n' >"$work/d/docs/a.txt"
  printf 'one\r\n' >"$work/d/docs/sub/b.md"
  printf 'one\r\n' >"$work/d/docs/c.bat"
  printf 'one\r\n' >"$work/d/docs/d.ini"
  printf 'one\r\n' >"$work/d/docs/node_modules/e.txt"
  run_in_cmd <<'COMMAND'
kelvrep -s D:\docs\*.txt --include=*.md --include=*.bat --exclude-dir=node_modules "x'0d0a'" "x'0a'"
COMMAND
  quiet_err
  expect "$work/d/docs/a.txt" 'one\n'
  expect "$work/d/docs/sub/b.md" 'one\n'
  expect "$work/d/docs/c.bat" 'one\n'
  expect "$work/d/docs/d.ini" 'one\r\n'
  expect "$work/d/docs/node_modules/e.txt" 'one\r\n'
else
  echo "skipped the commands on drive D:, which $prefix has already"
fi

# The current directory of drive C, and beside it: cmd.exe's cd without /d
# sets it and leaves the current drive Z:.
fresh
mkdir -p "$cdir/cur" "$cdir/x/sub"
printf 'colour\n' >"$cdir/cur/a.txt"
printf 'colour\n' >"$work/t/a.txt"
run_in_cmd "cd $cname\\cur" <<'COMMAND'
kelvrep C:*.txt colour color
COMMAND
quiet_err
expect "$cdir/cur/a.txt" 'color\n'
expect "$work/t/a.txt" 'colour\n'

fresh
mkdir -p "$cdir/cur" "$cdir/x/sub"
printf 'old_name\n' >"$cdir/cur/c.c"
printf 'old_name\n' >"$cdir/x/a.c"
printf 'old_name\n' >"$cdir/x/sub/b.c"
run_in_cmd "cd $cname\\cur" <<'COMMAND'
kelvrep -s C:..\x\*.c old_name new_name
COMMAND
quiet_err
expect "$cdir/cur/c.c" 'old_name\n'
expect "$cdir/x/a.c" 'new_name\n'
expect "$cdir/x/sub/b.c" 'new_name\n'

fresh
printf '\000\336\255\276\357\001' >"$work/t/firmware.bin"
run_in_cmd <<'COMMAND'
kelvrep firmware.bin "x'DEADBEEF'" "x'CAFEBABE'"
COMMAND
quiet_err
expect "$work/t/firmware.bin" '\000\312\376\272\276\001'

fresh
mkdir -p "$work/t/src/sub"
printf 'old_name\n' >"$work/t/src/a.c"
printf 'old_name\n' >"$work/t/src/sub/b.c"
run_in_cmd <<'COMMAND'
kelvrep -q src\*.c old_name new_name
COMMAND
quiet_err
[ ! -s "$work/out" ] || fail "-q wrote: $(cat "$work/out")"
expect "$work/t/src/a.c" 'new_name\n'
expect "$work/t/src/sub/b.c" 'old_name\n'

fresh
mkdir "$work/t/sub"
printf 'buf_len = buf_len_max;\n' >"$work/t/a.c"
printf '(buf_len)\n' >"$work/t/sub/b.c"
run_in_cmd <<'COMMAND'
kelvrep -s --word *.c buf_len buffer_length
COMMAND
quiet_err
expect "$work/t/a.c" 'buffer_length = buf_len_max;\n'
expect "$work/t/sub/b.c" '(buffer_length)\n'

fresh
mkdir "$work/t/sub"
printf 'teh Teh TEH tEh tehx\n' >"$work/t/a.txt"
printf 'Teh end\n' >"$work/t/sub/b.txt"
run_in_cmd <<'COMMAND'
kelvrep -s --word --ignore-case --keep-case *.txt teh the
COMMAND
quiet_err
expect "$work/t/a.txt" 'the The THE the tehx\n'
expect "$work/t/sub/b.txt" 'The end\n'

fresh
printf 'a\000b\000\000c' >"$work/t/dump.bin"
run_in_cmd <<'COMMAND'
kelvrep -p "x'00'" "x''" < dump.bin > clean.bin
COMMAND
quiet_err
expect "$work/t/clean.bin" 'abc'
expect "$work/t/dump.bin" 'a\000b\000\000c'

# The manual's backup of a run, and its list: the names the undo takes.
fresh
mkdir "$work/t/sub"
printf 'colour\n' >"$work/t/a.txt"
printf 'colours\n' >"$work/t/sub/b.txt"
printf 'nothing\n' >"$work/t/c.txt"
run_in_cmd <<'COMMAND'
kelvrep --backup=simple --suffix=.orig --list -s *.txt colour color > changed.lst
COMMAND
quiet_err
expect "$work/t/changed.lst" 'sub\\b.txt\r\na.txt\r\n'
expect "$work/t/a.txt" 'color\n'
expect "$work/t/a.txt.orig" 'colour\n'
expect "$work/t/sub/b.txt" 'colors\n'
expect "$work/t/sub/b.txt.orig" 'colours\n'
[ ! -e "$work/t/c.txt.orig" ] || fail "a file without a change got a backup"

fresh
printf 'a -old- b' >"$work/in"
run_in_cmd <<'COMMAND'
kelvrep -p -- -old- -new-
COMMAND
quiet_err
expect "$work/out" 'a -new- b'

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "every documented Windows command did what the documents say"
