#!/usr/bin/env bash
# The completions of bash, zsh and fish, asked as a user's shell asks them:
# options, the encodings of --from (from the program itself) with auto and
# the ENC! form, file names for paths and -o, nothing for other values. The
# names they hold are held to the option table by option_table_test; here
# they run. PowerShell is no Debian package, so its completion is not run.
# Usage: completion_test.sh QUORVANE_CLI PACKAGING_FOLDER
set -euo pipefail
here=$(dirname "$(realpath "$0")")
cli=$(realpath "$1")
packaging=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The shells call the program by its name, as a user types it.
mkdir -p "$work/bin" "$work/zsh" "$work/here/plugins"
ln -s "$cli" "$work/bin/quorvane-cli"
export PATH=$work/bin:$PATH
cp "$packaging/quorvane-cli.zsh-completion" "$work/zsh/_quorvane-cli"
touch "$work/here/plugin.sma"

bash -n "$packaging/quorvane-cli.bash-completion" || fail "bash -n"
zsh -n "$packaging/quorvane-cli.zsh-completion" || fail "zsh -n"
fish --no-execute "$packaging/quorvane-cli.fish" || fail "fish --no-execute"

# Each prints what its shell offers for a command line, one a line.
bash_offers() {
  # shellcheck source=/dev/null
  source "$packaging/quorvane-cli.bash-completion"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorvane_cli quorvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}
zsh_offers() {
  timeout 30 zsh -f "$here/zsh_offers.zsh" "$work/zsh" "$1" || echo "zsh did not finish: $1" >&2
}
fish_offers() {
  HOME=$work fish --no-config -c "source $(printf '%q' "$packaging/quorvane-cli.fish"); complete -C $(printf '%q' "$1")" |
    cut -f1
}

# A command line, and what must be offered: "=X" X alone, "+X" X among others, "-X" not X,
# "none" nothing.
cases=(
  'quorvane-cli --fr' '=--from'
  'quorvane-cli --no-i' '=--no-ignore'
  'quorvane-cli --excl' '=--exclude'
  'quorvane-cli --fol' '=--follow-symlinks'
  'quorvane-cli --from windows-125' '+windows-1251'
  'quorvane-cli --from windows-125!' '+windows-1251!'
  'quorvane-cli --from windows-125!' '-windows-1251'
  'quorvane-cli -f au' '=auto'
  'quorvane-cli --from KOI8-' '+KOI8-U'
  'quorvane-cli -o plu' '+plugin.sma'
  'quorvane-cli --output plu' '+plugin.sma'
  'quorvane-cli plu' '+plugin.sma'
  'quorvane-cli --exclude plu' 'none'
  'quorvane-cli -j plu' 'none'
  'quorvane-cli -e plu' 'none'
)
cd "$work/here"
for shell in bash zsh fish; do
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    line=${cases[i]} want=${cases[i + 1]}
    offered=$("${shell}_offers" "$line")
    case $want in
      =*) [[ $offered == "${want#=}" ]] ;;
      +*) grep -qxF -- "${want#+}" <<<"$offered" ;;
      -*) ! grep -qxF -- "${want#-}" <<<"$offered" ;;
      none) [[ -z $offered ]] ;;
    esac || fail "$shell: '$line' offers [$(tr '\n' ' ' <<<"$offered")], expected $want"
  done
done

[[ $failures -eq 0 ]] || exit 1
echo "completion_test: all checks passed"
