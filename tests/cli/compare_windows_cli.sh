#!/usr/bin/env bash
# Runs the Linux quorvane-cli and the Windows one (under Wine) on the same
# inputs in the same folder, one after the other, and compares what they do:
# written files, standard output and exit status byte for byte; messages
# byte for byte once the path form (/tmp/x against Z:\tmp\x) is made the same
# and the system's own text is set aside. The system texts are listed.
# Usage: tests/cli/compare_windows_cli.sh LINUX_CLI WINDOWS_CLI_EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_cli=$(realpath "$1")
windows_cli=$(realpath "$2")
fixtures=$root/tests/fixtures
wine_run=$root/scripts/wine-run.sh

work=$(mktemp -d /tmp/quorvane-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
folder=$work/files
differences=0
# What a run gets on standard input: nothing, unless a case gives a file.
stdin=/dev/null

# The inputs: every fixture (good files, a Windows-1251 one, a UTF-16 one, a
# script in each legacy encoding), one of them under a Cyrillic, CJK and emoji
# name.
fresh_inputs() {
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$fixtures"/*.sma "$fixtures"/encodings/*.sma "$folder"/
  cp "$fixtures/mixed_breaks.sma" "$folder/Плагин 插件 😀.sma"
}

# One run of one tool, as files: status, out, err, and the folder afterwards.
run_one() {
  local side=$1
  shift
  local record=$work/$side
  mkdir -p "$record"
  local status=0
  if [[ $side == linux ]]; then
    (cd "$folder" && "$linux_cli" "$@") <"$stdin" >"$record/out" 2>"$record/err" || status=$?
  else
    (cd "$folder" && "$wine_run" "$windows_cli" "$@") <"$stdin" >"$record/out" 2>"$record/err" || status=$?
  fi
  echo "$status" >"$record/status"
  rm -rf "$record/files"
  cp -r "$folder" "$record/files"
}

# Messages with the Windows path form made the Linux one, and the system's
# text after a file name set aside (it goes to a list of its own).
comparable_messages() {
  sed -E -e 's#([A-Z]):\\#/#g' -e ':a; s#("[^"]*)\\#\1/#; ta' \
    -e 's#^(.*: error: Cannot (open|create) file "[^"]*"\. ).*#\1<system text>#' "$1"
}
system_texts() {
  sed -nE 's#^.*: error: Cannot (open|create) file "[^"]*"\. (.*)#\2#p' "$1"
}

compare() {
  local name=$1
  shift
  fresh_inputs
  run_one linux "$@"
  fresh_inputs
  run_one windows "$@"
  judge "$name"
}

# A wildcard as each system's user types it: the Linux tool gets the shell's
# expansion (or the pattern itself when nothing matches), the Windows tool the
# pattern, which it expands itself. The other arguments go to both. The shell's
# order is the locale's; the expansion is put in the order Windows gives
# (letters compared in upper case), so that the reports can agree.
compare_wildcard() {
  local name=$1 pattern=$2
  shift 2
  fresh_inputs
  local expanded
  mapfile -t expanded < <(cd "$folder" && { compgen -G "$pattern" || true; } | LC_ALL=C sort -f)
  ((${#expanded[@]} > 0)) || expanded=("$pattern")
  run_one linux "${expanded[@]}" "$@"
  fresh_inputs
  run_one windows "$pattern" "$@"
  judge "$name"
}

judge() {
  local name=$1
  local verdict=identical
  if ! cmp -s "$work/linux/status" "$work/windows/status"; then
    verdict="DIFFERENT exit status: $(cat "$work/linux/status") against $(cat "$work/windows/status")"
  elif ! cmp -s "$work/linux/out" "$work/windows/out"; then
    verdict="DIFFERENT standard output"
  elif ! diff -r "$work/linux/files" "$work/windows/files" >/dev/null; then
    verdict="DIFFERENT files: $(diff -rq "$work/linux/files" "$work/windows/files" | tr '\n' ' ' || true)"
  elif ! diff <(comparable_messages "$work/linux/err") <(comparable_messages "$work/windows/err") >/dev/null; then
    verdict="DIFFERENT messages"
    diff <(comparable_messages "$work/linux/err") <(comparable_messages "$work/windows/err") | sed 's/^/    /' || true
  elif ! cmp -s "$work/linux/err" "$work/windows/err"; then
    verdict="identical apart from the path form and the system's texts"
  fi
  [[ $verdict == DIFFERENT* ]] && differences=$((differences + 1))
  printf '%-44s %s\n' "$name" "$verdict"
  paste -d '|' <(system_texts "$work/linux/err") <(system_texts "$work/windows/err") |
    awk -F'|' '$1 != $2 { printf "    system text: Linux \"%s\", Windows \"%s\"\n", $1, $2 }'
}

compare "good files, -o" lf_only.sma -o out.sma
compare "good files in place" lf_only.sma mixed_breaks.sma already_recoded.sma
compare "non-ASCII names, -o" "Плагин 插件 😀.sma" -o "выход 出力 😀.sma"
compare "Windows-1251 file" cp1251.sma
compare "UTF-16 file" utf16le.sma -o out.sma
compare "missing file" missing.sma lf_only.sma
compare "missing non-ASCII name" "нет 😀.sma"
compare "all at once, in place" lf_only.sma cp1251.sma missing.sma utf16le.sma "Плагин 插件 😀.sma"
compare "absolute names" "$work/files/mixed_breaks.sma" -o "$work/files/absolute.sma"
compare "output into a folder" lf_only.sma -o .
# Each legacy encoding, the multi-byte ones from ICU on Linux and from the
# system on Windows.
for script in "$fixtures"/encodings/*.sma; do
  name=$(basename "$script" .sma)
  encoding=$name
  case $name in
  utf-16le-mark) encoding=UTF-16LE ;;
  utf-16be-mark) encoding=UTF-16BE ;;
  mixed-utf8-windows-1252) encoding=UTF-8+windows-1252 ;;
  double-encoded-windows-1251) encoding="UTF-8(windows-1251)" ;;
  windows-1251-undefined-byte) encoding=windows-1251 ;;
  symbols-only) encoding=windows-1252 ;;
  esac
  compare "--from $encoding $name.sma" --from "$encoding" "$name.sma" -o out.sma
done
compare "--from auto, every script in place" --from auto $(cd "$fixtures" && ls *.sma) \
  $(cd "$fixtures/encodings" && ls *.sma)
compare "refusals with hints" cp1251.sma windows-1251.sma gb18030.sma Shift_JIS.sma symbols-only.sma \
  mixed-utf8-windows-1252.sma utf-16be-mark.sma
# What the tool reports, named file by file so that both print the same names.
compare "--check" --check lf_only.sma mixed_breaks.sma already_recoded.sma cp1251.sma missing.sma
# (A missing file is left out: its JSON message holds the full path and the system's text.)
compare "--check --json" --check --json lf_only.sma already_recoded.sma cp1251.sma
compare "--dry-run --from auto" --dry-run --from auto lf_only.sma utf16le.sma windows-1251.sma
compare "--verbose --json" -v --json lf_only.sma utf16le.sma "Плагин 插件 😀.sma"
compare_wildcard "wildcard, in place" '*1251*.sma'
compare_wildcard "wildcard, every script, --check" '*.sma' --check
compare_wildcard "wildcard matching nothing, beside a file" 'none*.sma' lf_only.sma
stdin=$fixtures/mixed_breaks.sma
compare "- (standard input)" -
compare "- -o" - -o out.sma
stdin=$fixtures/cp1251.sma
compare "- refused" -
stdin=/dev/null
compare "--list-encodings" --list-encodings
compare "--help" --help
compare "--version" --version
compare "usage error" --bogus

if ((differences > 0)); then
  echo "$differences case(s) differ" >&2
  exit 1
fi
