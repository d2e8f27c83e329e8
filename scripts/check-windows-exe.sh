#!/usr/bin/env bash
# Checks a Windows program as it is shipped: it imports only DLLs that every
# Windows has, and it is under 3 MB once stripped. With VERSION, also that it
# carries a manifest that asks for no raised rights and takes long paths, and a
# version block of VERSION under its own file name. Runs on the build machine.
# Usage: scripts/check-windows-exe.sh OBJDUMP STRIP PROGRAM.exe [VERSION]
set -euo pipefail
objdump=$1 strip=$2 program=$3 version=${4:-}
max_bytes=$((3 * 1024 * 1024))
# The system's own DLLs, in lower case. msvcrt.dll is the C runtime of every Windows.
system_dlls=(advapi32.dll comctl32.dll comdlg32.dll dwmapi.dll gdi32.dll gdiplus.dll kernel32.dll msvcrt.dll
  ntdll.dll ole32.dll oleaut32.dll shcore.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll
  windowscodecs.dll)

imports() {
  "$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

status=0
for dll in $(imports); do
  if [[ " ${system_dlls[*]} " != *" ${dll,,} "* ]]; then
    echo "$program imports $dll, which Windows does not have" >&2
    status=1
  fi
done

# The resources as windres, of the same binutils, writes them back as a script.
check_resources() {
  local windres=${objdump%objdump}windres
  local script
  script=$("$windres" -i "$program" -O rc)
  local name
  name=$(basename "$program")
  local numbers=${version//./, }
  local expected=(
    "FILEVERSION $numbers, 0"
    "VALUE \"FileVersion\", \"$version\""
    "VALUE \"ProductVersion\", \"$version\""
    "VALUE \"OriginalFilename\", \"$name\""
    "1 24 /* RT_MANIFEST */"
    "requestedExecutionLevel level=\"\"asInvoker\"\""
    "WindowsSettings\"\">true</longPathAware>"
  )
  for line in "${expected[@]}"; do
    if ! grep -qF -- "$line" <<<"$script"; then
      echo "$program has no resource line $line" >&2
      status=1
    fi
  done
}
[[ -z $version ]] || check_resources

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" --strip-all -o "$stripped" "$program"
size=$(stat -c %s "$stripped")
if ((size >= max_bytes)); then
  echo "$program is $size bytes stripped, over $max_bytes" >&2
  status=1
fi
echo "$(basename "$program"): $size bytes stripped; imports:" $(imports)
exit $status
