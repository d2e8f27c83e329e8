#!/usr/bin/env bash
# Builds quorvane-cli as one static program that runs on any x86-64 Linux
# (preset portable: the C library, libstdc++ and libgcc linked in) and packs it:
#   DIST/quorvane-cli-<version>-linux-x86_64.tar.gz
# holding one folder of that name: quorvane-cli (stripped), LICENSE, README.md
# and the man page quorvane-cli.1. DIST is dist/ unless given.
# Usage: scripts/portable.sh [DIST]
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
bash scripts/deps.sh portable

# The archive's times are the last commit's, so that one built again is the same.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake --preset portable >/dev/null
cmake --build --preset portable --target quorvane-cli
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/portable/CMakeCache.txt)
name=quorvane-cli-$version-linux-x86_64

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
strip --strip-all -o "$stage/$name/quorvane-cli" build/portable/cli/quorvane-cli
cp LICENSE README.md build/portable/quorvane-cli.1 "$stage/$name/"
chmod 0755 "$stage/$name/quorvane-cli"
chmod 0644 "$stage/$name"/{LICENSE,README.md,quorvane-cli.1}
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -C "$stage" -cf - "$name" |
  gzip -9n >"$dist/$name.tar.gz"
ls -l "$dist/$name.tar.gz"
