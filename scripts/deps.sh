#!/usr/bin/env bash
# Installs the Debian packages that a task needs, only those that are missing.
# Usage: scripts/deps.sh run|test|package|portable|bench|art|windows|stats
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libicu-dev libcli11-dev)
gui=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev libegl-dev fonts-dejavu-core fonts-open-sans)
bench=(libbenchmark-dev)
# The Debian package: dpkg-shlibdeps finds its dependencies; its desktop entry and man page are linted,
# and the pre-commit hook is run through the framework.
package=(dpkg-dev desktop-file-utils man-db pre-commit git lintian)
e2e=(xvfb xauth xdotool x11-utils imagemagick)
# The command-line tool's end-to-end test reads its JSON Lines back with Python.
cli_e2e=(python3)
# The shells whose completions the tests run: zsh and fish besides bash.
completions=(zsh fish)
fuzz=(clang libclang-rt-14-dev)
# The fault sweep of saving: system calls failed on purpose, and the metadata it checks.
faults=(strace attr acl)
compare=(dos2unix hyperfine time)
# The peer of detection's accuracy benchmark.
detect_peer=(uchardet)
# Word lists that scripts/make_letter_stats.py and scripts/make_detection_corpus.py read.
stats=(hunspell-ru hunspell-uk hunspell-bg hunspell-be hunspell-pl hunspell-cs hunspell-sk hunspell-hu hunspell-ro
  hunspell-hr hunspell-sl hunspell-de-de hunspell-fr hunspell-es hunspell-it hunspell-pt-pt hunspell-sv hunspell-el
  hunspell-tr hunspell-he hunspell-ar hunspell-lt hunspell-lv myspell-et hunspell-vi hunspell-ko hunspell-th)
art=(librsvg2-bin imagemagick fonts-dejavu-core)
# Cross builds for Windows, and Wine to run the 64-bit tests. Never wine32:
# installing i386 packages through multiarch upgrades much of the system.
# NSIS builds the installers; 7-Zip lists what an installer holds, for its test.
windows=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
  binutils-mingw-w64-i686 wine64 zip googletest nsis p7zip-full)
# The window under Wine: an X server of its own, Wine's fonts for its frames, a stand-in for Segoe UI.
windows_gui=(xvfb xauth xdotool x11-utils imagemagick fonts-wine fonts-open-sans)

# The portable tool, its command-line tests, and readelf and objdump to show what it needs at run time.
portable=("${build[@]}" binutils python3 git)

case "${1:-run}" in
  run) wanted=("${build[@]}" "${gui[@]}" "${bench[@]}") ;;
  test)
    wanted=("${build[@]}" "${gui[@]}" "${bench[@]}" "${e2e[@]}" "${cli_e2e[@]}" "${completions[@]}" "${fuzz[@]}" "${faults[@]}" "${windows[@]}"
      "${windows_gui[@]}" "${package[@]}" "${portable[@]}")
    ;;
  package) wanted=("${build[@]}" "${gui[@]}" "${package[@]}") ;;
  portable) wanted=("${portable[@]}") ;;
  bench) wanted=("${build[@]}" "${gui[@]}" "${bench[@]}" "${compare[@]}" "${detect_peer[@]}" strace) ;;
  stats) wanted=("${stats[@]}" "${detect_peer[@]}") ;;
  art) wanted=("${art[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  *) echo "usage: $0 run|test|package|portable|bench|art|windows|stats" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
