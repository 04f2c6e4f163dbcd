#!/bin/sh
# Renders the manual page as KELVREP.DOC is made and checks that the
# backslashes and drive letters of its paths come out as written: groff
# reads a bare backslash as an escape, so "D:\docs" written plainly comes
# out as "D:ocs".
#   check_rendered.sh GROFF MANUAL [GROFF-OPTION...]
# With -rwindows=1 the Windows text is checked as well.
set -u
groff=$1
manual=$2
shift 2
windows=0
for option in "$@"; do
  [ "$option" = -rwindows=1 ] && windows=1
done

# Words hyphenated at a line end are joined again and every run of blanks
# and line ends becomes one blank, so a path split over two lines is found.
text=$("$groff" -man -Tascii -P-cbou -ww "$@" "$manual" 2>&1 | sed -e ':a' -e '/[a-z]-$/{N;s/-\n *//;ba' -e '}' |
  tr -s ' \n' '  ')

status=0
expect() {
  case "$text" in
    *"$1"*) ;;
    *) echo "the rendered manual does not contain: $1"; status=1 ;;
  esac
}

# On every system.
expect '\n, \t, \\ for a backslash and \ooo (octal)'
if [ "$windows" = 1 ]; then
  expect 'docs\*.md, D:\docs\*.md or C:*.txt.'
  expect 'D:\docs\*.md in D:\docs,'
  expect 'C:..\x\*.c'
  expect 'Both \ and / separate a path; the report shows \, as in In Directory: C:\docs\sub.'
  expect 'kelvrep -s D:\docs\*.txt'
  expect 'kelvrep -q src\*.c old_name new_name'
else
  expect 'A \ in the directory part is taken as /.'
  expect 'D:\docs\*.md in D:\docs,'
  expect 'C:..\x\*.c'
  expect 'C:\*.TXT, is refused'
  expect 'such as C:\*.TXT; only kelvrep.exe'
  expect 'Both \ and / separate a path; the report shows \.'
fi

# A drive letter followed by a letter is what a lost backslash leaves.
lost=$(printf '%s\n' "$text" | grep -oE '(^| )[A-Z]:[a-z][^ ]*' || true)
if [ -n "$lost" ]; then
  echo "a backslash after a drive letter was taken as an escape: $lost"
  status=1
fi
exit "$status"
