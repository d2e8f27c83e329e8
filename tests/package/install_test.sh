#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and what it depends on,
# installs it on this machine, runs what it installed, and removes it again,
# also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

fail() { echo "install_test: $*" >&2; exit 1; }

bash scripts/package.sh
cli_debs=(dist/quorvane-cli_*_amd64.deb)
window_debs=(dist/quorvane_*_amd64.deb)
[[ ${#cli_debs[@]} -eq 1 && -f ${cli_debs[0]} ]] || fail "expected one dist/quorvane-cli_<version>_amd64.deb: ${cli_debs[*]}"
[[ ${#window_debs[@]} -eq 1 && -f ${window_debs[0]} ]] || fail "expected one dist/quorvane_<version>_amd64.deb: ${window_debs[*]}"
cli_deb=${cli_debs[0]}
window_deb=${window_debs[0]}
echo "packages: $cli_deb, $(stat -c %s "$cli_deb") bytes; $window_deb, $(stat -c %s "$window_deb") bytes"

has_files() {
  local deb=$1 contents path
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  for path in "$@"; do grep -qxF "$path" <<<"$contents" || fail "$path is not in $deb"; done
}
has_files "$cli_deb" ./usr/bin/quorvane-cli ./usr/share/man/man1/quorvane-cli.1.gz \
  ./usr/share/bash-completion/completions/quorvane-cli ./usr/share/zsh/vendor-completions/_quorvane-cli \
  ./usr/share/fish/vendor_completions.d/quorvane-cli.fish ./usr/share/doc/quorvane-cli/copyright \
  ./usr/share/doc/quorvane-cli/changelog.gz
has_files "$window_deb" ./usr/bin/quorvane ./usr/share/applications/quorvane.desktop \
  ./usr/share/icons/hicolor/48x48/apps/quorvane.png ./usr/share/icons/hicolor/256x256/apps/quorvane.png \
  ./usr/share/icons/hicolor/scalable/apps/quorvane.svg ./usr/share/man/man1/quorvane.1.gz \
  ./usr/share/doc/quorvane/copyright ./usr/share/doc/quorvane/changelog.gz
! dpkg-deb -c "$window_deb" | grep -q 'quorvane-cli$' || fail "the window's package holds the tool too"

# One package name a line, versions and alternatives' bars dropped.
depends_of() { dpkg-deb -f "$1" Depends | sed -E 's/ *\([^)]*\)//g; s/ *[,|] */\n/g'; }
cli_depends=$(depends_of "$cli_deb")
window_depends=$(depends_of "$window_deb")
echo "Depends of quorvane-cli: $(dpkg-deb -f "$cli_deb" Depends)"
echo "Depends of quorvane: $(dpkg-deb -f "$window_deb" Depends)"
for runtime in libstdc++6 libc6; do
  grep -qxF "$runtime" <<<"$cli_depends" || fail "quorvane-cli's Depends lacks $runtime"
done
! grep -q 'qt' <<<"$cli_depends" || fail "quorvane-cli depends on Qt"
for runtime in quorvane-cli libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  grep -qxF "$runtime" <<<"$window_depends" || fail "quorvane's Depends lacks $runtime"
done
! grep -q -- '-dev$' <<<"$cli_depends$window_depends" || fail "a Depends names a -dev package"
# The multi-byte pages are decoded by the core's own tables: no ICU, whose package each Debian release names anew.
! grep -q '^libicu' <<<"$cli_depends"$'\n'"$window_depends" || fail "a Depends names ICU"

# What lintian says is shown, informational tags included; an error or a warning fails the test.
lintian_output=$(lintian --display-info --tag-display-limit 0 "$cli_deb" "$window_deb" 2>&1 || true)
echo "lintian:"
echo "${lintian_output:-  (nothing)}"
! grep -q '^[EW]: ' <<<"$lintian_output" || fail "lintian reports errors or warnings"

scratch=$(mktemp -d)
cleanup() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quorvane quorvane-cli >/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The tool alone, as a CI job takes it: nothing of Qt comes with it.
# apt warns when its sandbox user cannot read the file, and installs it all the same.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$cli_deb" >/dev/null
! dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed || fail "installing quorvane-cli brought the window"
version=$(dpkg-deb -f "$cli_deb" Version)
[[ $(/usr/bin/quorvane-cli --version) == *"$version"* ]] || fail "quorvane-cli --version does not say $version"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$window_deb" >/dev/null
[[ $(QT_QPA_PLATFORM=offscreen /usr/bin/quorvane --version) == "quorvane $version" ]] ||
  fail "quorvane --version does not say $version"

desktop-file-validate /usr/share/applications/quorvane.desktop
for program in quorvane-cli quorvane; do
  man_page=$(man -w "$program")
  [[ $man_page == "/usr/share/man/man1/$program.1.gz" ]] || fail "man finds $man_page"
  # Any warning of groff's fails the page, not only errors.
  warnings=$(man --warnings -l "$man_page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "the man page of $program has warnings: $warnings"
done

complete_words() {
  # shellcheck source=/dev/null
  source /usr/share/bash-completion/completions/quorvane-cli
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quorvane_cli quorvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}
[[ $(complete_words quorvane-cli --ch) == --check ]] || fail "no --check for quorvane-cli --ch<TAB>"
offered=$(complete_words quorvane-cli --from windows-125)
grep -qx windows-1251 <<<"$offered" || fail "--from windows-125<TAB> offers: $offered"
offered=$(complete_words quorvane-cli --from 'windows-125!')
grep -qx 'windows-1251!' <<<"$offered" || fail "--from windows-125!<TAB> offers: $offered"
[[ $(complete_words quorvane-cli -f au) == auto ]] || fail "no auto for -f au<TAB>"
touch "$scratch/plugin.sma"
[[ $(complete_words quorvane-cli "$scratch/plu") == "$scratch/plugin.sma" ]] || fail "no file name for a path"
# zsh and fish find the installed files themselves (tests/cli/completion_test.sh runs them further).
zsh -fc 'print -rl -- $fpath' | grep -qx /usr/share/zsh/vendor-completions || fail "zsh does not look in vendor-completions"
[[ $(HOME=$scratch fish -c "complete -C 'quorvane-cli --fr'" | cut -f1) == --from ]] || fail "fish does not complete --fr"

pre-commit validate-manifest .pre-commit-hooks.yaml
# The hook as a plugin's repository runs it, on the installed program; only a
# program that has --check can pass it.
# The help is read whole first: grep -q stops reading at its match, and under pipefail the
# program's next write into the closed pipe would fail the condition.
if [[ $(/usr/bin/quorvane-cli --help) == *--check* ]]; then
  plugin=$scratch/plugin
  git init -q "$plugin"
  printf 'public plugin_init()\n{\n}\n' >"$plugin/lf.sma"
  printf '\xef\xbb\xbfpublic plugin_init()\r\n{\r\n}\r\n' >"$plugin/in_form.sma"
  printf 'not a script\n' >"$plugin/notes.txt"
  printf 'public Menu()\n{\n}\n' >"$plugin/Menu.Inc"
  printf '\xef\xbb\xbfpublic plugin_init()\r\n{\r\n}\r\n' >"$plugin/PLUGIN.SMA"
  git -C "$plugin" add .
  hook() { (cd "$plugin" && PRE_COMMIT_HOME=$scratch/pre-commit pre-commit try-repo "$root" "$@"); }
  ! hook quorvane-check --files lf.sma in_form.sma >"$scratch/hook.log" || fail "the hook passes a script with LF line breaks"
  grep -q lf.sma "$scratch/hook.log" || fail "the hook does not name lf.sma: $(cat "$scratch/hook.log")"
  hook quorvane-check --files in_form.sma notes.txt >/dev/null || fail "the hook fails a script in form, or looks at a .txt"
  # Extensions in any case: Windows users name their files so.
  ! hook quorvane-check --files Menu.Inc PLUGIN.SMA >"$scratch/hook.log" || fail "the hook passes Menu.Inc with LF"
  grep -q Menu.Inc "$scratch/hook.log" || fail "the hook does not name Menu.Inc: $(cat "$scratch/hook.log")"
  # The fixer fails once, having fixed the files, as fixers do; then it passes.
  before_notes=$(md5sum <"$plugin/notes.txt")
  ! hook quorvane-fix --all-files >"$scratch/fix.log" || fail "the fixer passes while it changes files"
  for script in lf.sma Menu.Inc; do
    [[ $(head -c 3 "$plugin/$script" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "the fixer left $script alone"
  done
  [[ $(md5sum <"$plugin/notes.txt") == "$before_notes" ]] || fail "the fixer touched notes.txt"
  hook quorvane-fix --all-files >"$scratch/fix.log" || fail "the fixer fails on files in form: $(cat "$scratch/fix.log")"
  hook quorvane-check --all-files >/dev/null || fail "the check fails after the fixer"
else
  echo "install_test: this quorvane-cli has no --check; the hook is not run"
fi

echo "install_test: all checks passed"
