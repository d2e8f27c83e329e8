# Sourced by the CLI benchmarks: the tool they measure and the scripts they
# measure it on. Needs $work, the scratch folder.

# Builds quorvane-cli in BUILD_DIR (release); sets cli, and baseline from
# BASELINE_CLI when that is given.
build_release_cli() {  # BUILD_DIR
  cmake --preset release -B "$1" >/dev/null
  cmake --build "$1" -j2 --target quorvane-cli
  cli=$(realpath "$1/cli/quorvane-cli")
  baseline=${BASELINE_CLI:+$(realpath "$BASELINE_CLI")}
}

# SIZE bytes of plugin code with Russian comments and LF breaks, as UTF-8.
make_content() {  # SIZE
  LC_ALL=C awk -v size="$1" 'BEGIN {
    for (i = 0; length(block) < 900; i++)
      block = block sprintf("// Обработчик события %d: проверяем игрока\npublic handler_%d(id)\n{\n\tif (!is_user_alive(id)) return PLUGIN_HANDLED\n\treturn PLUGIN_CONTINUE\n}\n\n", i, i)
    for (n = 0; n + length(block) < size; n += length(block)) printf "%s", block
    printf "%" (size - n - 1) "s\n", ""
  }'
}

# COUNT scripts of SIZE bytes under FOLDER, PER_FOLDER to a folder (by default
# a hundredth of them, in a hundred folders), in folders two levels deep.
make_tree() {  # FOLDER COUNT SIZE [PER_FOLDER]
  rm -rf "$1"
  make_content "$3" >"$work/content"
  local per_folder=${4:-$((($2 + 99) / 100))} first last folder names
  for ((first = 0; first < $2; first += per_folder)); do
    printf -v folder '%s/a%03d/b%02d' "$1" $((first / per_folder / 10)) $((first / per_folder % 10))
    mkdir -p "$folder"
    names=()
    for ((last = first; last < first + per_folder && last < $2; last++)); do
      printf -v 'names[last - first]' '%s/f%05d.sma' "$folder" "$last"
    done
    tee "${names[@]}" <"$work/content" >/dev/null
  done
  rm -f "$work/content"
}
