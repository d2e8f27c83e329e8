#!/usr/bin/env bash
# Builds the Windows programs, 32- and 64-bit, and packs them:
#   dist/windows-i686/  and  dist/windows-x64/   quorvane-cli.exe (and quorvane.exe), stripped
#   dist/windows-i686.zip and dist/windows-x64.zip
# Installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh windows

# preset, then the triple of its binutils
builds=("windows-i686 i686-w64-mingw32" "windows-x64 x86_64-w64-mingw32")
programs=(quorvane-cli quorvane)

for build in "${builds[@]}"; do
  read -r preset triple <<<"$build"
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  # The programs only; the window exists once its Windows backend is switched on.
  known=$(cmake --build --preset "$preset" --target help)
  targets=()
  for program in "${programs[@]}"; do
    if grep -q "^$program:" <<<"$known"; then targets+=("$program"); fi
  done
  cmake --build --preset "$preset" --target "${targets[@]}"

  folder="dist/$preset"
  rm -rf "$folder" "$folder.zip"
  mkdir -p "$folder"
  for program in "${targets[@]}"; do
    exe=$(find "build/$preset" -name "$program.exe" -not -path '*/CMakeFiles/*' | head -n 1)
    "$triple-strip" --strip-all -o "$folder/$program.exe" "$exe"
    bash scripts/check-windows-exe.sh "$triple-objdump" "$triple-strip" "$folder/$program.exe"
  done
  (cd dist && zip -qr "$preset.zip" "$preset")
done
ls -l dist
