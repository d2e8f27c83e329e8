#!/usr/bin/env bash
# Builds the Debian packages, quorvane-cli and quorvane (the window): the programs
# optimised, no tests or benchmarks, in build/package; the .debs land in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package

# The changelog's date is the last commit's, so that a package built again is the same.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/cpack/quorvane*.deb
cpack --preset package
mkdir -p dist
rm -f dist/quorvane*.deb
cp build/package/cpack/quorvane*.deb dist/
ls dist/quorvane*.deb
