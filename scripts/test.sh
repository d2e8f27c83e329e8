#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, the short form of the
# fault sweep of saving, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short fuzzing run, the portable Linux tool
# with the command-line tests against it, then the Windows builds:
# 32-bit compiled and linked only, 64-bit tested under Wine; the Windows zips
# and installers, the 64-bit installer run under Wine; last, the Debian
# package built, installed on this machine and removed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

for preset in dev asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [[ "$preset" == dev ]]; then
    echo "== saving under injected system-call faults (short form)"
    bash tests/faults/save_fault_sweep.sh --quick build/dev/cli/quorvane-cli
  fi
done

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bash fuzz/run.sh build/fuzz 30

echo "== the portable quorvane-cli"
bash tests/portable/portable_cli_test.sh

# This machine cannot run 32-bit Windows programs: that build runs the same
# sources as the 64-bit one, which is tested.
echo "== windows-i686"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686

echo "== windows-x64"
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64
# Create the Wine prefix and its server now, not inside the first test's time.
bash scripts/wine-run.sh wineboot
ctest --preset windows-x64

echo "== the Linux and the Windows quorvane-cli side by side"
bash tests/cli/compare_windows_cli.sh build/dev/cli/quorvane-cli build/windows-x64/cli/quorvane-cli.exe

echo "== the Windows zips and installers"
bash scripts/windows.sh
bash tests/package/windows_zip_test.sh
bash tests/package/windows_installer_test.sh

echo "== package"
bash tests/package/install_test.sh
