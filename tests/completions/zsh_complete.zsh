# zsh -f zsh_complete.zsh DIR LINE...
# Types each LINE and a Tab into an interactive zsh that completes with
# the completion functions in DIR, and prints the line the completion
# made of it, one for each.
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty shell zsh -f -i
zpty -w shell "PS1='' PS2='' RPS1=''; unsetopt beep; fpath=($dir \$fpath); autoload -Uz compinit; compinit -u -D"
# Ctrl-X shows the line between marks that the echo of this definition
# does not hold, and empties it for the next.
zpty -w shell 'mark=DO; show() { print -r -- "${mark}NE:$BUFFER:END"; BUFFER=; }; zle -N show; bindkey "^X" show'
for line in "$@"; do
  zpty -n -w shell "$line"$'\t\x18'
  zpty -r -m shell got '*DONE:*:END*' || { print -r -- "no line came back for: $line"; exit 1 }
  got=${got#*DONE:}
  print -r -- "${got%%:END*}"
done
zpty -d shell
