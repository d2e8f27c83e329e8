#!/usr/bin/env bash
# Checks a Windows program as it is shipped: it imports only DLLs that every
# Windows has, and it is under 3 MB once stripped. Runs on the build machine.
# Usage: scripts/check-windows-exe.sh OBJDUMP STRIP PROGRAM.exe
set -euo pipefail
objdump=$1 strip=$2 program=$3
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
