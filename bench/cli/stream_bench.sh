#!/usr/bin/env bash
# Time and peak memory (/usr/bin/time -v) of what must not grow with the input:
# - --from auto on a 100 MB script, side by side with --from naming its
#   encoding: windows-1251, and for comparison UTF-8 and UTF-16LE with its mark;
# - --check over a tree of 50,000 small scripts, and of 5,000 for comparison.
# Each figure is the median of RUNS runs (wall time) and the largest peak.
# Usage: bench/cli/stream_bench.sh [BUILD_DIR] [WORK_DIR]
#   BASELINE_CLI=path   another quorvane-cli, measured in the same runs
#   RUNS=N              runs of each command (default 5)
# Targets: --from auto <= 1.2x the time and <= 16 MB against --from windows-1251;
# the walk <= 16 MB at 50,000 files.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh bench

build=${1:-build/release}
work=${2:-$(mktemp -d)}
runs=${RUNS:-5}
big_size=100000000
mkdir -p "$work"
work=$(realpath "$work")

source bench/cli/bench_scripts.sh
build_release_cli "$build"

# Each 100 MB: the Russian comments take fewer bytes in windows-1251, and
# everything takes more in UTF-16, so each is made from as much UTF-8 as it
# takes and cut to size (the text has no CR, nor any character beyond U+FFFF).
utf8="$work/utf-8.sma"
[[ $(stat -c %s "$utf8" 2>/dev/null) == "$big_size" ]] || make_content "$big_size" >"$utf8"
cp1251="$work/windows-1251.sma"
if [[ $(stat -c %s "$cp1251" 2>/dev/null) != "$big_size" ]]; then
  make_content $((big_size * 5 / 4)) | iconv -f UTF-8 -t CP1251 >"$cp1251"
  truncate -s "$big_size" "$cp1251"
fi
utf16="$work/utf-16le.sma"
if [[ $(stat -c %s "$utf16" 2>/dev/null) != "$big_size" ]]; then
  { printf '\xFF\xFE' && iconv -f UTF-8 -t UTF-16LE "$utf8"; } >"$utf16"
  truncate -s "$big_size" "$utf16"
fi
for count in 5000 50000; do
  [[ -d "$work/tree-$count" && $(find "$work/tree-$count" -name '*.sma' | wc -l) == "$count" ]] ||
    make_tree "$work/tree-$count" "$count" 2048 100
done
cat "$utf8" "$cp1251" "$utf16" >/dev/null  # paged in before the first run

# "SECONDS KB STATUS" of one run: wall time, peak resident memory and exit
# status, as /usr/bin/time -v gives them (its wall time in hundredths).
measure_once() {
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { kb = $2 }
    /Exit status/ { status = $2 }
    END { printf "%.2f %d %d\n", s, kb, status }' "$work/time"
}

# "MEDIAN_SECONDS PEAK_MB STATUS" over the runs; the status of the last.
measure() {
  for ((r = 0; r < runs; r++)); do measure_once "$@"; done |
    sort -n | awk '{ t[NR] = $1; if ($2 > kb) kb = $2; status = $3 }
      END { printf "%.2f %.1f %d\n", t[int((NR + 1) / 2)], kb / 1024, status }'
}

rows=()
# NAME then a command, for each program measured.
add() {  # NAME ARGS...
  local name=$1 program label
  shift
  for program in "$cli" ${baseline:+"$baseline"}; do
    label=$name
    [[ "$program" == "$baseline" ]] && label="baseline $name"
    rm -f "$work/out.sma"
    rows+=("$label|$(measure "$program" -q "$@")")
  done
}
out="$work/out.sma"
add "--from windows-1251, 100 MB" --from windows-1251 "$cp1251" -o "$out"
add "--from auto, windows-1251 100 MB" --from auto "$cp1251" -o "$out"
add "--from UTF-8, 100 MB" --from UTF-8 "$utf8" -o "$out"
add "--from auto, UTF-8 100 MB" --from auto "$utf8" -o "$out"
add "--from UTF-16LE, 100 MB" --from UTF-16LE "$utf16" -o "$out"
add "--from auto, UTF-16LE 100 MB" --from auto "$utf16" -o "$out"
add "--check, 5,000 files" --check "$work/tree-5000"
add "--check, 50,000 files" --check "$work/tree-50000"
rm -f "$out"

printf '\n%-44s %9s %9s %7s\n' "run" "seconds" "peak MB" "status"
for row in "${rows[@]}"; do
  IFS='|' read -r name figures <<<"$row"
  read -r seconds mb status <<<"$figures"
  printf '%-44s %9s %9s %7s\n' "$name" "$seconds" "$mb" "$status"
done
printf '\n%s\n' "targets: auto <= 1.2x --from windows-1251 and <= 16 MB; 50,000 files <= 16 MB"
printf '%s\n' "status: 0 for every recoding; 1 for --check (the trees would be recoded)"
echo "inputs kept in $work"
