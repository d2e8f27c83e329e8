#!/usr/bin/env bash
# quorvane-cli's progress bar under a pseudo-terminal (script): it is drawn
# for a run of many files, taken off the line before any other text and at
# the end, drawn no more than about ten times a second, in colour only where
# colour is welcome; and it is never there when standard error is not a
# terminal, under --quiet or for a few small files.
# Usage: tests/cli/progress_test.sh CLI
set -euo pipefail

cli=$(realpath "${1:?usage: $0 CLI}")
command -v script >/dev/null || { echo "script (util-linux) is needed" >&2; exit 2; }
# In memory where that can be: the bar is under test, not the disk.
if [[ -w /dev/shm ]]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# COUNT scripts with LF breaks in folders of ten under $work/tree.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  (($1 > 0)) || return 0
  (cd "$work/tree" && mkdir -p $(seq -f 'd%g' 0 $((($1 - 1) / 10))))
  for ((i = 0; i < $1; i++)); do
    printf 'new a = %d\nnew b = 2\n' "$i" >"$work/tree/d$((i / 10))/f$i.sma"
  done
}

# What a terminal gets from COMMAND (run by bash, in $work), with TERM set.
on_terminal() {
  (cd "$work" && TERM=xterm script -qec "$1" /dev/null) </dev/null || true
}

# The bar's drawings in a transcript: pieces that begin after a CR and hold "N/M files".
drawings() {
  tr '\r' '\n' <<<"$1" | grep -cE '^[0-9]+/[0-9]+ files, ' || true
}

# What stays on the screen at the end: the last line, past its last CR.
last_visible_line() {
  printf '%s' "$1" | tr -d '\n' | awk -v RS='\r' 'NF { last = $0 } END { print last }'
}

make_tree 60
shown=$(on_terminal "'$cli' -j 2 tree")
[[ $(drawings "$shown") -ge 1 ]] || fail "no bar for 60 files: $(cat -v <<<"$shown")"
[[ $(last_visible_line "$shown") == "60 recoded, 0 already in form, 0 failed" ]] ||
  fail "the bar is not cleared before the summary: $(cat -v <<<"$shown")"
[[ "$shown" == *$'\e[32m'* ]] || fail "no colour on a terminal that takes it"

# Every line of a check starts on a cleared line: what comes before its last CR is blanks.
make_tree 60
checked=$(on_terminal "'$cli' --check -j 2 tree")
unclean=$(awk -v RS='\n' '/not in form/ {
    sub(/\r$/, ""); n = split($0, parts, "\r")
    if (n > 1 && parts[n - 1] !~ /^ *$/) bad++
  } END { print bad + 0 }' <<<"$checked")
[[ "$unclean" == 0 ]] || fail "$unclean lines printed over the bar: $(cat -v <<<"$checked")"
[[ $(grep -c 'not in form' <<<"$checked") == 60 ]] || fail "a check line is missing: $(cat -v <<<"$checked")"

for refusal in "NO_COLOR=1" "TERM=dumb"; do
  make_tree 60
  plain=$(on_terminal "env $refusal '$cli' -j 2 tree")
  [[ $(drawings "$plain") -ge 1 ]] || fail "no bar under $refusal"
  [[ "$plain" != *$'\e['* ]] || fail "escape sequences under $refusal: $(cat -v <<<"$plain")"
done
make_tree 60
plain=$(on_terminal "env NO_COLOR= '$cli' -j 2 tree")
[[ "$plain" == *$'\e[32m'* ]] || fail "an empty NO_COLOR refuses colour"

make_tree 60
piped=$(on_terminal "'$cli' -j 2 tree 2>err")
[[ $(drawings "$piped") == 0 && "$(cat "$work/err")" != *$'\r'* ]] || fail "a bar with standard error in a file"
[[ "$(cat "$work/err")" == "60 recoded, 0 already in form, 0 failed" ]] || fail "summary in the file: $(cat -v "$work/err")"

make_tree 60
quiet=$(on_terminal "'$cli' -q -j 2 tree")
[[ -z "$quiet" ]] || fail "output under --quiet: $(cat -v <<<"$quiet")"

make_tree 5
few=$(on_terminal "'$cli' -j 2 tree")
[[ $(drawings "$few") == 0 ]] || fail "a bar for five small files: $(cat -v <<<"$few")"

# One large file is a run worth a bar as well.
make_tree 0
head -c 20000000 /dev/zero | tr '\0' 'x' | fold -w 60 >"$work/tree/big.sma"
large=$(on_terminal "'$cli' tree")
[[ $(drawings "$large") -ge 1 ]] || fail "no bar for 20 MB: $(cat -v <<<"$large")"

# Drawn a few times a second at most, however many files are done meanwhile.
make_tree 3000
start=$(date +%s%N)
many=$(on_terminal "'$cli' -j 1 tree")
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
most=$((elapsed_ms / 100 + 2))
[[ $(drawings "$many") -le $most ]] || fail "$(drawings "$many") drawings in $elapsed_ms ms"
[[ $(last_visible_line "$many") == "3000 recoded, 0 already in form, 0 failed" ]] || fail "not cleared at the end"

if ((failures > 0)); then
  echo "$failures failures" >&2
  exit 1
fi
echo "progress bar: all checks passed"
