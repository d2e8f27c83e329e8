#!/usr/bin/env bash
# Builds the program and starts its window. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane
exec build/release/window/quorvane "$@"
