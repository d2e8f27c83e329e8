#!/usr/bin/env bash
# Checks the portable zips that scripts/windows.sh made: their names carry the
# build's version, each holds one folder of its own name and in it exactly the
# programs and texts, the programs built for the zip's architecture and
# subsystem, the texts with CR LF line breaks.
# Usage: tests/package/windows_zip_test.sh   (after scripts/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/package/windows_files.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/windows-x64/CMakeCache.txt)
[[ -n $version ]] || { echo "windows_zip_test: no version in build/windows-x64" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

problems=()
for arch in x64 i686; do
  name="quorvane-$version-windows-$arch"
  zip="dist/$name.zip"
  if [[ ! -f $zip ]]; then
    problems+=("$zip is missing")
    continue
  fi
  echo "$zip: $(stat -c %s "$zip") bytes"
  expected=$(printf "$name/%s\n" "" "${!windows_program_subsystem[@]}" "${windows_texts[@]}" | sort)
  listed=$(unzip -Z1 "$zip" | sort)
  [[ $listed == "$expected" ]] || problems+=("$zip holds"$'\n'"$listed"$'\n'"instead of"$'\n'"$expected")

  unzip -q "$zip" -d "$scratch/$arch"
  for program in "${!windows_program_subsystem[@]}"; do
    [[ -f $scratch/$arch/$name/$program ]] || continue
    while IFS= read -r problem; do problems+=("$zip: $problem"); done < <(check_windows_program "$scratch/$arch/$name/$program" "$arch")
  done
  for text in "${windows_texts[@]}"; do
    [[ -f $scratch/$arch/$name/$text ]] || continue
    while IFS= read -r problem; do problems+=("$zip: $problem"); done < <(check_windows_text "$scratch/$arch/$name/$text")
  done
  grep -q "Quorvane $version" "$scratch/$arch/$name/README.txt" 2>/dev/null || problems+=("$zip: README.txt does not name version $version")
done

if ((${#problems[@]} > 0)); then
  printf 'windows_zip_test: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "windows_zip_test: both zips hold what they should"
