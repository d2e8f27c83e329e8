#!/usr/bin/env bash
# The codec beside simdutf (node's copy), ICU and iconv in one process: builds the release
# preset's node module, checks that node exports what it calls, runs it and prints the table.
# Usage: bash bench/core/run_codec_peers.sh [REPETITIONS] [-- more benchmark options]
# Leaves the JSON of every repetition in build/release/bench/core/codec_peers.json.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
repetitions=${1:-5}
[[ $# -gt 0 ]] && shift
[[ "${1:-}" == "--" ]] && shift
build="$root/build/release"
module="$build/bench/core/codec_peers.node"
json="$build/bench/core/codec_peers.json"

skip() {
  echo "run_codec_peers: skipped: $*" >&2
  exit 0
}

node=$(command -v node) || skip "no node in PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target help | grep '^codec_peers' >/dev/null || skip "node's headers (node_api.h) not found"
cmake --build --preset release -j "${QUORVANE_BENCH_JOBS:-6}" --target codec_peers >&2

# Node keeps simdutf's symbols only when it is built with them exported; without each one the
# module names, nothing would be measured honestly.
missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '$2 ~ /simdutf/ {print $2}' | sort -u) \
  <(nm -D --defined-only "$node" | awk '{print $3}' | sort -u))
[[ -z "$missing" ]] || skip "$node does not export $(c++filt <<<"$missing" | paste -sd ';' | sed 's/;/; /g')"

rm -f "$json"
echo "node $("$node" --version), simdutf $("$node" -p process.versions.simdutf); $repetitions repetitions, best of them" >&2
"$node" -e '
  const [module, ...args] = process.argv.slice(1);
  const loaded = { exports: {} };
  process.dlopen(loaded, module, require("os").constants.dlopen.RTLD_NOW);
  process.exitCode = loaded.exports.run(args);
' -- "$module" --benchmark_repetitions="$repetitions" --benchmark_min_time="${QUORVANE_BENCH_MIN_TIME:-0.2}" \
  --benchmark_out="$json" --benchmark_out_format=json --benchmark_display_aggregates_only=true "$@" >&2
[[ -s "$json" ]] || { echo "run_codec_peers: no benchmark ran" >&2; exit 1; }
python3 "$root/bench/core/codec_peers_table.py" "$json"
