#!/usr/bin/env bash
# The real quorvane.exe under Wine, driven with xdotool in the X server that
# tests/win32/wine_display.sh starts. First, with Wine leaving the frame to a
# window manager, the X window is the client area: its size is checked. Then,
# with Wine drawing the frame, the commands run through the system's dialogs:
# a typed name gives the exact bytes, Cancel changes nothing, a Windows-1251
# file brings the question about its encoding, cancelled and then answered,
# and binary data shows the error box while the editor keeps its text.
# Usage: wine_display.sh bash win32_window_e2e.sh QUORVANE.EXE ARTIFACT_DIR
set -euo pipefail
program=$(realpath "$1")
artifacts=$2
source "$(dirname "$0")/../support/x_server.sh"
wine_run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run.sh"
[[ -n "${DISPLAY:-}" ]] || { echo "run by tests/win32/wine_display.sh, which starts the X server" >&2; exit 2; }
mkdir -p "$artifacts"
work=$(mktemp -d)
files="$work/files"  # the program's current folder and the files it reads and writes
mkdir "$files"
program_pid=

cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Says what failed, with what the screen showed and the logs of the program and of the X server.
# scripts/wine-run.sh gives the program's output once it has ended: it is ended first.
fail() {
  echo "FAIL: $*" >&2
  import -window root "$artifacts/win32_e2e_failure.png" 2>/dev/null || true
  show_windows
  stop_program
  show_log "the program's output" "$work/program.log"
  show_x_server_log
  exit 1
}

# The name of a file in the work folder as Windows programs under Wine see it.
windows_name() {
  local name="Z:$files/$1"
  echo "${name//\//\\}"
}

# Whether Wine leaves the frames of quorvane.exe to a window manager (Y) or draws them (N).
frames_by_window_manager() {
  "$wine_run" reg add 'HKCU\Software\Wine\AppDefaults\quorvane.exe\X11 Driver' /v Managed /d "$1" /f >/dev/null
}

start_program() {
  # Wine's own errors (err:) go to the log too, which only a failure shows.
  (cd "$files" && WINEDEBUG=${WINEDEBUG:-fixme-all} exec "$wine_run" "$program") >"$work/program.log" 2>&1 &
  program_pid=$!
  window_or_end() { xdotool search --onlyvisible --name '^Quorvane$' || ! kill -0 "$program_pid"; }
  wait_limit=40 wait_for window_or_end || true
  xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1 || fail "no window titled Quorvane"
  window=$(xdotool search --onlyvisible --name '^Quorvane$' | head -n 1)
  sleep 0.5
}

stop_program() {
  [[ -n "$program_pid" ]] || return 0
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
}

# 1. The client area.
frames_by_window_manager Y
start_program
width=$(window_value "$window" Width)
height=$(window_value "$window" Height)
[[ "$width" == 511 && "$height" == 290 ]] || fail "client area is ${width}x${height}, not 511x290"
import -window "$window" "$artifacts/win32_client_area.png"
stop_program

# 2. The commands, with the whole window: frame, caption and icon.
frames_by_window_manager N
start_program
import -window "$window" "$artifacts/win32_window.png"
frame_width=$(window_value "$window" Width)
frame_height=$(window_value "$window" Height)
border=$(((frame_width - 511) / 2))
caption=$((frame_height - 290 - border))

click_button() {  # click_button LEFT TOP WIDTH HEIGHT, in client coordinates
  local left top
  left=$(window_value "$window" "Absolute upper-left X")
  top=$(window_value "$window" "Absolute upper-left Y")
  xdotool mousemove $((left + border + $1 + $3 / 2)) $((top + caption + $2 + $4 / 2)) click 1
}

other_window() {  # a visible window other than the main one; with a title pattern if given
  xdotool search --onlyvisible --name "${1:-.}" | grep -v -x "$window" | head -n 1 | grep .
}

# await_focus WINDOW WHAT: waits until Wine has made WINDOW active, so that
# keys go to it: on a loaded machine that comes seconds after it is shown.
await_focus() {
  wait_for has_focus "$1" || fail "$2 did not get the keyboard focus"
}

wait_for_dialog() {  # wait_for_dialog [SCREENSHOT]
  wait_for other_window || fail "the file dialog did not appear"
  dialog=$(other_window)
  await_focus "$dialog" "the file dialog"
  if [[ -n "${1:-}" ]]; then
    sleep 0.7  # for the screenshot only: the dialog's first painting
    import -window "$dialog" "$1"
  fi
  return 0
}

