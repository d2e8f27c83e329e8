#!/usr/bin/env bash
# Times quorvane-cli on whole trees, each comparison side by side in one
# hyperfine run, every run starting from the same tree, written to disk first:
# - 10,000 scripts of 4 KB (LF breaks, no signature) in a folder tree,
#   recoded in place, against unix2dos -m on the same files (it has no
#   recursion: find | xargs), and --check over the same tree;
# - one 100 MB script against dd conv=fsync of the same size;
# then the peak memory (/usr/bin/time -f %M) of runs over larger trees. The
# ratios are of median times.
# Usage: bench/cli/tree_bench.sh [BUILD_DIR] [WORK_DIR]
#   BASELINE_CLI=path   another quorvane-cli, timed in the same runs (say,
#                       one that commits each save alone)
#   RUNS=N              timed runs of each command (default 5)
# Targets: recoding the tree <= 1.2x unix2dos, --check <= 0.5x unix2dos,
# 100 MB <= 2x dd, peak memory <= 64 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh bench

build=${1:-build/release}
work=${2:-$(mktemp -d)}
runs=${RUNS:-5}
files=10000
file_size=4096
big_size=100000000
mkdir -p "$work"
work=$(realpath "$work")

source bench/cli/bench_scripts.sh
build_release_cli "$build"

pristine="$work/pristine"
tree="$work/tree"
[[ -d "$pristine" && $(find "$pristine" -name '*.sma' | wc -l) == "$files" ]] ||
  make_tree "$pristine" "$files" "$file_size"
echo "tree: $(find "$pristine" -name '*.sma' | wc -l) scripts of $(stat -c %s "$(find "$pristine" -name '*.sma' | head -n 1)") bytes"

restore="rm -rf '$tree' && cp -a '$pristine' '$tree' && sync"
unix2dos_tree="find '$tree' -name '*.sma' -print0 | xargs -0 unix2dos -q -m"
commands=(-n quorvane-cli --prepare "$restore" "'$cli' -q '$tree'")
[[ -n "$baseline" ]] && commands+=(-n baseline --prepare "$restore" "'$baseline' -q '$tree'")
commands+=(-n "quorvane-cli --check" --prepare "$restore" "'$cli' -q --check '$tree' || test \$? = 1")
commands+=(-n unix2dos --prepare "$restore" "$unix2dos_tree")
hyperfine --warmup 1 --runs "$runs" --export-csv "$work/tree.csv" --export-markdown "$work/tree.md" "${commands[@]}"

# A recoded tree is what unix2dos -m makes of it.
eval "$restore"
"$cli" -q "$tree"
cp -a "$pristine" "$work/by-unix2dos"
find "$work/by-unix2dos" -name '*.sma' -print0 | xargs -0 unix2dos -q -m
diff -r -q "$tree" "$work/by-unix2dos" >/dev/null || echo "WARNING: quorvane-cli and unix2dos made different trees"
rm -rf "$work/by-unix2dos"

big="$work/plugin.sma"
out="$work/out.sma"
[[ -s "$big" ]] || make_content "$big_size" >"$big"
cat "$big" >/dev/null  # paged in before the first timing
commands=(-n quorvane-cli "'$cli' '$big' -o '$out'")
[[ -n "$baseline" ]] && commands+=(-n baseline "'$baseline' '$big' -o '$out'")
commands+=(-n dd "dd if='$big' of='$out' bs=1M conv=fsync status=none")
hyperfine --warmup 1 --runs "$runs" --prepare "rm -f '$out' && sync" \
  --export-csv "$work/big.csv" --export-markdown "$work/big.md" "${commands[@]}"
rm -f "$out"

# Peak memory, in MB, of a run: /usr/bin/time gives kB.
peak_mb() {
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  # The last line: a run that exits with a status has a line about it first.
  tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }'
}
eval "$restore"
peak_tree=$(peak_mb "$cli" -q "$tree")
peak_check=$(peak_mb "$cli" -q --check "$pristine")
# Twice the files, each with a second link, so that every save is written in
# place and waits in memory until its batch is committed.
make_tree "$tree" $((2 * files)) "$file_size"
cp -al "$tree" "$work/links"
peak_linked=$(peak_mb "$cli" -q "$tree")
# Larger scripts, written in place as well: what waits in memory is bounded in bytes.
make_tree "$tree" 200 1000000
rm -rf "$work/links" && cp -al "$tree" "$work/links"
peak_large=$(peak_mb "$cli" -q "$tree")
rm -rf "$work/links" "$tree"

awk -F, -v tree="$work/tree.csv" -v big="$work/big.csv" \
  -v peak_tree="$peak_tree" -v peak_check="$peak_check" -v peak_linked="$peak_linked" \
  -v peak_large="$peak_large" 'BEGIN {
    # Medians: a disk shared with other work gives the odd slow run.
    while ((getline line < tree) > 0) { split(line, f, ","); t[f[1]] = f[4] }
    while ((getline line < big) > 0) { split(line, f, ","); b[f[1]] = f[4] }
    printf "\n%-44s %8s %8s\n", "measure", "value", "target"
    printf "%-44s %7.2fx %8s\n", "tree in place / unix2dos", t["quorvane-cli"] / t["unix2dos"], "<= 1.2"
    if ("baseline" in t)
      printf "%-44s %7.2fx %8s\n", "baseline tree in place / unix2dos", t["baseline"] / t["unix2dos"], ""
    printf "%-44s %7.2fx %8s\n", "tree --check / unix2dos", t["quorvane-cli --check"] / t["unix2dos"], "<= 0.5"
    printf "%-44s %7.2fx %8s\n", "100 MB / dd conv=fsync", b["quorvane-cli"] / b["dd"], "<= 2"
    if ("baseline" in b)
      printf "%-44s %7.2fx %8s\n", "baseline 100 MB / dd conv=fsync", b["baseline"] / b["dd"], ""
    printf "%-44s %6s MB %8s\n", "peak memory, 10,000 files in place", peak_tree, "<= 64"
    printf "%-44s %6s MB %8s\n", "peak memory, 10,000 files --check", peak_check, "<= 64"
    printf "%-44s %6s MB %8s\n", "peak memory, 20,000 linked files", peak_linked, "<= 64"
    printf "%-44s %6s MB %8s\n", "peak memory, 200 linked files of 1 MB", peak_large, "<= 64"
  }'
echo "results kept in $work"
