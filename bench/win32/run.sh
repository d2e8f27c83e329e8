#!/usr/bin/env bash
# Runs the window's benchmarks under Wine, with an X server of its own.
# Usage: bench/win32/run.sh [BUILD_DIR]   (default build/windows-x64)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/windows-x64}")
windows_name() {  # the name under Wine, whose drive Z: is the root folder
  local name="Z:$1"
  echo "${name//\//\\}"
}
run() { bash "$root/tests/win32/wine_display.sh" "$root/scripts/wine-run.sh" "$@"; }

status=0
run "$build/bench/win32/win32_editor_bench.exe" || status=1
run "$build/bench/win32/win32_startup_bench.exe" "$(windows_name "$build/window/quorvane.exe")" \
  "$(windows_name "$build/bench/win32/win32_minimal_window.exe")" || status=1
exit $status