wait_until_gone() {
  gone() { ! xdotool search --onlyvisible --name '.' | grep -q -x "$1"; }
  wait_for gone "$1" || fail "window $1 did not close"
}

answer_dialog() {  # answer_dialog NAME: type a name and confirm
  xdotool type --delay 15 "$1"
  xdotool key Return
  wait_until_gone "$dialog"
}

cancel_dialog() {
  xdotool key Escape
  wait_until_gone "$dialog"
}

save_button() { click_button 336 8 167 25; }  # "Перекодировать и сохранить"
open_button() { click_button 8 8 89 25; }     # "Открыть"

expected="$work/expected.sma"
printf '\xEF\xBB\xBF%s\r\n' "Сюда можно вставить код плагина" >"$expected"

# A typed name gives the exact bytes.
save_button
wait_for_dialog "$artifacts/win32_save_dialog.png"
answer_dialog "$(windows_name e2e_result)"
wait_for test -s "$files/e2e_result.sma" || fail "e2e_result.sma was not written"
sleep 0.3
cmp "$expected" "$files/e2e_result.sma" || fail "the saved bytes differ: $(od -c "$files/e2e_result.sma" | head)"

# Cancel in the save dialog writes nothing.
before=$(ls -l --time-style=full-iso "$files")
save_button
wait_for_dialog
cancel_dialog
sleep 0.3
[[ "$(ls -l --time-style=full-iso "$files")" == "$before" ]] || fail "Cancel in the save dialog changed the folder"

# Cancel in the open dialog shows nothing.
open_button
wait_for_dialog "$artifacts/win32_open_dialog.png"
cancel_dialog
sleep 0.5
if other_window >/dev/null; then fail "a window appeared after Cancel in the open dialog"; fi

# A Windows-1251 file: the program asks which encoding to read it in.
# Escape leaves the editor as it was; Enter reads the file in the likeliest one.
printf '// \xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0\r\n' >"$files/cp1251.sma"
answer_question() {  # answer_question KEY [SCREENSHOT]
  open_button
  wait_for_dialog
  answer_dialog "$(windows_name cp1251.sma)"
  wait_for other_window '^Кодировка файла$' || fail "no question about the encoding of a Windows-1251 file"
  local question
  question=$(other_window '^Кодировка файла$')
  await_focus "$question" "the question about the encoding"
  if [[ -n "${2:-}" ]]; then
    sleep 0.5  # for the screenshot only
    import -window "$question" "$2"
  fi
  xdotool key "$1"
  wait_until_gone "$question"
}

save_and_compare() {  # save_and_compare NAME EXPECTED WHY
  save_button
  wait_for_dialog
  answer_dialog "$(windows_name "$1")"
  wait_for test -s "$files/$1.sma" || fail "$1.sma was not written"
  sleep 0.3
  cmp "$2" "$files/$1.sma" || fail "$3: $(od -c "$files/$1.sma" | head)"
}

answer_question Escape "$artifacts/win32_encoding_dialog.png"
save_and_compare after_cancel "$expected" "the editor text changed after the question was cancelled"

answer_question Return
recoded="$work/recoded_expected.sma"
printf '\xEF\xBB\xBF%s\r\n' "// Привет, мир" >"$recoded"
save_and_compare recoded "$recoded" "the Windows-1251 file was not recoded"

# Binary data: the error box, titled with the program's title, and the editor keeps its text.
printf 'ok\r\n\0\xcf\xf0' >"$files/binary.sma"
open_button
wait_for_dialog
answer_dialog "$(windows_name binary.sma)"
wait_for other_window '^Quorvane$' || fail "no error box titled Quorvane after opening binary data"
box=$(other_window '^Quorvane$')
await_focus "$box" "the error box"
sleep 0.5  # for the screenshots only
import -window "$box" "$artifacts/win32_error_box.png"
import -window root "$artifacts/win32_error_box_over_window.png"
xdotool key Return
wait_until_gone "$box"

save_and_compare after_error "$recoded" "the editor text changed after a refused file"

# Alt+F4 closes the window without a question, and the program ends.
await_focus "$window" "the main window"
xdotool key alt+F4
wait_for bash -c "! kill -0 $program_pid" || fail "the program did not end after Alt+F4"
wait "$program_pid" || fail "the program ended with status $?"
program_pid=

echo "win32_window_e2e: passed (screenshots in $artifacts)"
