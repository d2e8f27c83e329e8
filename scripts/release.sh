#!/usr/bin/env bash
# Builds every artifact of a release into dist/, emptied first: the Debian
# packages (scripts/package.sh), the Windows programs (scripts/windows.sh) and
# the portable Linux tool (scripts/portable.sh); then dist/SHA256SUMS, checked
# once written. A release is built from a commit: a work tree with changes is
# refused unless --allow-dirty is given. Nothing is tagged or published.
# Usage: scripts/release.sh [--allow-dirty]
set -euo pipefail
cd "$(dirname "$0")/.."

allow_dirty=false
case "${1:-}" in
  "") ;;
  --allow-dirty) allow_dirty=true ;;
  *) echo "usage: $0 [--allow-dirty]" >&2; exit 2 ;;
esac
if ! $allow_dirty && [[ -n $(git status --porcelain --untracked-files=normal) ]]; then
  echo "release: the work tree has changes that are not committed (git status); commit them," >&2
  echo "or pass --allow-dirty for a build that is not a release" >&2
  exit 1
fi

version=$(sed -nE 's/^project\(Quorvane VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
# Every file's time in every artifact is the commit's, so that a release built again is the same.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

rm -rf dist
mkdir dist
bash scripts/package.sh
bash scripts/windows.sh
bash scripts/portable.sh dist

# The artifacts are dist's files; folders there are what the zips were made from.
cd dist
mapfile -t artifacts < <(find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort)
missing=()
for expected in "quorvane-cli_${version}_amd64.deb" "quorvane_${version}_amd64.deb" \
  "quorvane-cli-$version-linux-x86_64.tar.gz"; do
  [[ -f $expected ]] || missing+=("$expected")
done
for architecture in x64 i686; do
  compgen -G "*windows*$architecture*.zip" >/dev/null || missing+=("a Windows $architecture zip")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  printf 'release: missing from dist/: %s\n' "${missing[@]}" >&2
  exit 1
fi
sha256sum -- "${artifacts[@]}" >SHA256SUMS
sha256sum --check --strict --quiet SHA256SUMS

echo "== Quorvane $version, from $(git rev-parse --short HEAD)$($allow_dirty && [[ -n $(git status --porcelain) ]] && echo ' with uncommitted changes')"
for artifact in "${artifacts[@]}" SHA256SUMS; do
  printf '%10s  dist/%s\n' "$(numfmt --to=iec --suffix=B "$(stat -c %s "$artifact")")" "$artifact"
done
