#!/usr/bin/env bash
# Times quorvane-cli on a ~100 MB plugin script, in one hyperfine run, against a
# copy with the same durability (dd conv=fsync) and against unix2dos, which also
# adds a signature and CR LF; then measures the tool's peak memory.
# Usage: bench/cli/cli_bench.sh [BUILD_DIR] [WORK_DIR]
# Targets: at most 2x dd's time, at least 3x faster than unix2dos, peak RSS <= 32 MB.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh bench

build=${1:-build/release}
work=${2:-$(mktemp -d)}
size=100000000
mkdir -p "$work"
input="$work/plugin.sma"
output="$work/out.sma"

cmake --preset release -B "$build" >/dev/null
targets=(quorvane-cli)
has_corpus_tool=false
if cmake --build "$build" --target help | grep -q '^quorvane-make-corpus:'; then
  targets+=(quorvane-make-corpus)
  has_corpus_tool=true
fi
cmake --build "$build" -j2 --target "${targets[@]}"
cli="$build/cli/quorvane-cli"

make_input() {
  if $has_corpus_tool; then
    "$(find "$build" -type f -name quorvane-make-corpus -perm -u+x | head -n 1)" plugin_source "$size" "$input"
    return
  fi
  # Stand-in until the corpus tool is built: plugin code with Russian comments, LF breaks.
  local block="$work/block.sma"
  : >"$block"
  for i in $(seq 1 400); do
    printf '// Обработчик события номер %d: проверяем игрока\npublic handler_%d(id)\n{\n' "$i" "$i"
    printf '\tif (!is_user_alive(id)) return PLUGIN_HANDLED\n\tclient_print(id, print_chat, "Привет, %%s!", g_name[id])\n'
    printf '\tnew Float:origin[3]\n\tpev(id, pev_origin, origin)\n\treturn PLUGIN_CONTINUE\n}\n\n'
  done >>"$block"
  local copies=$((size / $(stat -c %s "$block") + 1))
  for ((i = 0; i < copies; i++)); do cat "$block"; done >"$input"
  truncate -s "$size" "$input"
}

[[ -s "$input" ]] || make_input
echo "input: $input ($(stat -c %s "$input") bytes)"
cat "$input" >/dev/null  # paged in before the first timing

hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare "rm -f '$output'" \
  --export-csv "$work/times.csv" --export-markdown "$work/times.md" \
  -n quorvane-cli "'$cli' '$input' -o '$output'" \
  -n dd "dd if='$input' of='$output' bs=1M conv=fsync status=none" \
  -n unix2dos "unix2dos -q -m -n '$input' '$output'"

awk -F, 'NR > 1 { mean[$1] = $2 }
  END {
    printf "quorvane-cli / dd:       %.2fx (target <= 2)\n", mean["quorvane-cli"] / mean["dd"]
    printf "unix2dos / quorvane-cli: %.2fx (target >= 3)\n", mean["unix2dos"] / mean["quorvane-cli"]
  }' "$work/times.csv"

rm -f "$output"
peak_kb=$(/usr/bin/time -v "$cli" "$input" -o "$output" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
echo "quorvane-cli peak RSS: $((peak_kb / 1024)) MB (${peak_kb} kB; target <= 32 MB)"
echo "results kept in $work"
