#!/usr/bin/env bash
# Builds the Windows programs, 32- and 64-bit, and packs them, for each ARCH
# (i686, x64) and the project's VERSION:
#   dist/quorvane-VERSION-windows-ARCH/      the programs, stripped, README.txt, LICENSE.txt
#   dist/quorvane-VERSION-windows-ARCH.zip   that folder
#   dist/quorvane-VERSION-setup-ARCH.exe     the installer (NSIS) of the same files
# Installs the Debian packages it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh windows

# preset, the triple of its binutils, the architecture in file names
builds=("windows-i686 i686-w64-mingw32 i686" "windows-x64 x86_64-w64-mingw32 x64")
programs=(quorvane-cli quorvane quorvane-recode)
max_installer_bytes=$((4 * 1024 * 1024))

# cache_value BUILD NAME: a variable of a configured build, empty when it has none.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# as_windows_text SOURCE TARGET: CR LF line breaks, the build's version and home page filled in.
as_windows_text() {
  sed -e 's/\r$//' -e "s|@VERSION@|$version|g" -e "s|@HOME_PAGE@|$home_page|g" -e 's/$/\r/' "$1" >"$2"
}

for build in "${builds[@]}"; do
  read -r preset triple arch <<<"$build"
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${programs[@]}"
  version=$(cache_value "build/$preset" CMAKE_PROJECT_VERSION)
  home_page=$(cache_value "build/$preset" QUORVANE_HOME_PAGE)

  name="quorvane-$version-windows-$arch"
  folder="dist/$name"
  rm -rf "$folder" "$folder.zip"
  mkdir -p "$folder"
  for program in "${programs[@]}"; do
    exe=$(find "build/$preset" -name "$program.exe" -not -path '*/CMakeFiles/*' | head -n 1)
    "$triple-strip" --strip-all -o "$folder/$program.exe" "$exe"
    bash scripts/check-windows-exe.sh "$triple-objdump" "$triple-strip" "$folder/$program.exe" "$version"
  done
  as_windows_text packaging/windows/README.txt "$folder/README.txt"
  as_windows_text LICENSE "$folder/LICENSE.txt"
  (cd dist && zip -qrX "$name.zip" "$name")

  installer="dist/quorvane-$version-setup-$arch.exe"
  rm -f "$installer"
  makensis -V2 -INPUTCHARSET UTF8 -DARCH="$arch" -DVERSION="$version" -DHOME_PAGE="$home_page" \
    -DSTAGE="$PWD/$folder" -DOUTFILE="$PWD/$installer" packaging/windows/quorvane.nsi
  size=$(stat -c %s "$installer")
  echo "$(basename "$installer"): $size bytes"
  if ((size >= max_installer_bytes)); then
    echo "$installer is $size bytes, over $max_installer_bytes" >&2
    exit 1
  fi
done
ls -l dist
