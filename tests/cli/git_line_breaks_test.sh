#!/usr/bin/env bash
# A script committed in form, cloned again on Linux: with "* text=auto" git
# checks it out with LF, the check fails and says that git did it; with
# "*.sma text eol=crlf" the clone passes.
# Usage: git_line_breaks_test.sh QUORVANE_CLI
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
git_quiet() { git -c user.name=test -c user.email=test@example.org -c init.defaultBranch=main "$@" -q; }

check_clone() {
  local attributes=$1 clone=$work/clone-$2
  local origin=$work/origin-$2
  git_quiet init "$origin"
  printf '%s\n' "$attributes" >"$origin/.gitattributes"
  printf '\xEF\xBB\xBFpublic plugin_init()\r\n{\r\n}\r\n' >"$origin/plugin.sma"
  git -C "$origin" add . 2>/dev/null
  git_quiet -C "$origin" commit -m "a script in form"
  git -c core.autocrlf=false clone -q "$origin" "$clone"
  status=0
  (cd "$clone" && "$cli" --check plugin.sma) >"$work/out" 2>"$work/err" || status=$?
}

check_clone '* text=auto' auto
[[ $status == 1 ]] || fail "text=auto: exit status $status, expected 1; $(cat "$work/err")"
grep -q 'not in form: LF line breaks' "$work/out" || fail "text=auto: no LF finding: $(cat "$work/out")"
grep -q '^plugin.sma: hint: git checks this file out with LF line breaks' "$work/err" ||
  fail "text=auto: no hint: $(cat "$work/err")"

check_clone $'* text=auto\n*.sma text eol=crlf' crlf
[[ $status == 0 ]] || fail "eol=crlf: exit status $status: $(cat "$work/out" "$work/err")"

# LF committed as it is, with no attribute: the author's fault, not git's, so no hint.
git_quiet init "$work/plain"
printf 'public plugin_init()\n' >"$work/plain/plugin.sma"
status=0
(cd "$work/plain" && "$cli" --check plugin.sma) >"$work/out" 2>"$work/err" || status=$?
[[ $status == 1 ]] || fail "no attributes: exit status $status"
! grep -q 'hint:' "$work/err" || fail "no attributes: a hint: $(cat "$work/err")"

echo "git_line_breaks_test: all checks passed"
