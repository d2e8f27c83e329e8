#!/usr/bin/env bash
# The Windows installers that scripts/windows.sh made. The 64-bit one runs
# under Wine, silently, in a fresh prefix whose user already has a PATH:
# afterwards the uninstall entry, PATH, Explorer's verbs, "Open with" and the
# Start menu shortcut are checked in the registry and the prefix, the verb's
# own command recodes two files, a second install (an upgrade) changes
# nothing more, and the uninstaller takes away everything it added and leaves
# the user's PATH byte for byte as it was. A PATH too long for the installer
# to read whole, or to add to, is left untouched. The 32-bit installer, which
# this machine cannot run, is checked for what it holds.
# Usage: tests/package/windows_installer_test.sh   (after scripts/windows.sh
# and a build of shell_verb_driver in build/windows-x64)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source tests/package/windows_files.sh
source tests/support/x_server.sh

cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/windows-x64/CMakeCache.txt; }
version=$(cache_value CMAKE_PROJECT_VERSION)
home_page=$(cache_value QUORVANE_HOME_PAGE)
verb_driver=$root/build/windows-x64/tests/win32/shell_verb_driver.exe

work=$(mktemp -d)
export QUORVANE_WINEPREFIX=$work/prefix
wine_run=$root/scripts/wine-run.sh
cleanup() {
  local status=$?
  "$wine_run" --stop
  x_server_stop
  ((status == 0)) || show_x_server_log
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "windows_installer_test: line $LINENO failed: $BASH_COMMAND" >&2' ERR

failures=0
fail() {
  echo "windows_installer_test: $*" >&2
  failures=$((failures + 1))
}

# reg_line KEY NAME: "TYPE DATA" of a value (NAME "" the default one), as
# reg prints it; empty when there is none.
# The registry and path queries are started again when Wine fails to start
# them (a failure without a byte of output): reg itself always says why it failed.
reg_line() {
  local which=(/v "$2") shown=$2
  [[ -n $2 ]] || which=(/ve) shown='(Default)'
  "$wine_run" --again-if-silent reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *${shown//[()]/.} \{4\}\(REG_[A-Z_]*\) \{4\}\(.*\)$/\1 \2/p"
}
# run_command_line LINE: a command line from the registry, run as Windows would split it.
run_command_line() {
  local words
  eval "words=($1)"
  "$wine_run" "${words[@]}"
}
key_exists() { "$wine_run" --again-if-silent reg query "$1" >/dev/null 2>&1; }
# A key with its subkeys as UTF-8 .reg text: reg's own output would lose the Cyrillic names.
key_export() {
  "$wine_run" --again-if-silent reg export "$1" "Z:${work//\//\\}\\export.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r'
}
unix_path() { "$wine_run" --again-if-silent winepath -u "$1" | tr -d '\r'; }
windows_path() { "$wine_run" --again-if-silent winepath -w "$1" | tr -d '\r'; }

expect_value() {
  local actual
  actual=$(reg_line "$1" "$2")
  [[ $actual == "$3" ]] || fail "$1 $2 is '$actual', not '$3'"
}

set_user_path() {
  "$wine_run" --again-if-silent reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null
}

install() {
  "$wine_run" "$root/$installer" /S || fail "the installer failed ($*)"
}

# Runs the uninstall entry's quiet command; the uninstaller copies itself
# away and returns at once, and the copy removes the entry last.
uninstall() {
  local command
  command=$(reg_line "$uninstall_key" QuietUninstallString)
  command=${command#REG_SZ }
  [[ -n $command ]] || { fail "no QuietUninstallString to uninstall with"; return; }
  run_command_line "$command" || fail "the uninstaller failed"
  wait_limit=60 wait_for eval '! key_exists "$uninstall_key"' || fail "the uninstaller did not finish in 60 s"
}

installer=dist/quorvane-$version-setup-x64.exe
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'
verb_types='HKCU\Software\Classes\SystemFileAssociations'
application_key='HKCU\Software\Classes\Applications\quorvane.exe'
[[ -f $installer ]] || { echo "windows_installer_test: $installer is missing" >&2; exit 1; }

x_server_start "$work/xvfb.log"
"$wine_run" wineboot
# No window manager runs in this X server: Wine draws the frames itself.
"$wine_run" --again-if-silent reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null

start_time=$SECONDS
user_path='C:\tools;%USERPROFILE%\bin;;D:\Spaced Folder'
set_user_path "$user_path"
path_before=$(reg_line 'HKCU\Environment' Path)

echo "== install"
install first
location=$(reg_line "$uninstall_key" InstallLocation)
location=${location#REG_SZ }
[[ $location == *'\Programs\Quorvane' ]] || fail "installed in '$location', not the user's Programs folder"
folder=$(unix_path "$location")

expect_value "$uninstall_key" DisplayName "REG_SZ Quorvane"
expect_value "$uninstall_key" DisplayVersion "REG_SZ $version"
expect_value "$uninstall_key" Publisher "REG_SZ Talviro"
expect_value "$uninstall_key" DisplayIcon "REG_SZ $location\\quorvane.exe,0"
expect_value "$uninstall_key" URLInfoAbout "REG_SZ $home_page"
expect_value "$uninstall_key" UninstallString "REG_SZ \"$location\\uninstall.exe\" /CurrentUser"
expect_value "$uninstall_key" QuietUninstallString "REG_SZ \"$location\\uninstall.exe\" /CurrentUser /S"
expect_value "$uninstall_key" NoModify "REG_DWORD 0x1"
expect_value "$uninstall_key" NoRepair "REG_DWORD 0x1"
size_kb=$(($(reg_line "$uninstall_key" EstimatedSize | sed 's/^REG_DWORD //')))
installed_kb=$(($(du -sk --apparent-size "$folder" | cut -f1)))
((size_kb > 0 && size_kb >= installed_kb * 9 / 10 && size_kb <= installed_kb * 11 / 10)) ||
  fail "EstimatedSize is $size_kb KB, the folder holds $installed_kb KB"

expect_value 'HKCU\Environment' Path "REG_EXPAND_SZ $user_path;$location"

for type in .sma .inc; do
  shell="HKEY_CURRENT_USER${verb_types#HKCU}\\$type\\shell"
  expected="[$shell\\QuorvaneOpen]
@=\"Открыть в Quorvane\"
\"Icon\"=\"${location//\\/\\\\}\\\\quorvane.exe,0\"

[$shell\\QuorvaneOpen\\command]
@=\"\\\"${location//\\/\\\\}\\\\quorvane.exe\\\" \\\"%1\\\"\"

[$shell\\QuorvaneRecode]
@=\"Перекодировать в UTF-8\"
\"Icon\"=\"${location//\\/\\\\}\\\\quorvane-recode.exe,0\"
\"MultiSelectModel\"=\"Player\"

[$shell\\QuorvaneRecode\\command]
@=\"\\\"${location//\\/\\\\}\\\\quorvane-recode.exe\\\" \\\"%1\\\"\""
  exported=$(key_export "$verb_types\\$type\\shell" | sed -n '/^\[.*\\shell\\/,$p' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  [[ $exported == "$expected" ]] || fail "the verbs of $type are"$'\n'"$exported"$'\n'"instead of"$'\n'"$expected"
done
expect_value "$application_key\\shell\\open\\command" "" "REG_SZ \"$location\\quorvane.exe\" \"%1\""
key_exists "$application_key\\SupportedTypes" || fail "quorvane.exe names no supported types for Open with"

start_menu_dir=$("$wine_run" cmd /c 'echo %APPDATA%' | tr -d '\r')
shortcut=$(unix_path "$start_menu_dir\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvane.lnk")
[[ -f $shortcut ]] || fail "no Start menu shortcut at $shortcut"
for program in "${!windows_program_subsystem[@]}"; do
  [[ -f $folder/$program ]] || { fail "$program is not installed"; continue; }
  while IFS= read -r problem; do fail "installed $problem"; done < <(check_windows_program "$folder/$program" x64)
done
for text in "${windows_texts[@]}"; do
  [[ -f $folder/$text ]] || fail "$text is not installed"
done

echo "== the verb, as Explorer starts it for two selected files"
scripts=$work/scripts
mkdir -p "$scripts"
printf '// Привет\nnew line\n' >"$scripts/first one.sma"
printf '// Привет\r\nnew line\n' >"$scripts/second.inc"
verb=$(reg_line "$verb_types\\.sma\\shell\\QuorvaneRecode\\command" "")
verb=${verb#REG_SZ }
commands=()
for file in "first one.sma" second.inc; do commands+=("${verb//%1/$(windows_path "$scripts/$file")}"); done
box_status=0
box=$("$wine_run" "$verb_driver" Quorvane "${commands[@]}" | tr -d '\r') || box_status=$?
((box_status == 0)) || fail "the verb's message box: status $box_status (1 none, 3 more than one): $box"
for file in "first one.sma" second.inc; do
  [[ $box == *"$file: recoded"* ]] || fail "the box does not name $file as recoded: $box"
  [[ $(od -An -c "$scripts/$file" | tr -d ' \n') == '357273277//'* ]] || fail "$file was not recoded"
  ! grep -q $'[^\r]$' "$scripts/$file" || fail "$file has a line without CR LF"
done

echo "== install again, as an upgrade"
install again
expect_value 'HKCU\Environment' Path "REG_EXPAND_SZ $user_path;$location"
[[ -f $folder/quorvane.exe ]] || fail "the upgrade left no quorvane.exe"

echo "== uninstall"
uninstall
for key in "$uninstall_key" "$application_key" "$verb_types\\.sma" "$verb_types\\.inc"; do
  ! key_exists "$key" || fail "$key is left after uninstalling"
done
[[ ! -e $shortcut ]] || fail "the Start menu shortcut is left"
[[ ! -e $folder ]] || fail "the install folder is left: $(ls -A "$folder")"
path_after=$(reg_line 'HKCU\Environment' Path)
[[ $path_after == "$path_before" ]] || fail "PATH is '$path_after' after uninstalling, was '$path_before'"

echo "== PATH too long to read whole, or to add to"
# Past 1023 units NSIS cannot hold the value; at 1000 it can, but not with the folder added.
for length in 1000 1100; do
  long_path="C:\\many$(printf '%*s' $((length - 7)) '' | tr ' ' x)"
  set_user_path "$long_path"
  path_before=$(reg_line 'HKCU\Environment' Path)
  install "PATH of $length"
  [[ $(reg_line 'HKCU\Environment' Path) == "$path_before" ]] || fail "a PATH of $length units was changed"
  [[ -z $(reg_line "$uninstall_key" PathEntry) ]] || fail "a PATH of $length units: an entry was recorded"
  uninstall
  [[ $(reg_line 'HKCU\Environment' Path) == "$path_before" ]] || fail "a PATH of $length units was changed by uninstalling"
done

# A PATH that grew too long after installing: uninstalling leaves it whole, our entry too.
set_user_path "$user_path"
install "PATH grown long"
location_entry=$(reg_line "$uninstall_key" PathEntry)
[[ $location_entry == "REG_SZ $location" ]] || fail "a short PATH: the entry recorded is '$location_entry'"
set_user_path "$long_path;$location"
path_before=$(reg_line 'HKCU\Environment' Path)
uninstall
[[ $(reg_line 'HKCU\Environment' Path) == "$path_before" ]] || fail "uninstalling changed a PATH too long to read"

echo "== for all users"
system_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
machine_uninstall_key=${uninstall_key/#HKCU/HKLM}
system_path_before=$(reg_line "$system_environment" Path)
set_user_path "$user_path"
user_path_before=$(reg_line 'HKCU\Environment' Path)
"$wine_run" "$root/$installer" /S /AllUsers || fail "the installer failed for all users"
location=$(reg_line "$machine_uninstall_key" InstallLocation)
location=${location#REG_SZ }
[[ $location == 'C:\Program Files\Quorvane' ]] || fail "installed for all users in '$location'"
expect_value "$machine_uninstall_key" QuietUninstallString "REG_SZ \"$location\\uninstall.exe\" /AllUsers /S"
expect_value "$system_environment" Path "${system_path_before};$location"
expect_value 'HKLM\Software\Classes\SystemFileAssociations\.sma\shell\QuorvaneRecode\command' "" \
  "REG_SZ \"$location\\quorvane-recode.exe\" \"%1\""
! key_exists "$uninstall_key" || fail "installing for all users wrote the user's uninstall entry"
[[ $(reg_line 'HKCU\Environment' Path) == "$user_path_before" ]] || fail "installing for all users changed the user's PATH"
uninstall_key=$machine_uninstall_key uninstall
for key in "$machine_uninstall_key" 'HKLM\Software\Classes\Applications\quorvane.exe' \
  'HKLM\Software\Classes\SystemFileAssociations\.sma\shell\QuorvaneRecode'; do
  ! key_exists "$key" || fail "$key is left after uninstalling for all users"
done
[[ $(reg_line "$system_environment" Path) == "$system_path_before" ]] || fail "the system PATH is not as it was"
[[ ! -e $(unix_path "$location") ]] || fail "the all-users folder is left"

echo "== the i686 installer's contents"
installer_i686=dist/quorvane-$version-setup-i686.exe
if [[ -f $installer_i686 ]]; then
  7z x -y -bd -o"$work/i686" "$installer_i686" >/dev/null || fail "7z cannot read $installer_i686"
  for program in "${!windows_program_subsystem[@]}"; do
    [[ -f $work/i686/$program ]] || { fail "$installer_i686 lacks $program"; continue; }
    while IFS= read -r problem; do fail "$installer_i686: $problem"; done < <(check_windows_program "$work/i686/$program" i686)
  done
  for text in "${windows_texts[@]}"; do
    [[ -f $work/i686/$text ]] || { fail "$installer_i686 lacks $text"; continue; }
    while IFS= read -r problem; do fail "$installer_i686: $problem"; done < <(check_windows_text "$work/i686/$text")
  done
else
  fail "$installer_i686 is missing"
fi

echo "windows_installer_test: $((SECONDS - start_time)) s"
((failures == 0)) || exit 1
echo "windows_installer_test: all checks passed"
