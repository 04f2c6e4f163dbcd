#!/usr/bin/env bash
# Ctrl-C in a console (a tmux pane, which wine gives its console): the run
# ends, no temporary file is left and every file is whole, old or new.
#   interrupt.sh KELVREP_EXE [WINE]
# Exit status 77: the run ended before it could be interrupted.
set -u
win=$(realpath "$1")
wine=${2:-wine}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvrep-interrupt-XXXXXX")
session=kelvrep-interrupt-$$
trap 'tmux kill-session -t "$session" 2>/dev/null; rm -rf "$work"' EXIT

for i in 1 2 3 4; do head -c 200000000 /dev/zero | tr '\0' a >"$work/f$i.txt"; done
tmux new-session -d -s "$session" -x 120 -y 40 \
  "cd '$work' && WINEPREFIX='${WINEPREFIX:-}' WINEDEBUG=-all '$wine' '$win' '*.txt' a b; echo \$? > status; sleep 60"
temps() { ls -A "$work" | grep -E '^~kelvrep|\.CTN$'; }
# Waited for as long as a loaded machine may take to start wine: the run
# is polled for its first temporary file, or for its end.
for _ in $(seq 1 900); do
  [ -n "$(temps)" ] && break
  [ -s "$work/status" ] && break
  sleep 0.1
done
if [ -z "$(temps)" ]; then
  if [ "$(cat "$work/status" 2>/dev/null)" = 0 ]; then
    echo "the run ended before Ctrl-C could reach it"
    exit 77
  fi
  echo "no temporary file appeared; the pane shows:"
  tmux capture-pane -p -t "$session" 2>/dev/null
  exit 1
fi
tmux send-keys -t "$session" C-c
for _ in $(seq 1 300); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
[ -s "$work/status" ] || { echo "the run did not end"; exit 1; }
status=$(cat "$work/status")
if [ "$status" = 0 ]; then
  echo "the run ended before Ctrl-C reached it"
  exit 77
fi
failures=0
left=$(temps)
[ -z "$left" ] || { echo "left behind: $left"; failures=1; }
for i in 1 2 3 4; do
  f="$work/f$i.txt"
  [ "$(stat -c %s "$f")" = 200000000 ] || { echo "f$i.txt has the wrong size"; failures=1; continue; }
  [ "$(tr -d a <"$f" | head -c 1 | wc -c)" = 0 ] || [ "$(tr -d b <"$f" | head -c 1 | wc -c)" = 0 ] ||
    { echo "f$i.txt is neither whole old nor whole new"; failures=1; }
done
[ "$failures" = 0 ] && echo "Ctrl-C (status $status): no temporary file left, every file whole"
exit "$failures"
