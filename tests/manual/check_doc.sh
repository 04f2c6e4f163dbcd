#!/bin/sh
# Checks the KELVREP.DOC a build made: for Windows, the manual's Windows
# text with CR LF at the end of every line; elsewhere, the POSIX text with
# plain LF.
#   check_doc.sh KELVREP.DOC windows|posix
set -u
doc=$1
system=$2
cr=$(printf '\r')
status=0
fail() {
  echo "$doc: $1"
  status=1
}
[ -s "$doc" ] || { echo "$doc is missing or empty"; exit 1; }
lines=$(wc -l <"$doc")
with_cr=$(grep -c "$cr\$" "$doc")
if [ "$system" = windows ]; then
  [ "$with_cr" -eq "$lines" ] || fail "$with_cr of $lines lines end with CR LF"
  grep -qF 'D:\docs\*.md' "$doc" || fail "no drive letters"
  grep -q 'dir /b \*\.txt' "$doc" || fail "no dir example"
  grep -q 'LICENSE\.txt' "$doc" || fail "no LICENSE.txt"
  ! grep -qiE 'flock|inode|SIGKILL|/usr/share' "$doc" || fail "POSIX wording: $(grep -iE 'flock|inode|SIGKILL|/usr/share' "$doc")"
else
  [ "$with_cr" -eq 0 ] || fail "$with_cr lines end with CR"
  grep -qF 'flock(2)' "$doc" || fail "no flock"
  grep -q '/usr/share/doc/kelvrep/copyright' "$doc" || fail "no copyright path"
  ! grep -q 'dir /b' "$doc" || fail "Windows wording"
fi
exit "$status"
