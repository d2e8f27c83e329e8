# shellcheck shell=bash
# Sourced by the tests of the Windows packages: what a shipped file must be.

# The programs each package holds, with the Windows subsystem each is built
# for: 2 a window of its own (no console ever flashes), 3 the console.
declare -A windows_program_subsystem=([quorvane.exe]=2 [quorvane-cli.exe]=3 [quorvane-recode.exe]=2)
# shellcheck disable=SC2034  # read by the scripts that source this one
windows_texts=(README.txt LICENSE.txt)

# pe_field FILE NAME: a field of a PE image's headers, in hex; "none" when FILE is no PE image.
pe_field() {
  local file=$1 header
  header=$(od -An -tu4 -j60 -N4 "$file" | tr -d ' ')
  [[ $(od -An -c -j"$header" -N4 "$file" | tr -d ' ') == 'PE\0\0' ]] || { echo none; return; }
  case $2 in
    machine) od -An -tx2 -j$((header + 4)) -N2 "$file" | tr -d ' ' ;;
    # The optional header follows the 20 bytes of the file header; its subsystem is at 68 in both forms.
    subsystem) od -An -tu2 -j$((header + 24 + 68)) -N2 "$file" | tr -d ' ' ;;
  esac
}

# The machine field of each architecture's images.
declare -A windows_machine=([x64]=8664 [i686]=014c)

# check_windows_program FILE ARCH: prints what is wrong with a shipped program, nothing if it is right.
check_windows_program() {
  local file=$1 arch=$2 name machine subsystem
  name=$(basename "$file")
  machine=$(pe_field "$file" machine)
  [[ $machine == "${windows_machine[$arch]}" ]] || echo "$name: machine $machine, not ${windows_machine[$arch]} ($arch)"
  subsystem=$(pe_field "$file" subsystem)
  [[ $subsystem == "${windows_program_subsystem[$name]}" ]] ||
    echo "$name: subsystem $subsystem, not ${windows_program_subsystem[$name]}"
}

# check_windows_text FILE: prints what is wrong with a shipped text, nothing if it is right.
check_windows_text() {
  local file=$1 lines crlf
  lines=$(wc -l <"$file")
  crlf=$(grep -c $'\r$' "$file" || true)
  ((lines > 0)) || echo "$(basename "$file") is empty"
  ((crlf == lines)) || echo "$(basename "$file"): $((lines - crlf)) of $lines lines end without CR LF"
  ! grep -q '@[A-Z_]*@' "$file" || echo "$(basename "$file") holds a placeholder: $(grep -o '@[A-Z_]*@' "$file" | head -1)"
}
