#!/usr/bin/env bash
# Times the two ways quorvane-cli replaces an existing ~100 MB target, side by
# side in one hyperfine run: a target with one link, which the save replaces
# by renaming a new file over it, and a target with a second hard link, which
# the save must write in place so that the link holds. Each run starts from the
# same old target, written to disk first, so that both pay for the same disk.
# Usage: bench/cli/save_paths_bench.sh [BUILD_DIR] [WORK_DIR]
# Target: in place <= 1.3x rename.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh bench

build=${1:-build/release}
work=${2:-$(mktemp -d)}
size=100000000
mkdir -p "$work"
input="$work/plugin.sma"
old="$work/old.sma"
target="$work/target.sma"
link="$work/target-link.sma"

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 --target quorvane-cli quorvane-make-corpus
cli="$build/cli/quorvane-cli"

[[ -s "$input" ]] || "$build/bench/corpus/quorvane-make-corpus" plugin_source "$size" "$input"
# The old target: the script before recoding, which the save changes and lengthens by its CRs.
[[ -s "$old" ]] || cp "$input" "$old"
echo "input: $(stat -c %s "$input") bytes; target: $(stat -c %s "$old") bytes"

# Which path a save took: the target's inode stays only when it is written in place.
path_taken() {  # $1: "linked" for a target with a second link
  rm -f "$target" "$link"
  cp "$old" "$target"
  [[ "$1" == linked ]] && ln "$target" "$link"
  local before
  before=$(stat -c %i "$target")
  "$cli" "$input" -o "$target"
  if [[ $(stat -c %i "$target") == "$before" ]]; then echo "in place"; else echo "rename"; fi
}
single=$(path_taken single)
linked=$(path_taken linked)
echo "one link: $single path; two links: $linked path"
[[ "$linked" == "in place" ]] || echo "this build has no in-place path: both timings below are of the rename path"

prepare() {  # $1: "linked" for a target with a second link
  local command="rm -f '$target' '$link' && cp '$old' '$target'"
  [[ "$1" == linked ]] && command+=" && ln '$target' '$link'"
  echo "$command && sync"
}

hyperfine --warmup 1 --runs "${RUNS:-5}" \
  --export-csv "$work/times.csv" --export-markdown "$work/times.md" \
  -n rename --prepare "$(prepare single)" "'$cli' '$input' -o '$target'" \
  -n "in place" --prepare "$(prepare linked)" "'$cli' '$input' -o '$target'"

awk -F, 'NR > 1 { mean[$1] = $2 }
  END { printf "in place / rename: %.2fx (target <= 1.3)\n", mean["in place"] / mean["rename"] }' "$work/times.csv"
rm -f "$target" "$link"
echo "results kept in $work"
