#!/usr/bin/env bash
# What committing saves in batches saves: two builds of quorvane-cli recode
# the same 1,000 scripts of 4 KB (LF breaks, no signature) in four folders, in
# place. First the sync and rename calls of each run (strace -c -f), then
# both timed side by side in one hyperfine run, each run starting from the
# same tree written to disk.
# Usage: bench/cli/batch_commit_bench.sh BASELINE_CLI CLI [WORK_DIR]
#   BASELINE_CLI   say, a build that commits each save alone
#   JOBS=N         -j for both (default 1: the same worker count, so that only
#                  the commits differ)
#   RUNS=N         timed runs of each (default 5)
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BASELINE_CLI CLI [WORK_DIR]" >&2; exit 2; }
cd "$(dirname "$0")/../.."
bash scripts/deps.sh bench

baseline=$(realpath "$1")
cli=$(realpath "$2")
work=$(realpath "${3:-$(mktemp -d)}")
jobs=${JOBS:-1}
runs=${RUNS:-5}
files=1000

source_tree="$work/source"
tree="$work/tree"
if [[ ! -d "$source_tree" ]]; then
  body=""
  while ((${#body} < 4096)); do body+=$'new Float:x = 1.0; // a line of the script\n'; done
  body=${body:0:4096}
  for folder in 0 1 2 3; do mkdir -p "$source_tree/$folder"; done
  for ((i = 0; i < files; i++)); do printf '%s' "$body" >"$source_tree/$((i % 4))/plugin$i.sma"; done
fi
fresh_tree="rm -rf '$tree' && cp -a '$source_tree' '$tree' && sync"

for name in baseline cli; do
  program=${!name}
  bash -c "$fresh_tree"
  strace -c -f -o "$work/$name.calls" "$program" -q -j "$jobs" "$tree" >/dev/null
  echo "$name ($program):"
  awk '$NF ~ /^(fsync|fdatasync|syncfs|rename|renameat|renameat2)$/ { printf "  %-10s %6d calls, %s s\n", $NF, $4, $2 }' \
    "$work/$name.calls"
done

hyperfine --warmup 1 --runs "$runs" -N --prepare "bash -c \"$fresh_tree\"" \
  --export-markdown "$work/times.md" \
  -n baseline "$baseline -q -j $jobs $tree" \
  -n batched "$cli -q -j $jobs $tree"
echo "results kept in $work"
