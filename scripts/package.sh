#!/usr/bin/env bash
# Builds the Debian package: the programs optimised, no tests or benchmarks, in
# build/package; the .deb lands in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package

cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/cpack/quorvane_*.deb
cpack --preset package
mkdir -p dist
rm -f dist/quorvane_*.deb
cp build/package/cpack/quorvane_*.deb dist/
ls dist/quorvane_*.deb
