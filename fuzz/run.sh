#!/usr/bin/env bash
# Fuzzes the core for a bounded time, starting from the seeds in fuzz/corpus/.
# Usage: fuzz/run.sh BUILD_DIR SECONDS. Exits non-zero when the fuzzer finds a
# fault; the input that shows it is kept in BUILD_DIR/fuzz-findings/.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"
fuzzer="$build_dir/fuzz/script_text_fuzzer"
findings="$build_dir/fuzz-findings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$work" "$seeds"
