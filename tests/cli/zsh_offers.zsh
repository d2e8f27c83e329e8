# Prints what zsh offers for a command line, one a line: zsh completes only in
# an interactive shell, so one runs on a pseudo-terminal, with compadd wrapped
# to write down what it is given before it adds it.
# Usage: zsh -f zsh_offers.zsh COMPLETION_FOLDER 'command line'
zmodload zsh/zpty
found=$(mktemp)
zpty shell zsh -f -i
zpty -w shell "PS1='ready> '; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "compadd() { local -a found; builtin compadd -O found \"\$@\"; print -rl -- \$found >>${(q)found}; builtin compadd \"\$@\"; }"
# The quotes keep the marker out of the echo of the typed line. Keys typed before the line editor
# shows its prompt may be thrown away, so the prompt is waited for too.
zpty -w shell "echo RE''ADY"
zpty -r shell ready '*READY*ready> '
zpty -w -n shell "$2"$'\t'
# Ctrl-U drops the line; the marker then says that the completion has run.
zpty -w -n shell $'\C-u'
zpty -w shell "echo DO''NE"
zpty -r shell done '*DONE*'
zpty -d shell
grep -v '^$' $found | sort -u
rm -f $found
