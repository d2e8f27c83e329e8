#!/usr/bin/env bash
# Starts the program in Xvfb, checks its window, recodes and saves the start
# text through the real save dialog, checks the bytes written, then opens a
# Windows-1251 file: the question about its encoding, cancelled and then
# answered; and binary data: the error box and the text it keeps. Last, a
# second run opens the file named on its command line, past Qt's own options.
# The program runs with an empty home of its own, where nothing may be left.
# Usage: window_e2e.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
program=$1
artifacts=$2
source "$(dirname "$0")/../support/x_server.sh"
mkdir -p "$artifacts"
work=$(mktemp -d)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  x_server_stop
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Says what failed, with what the screen showed and the logs of the program and of the X server.
fail() {
  echo "FAIL: $*" >&2
  if [[ -n "${DISPLAY:-}" ]]; then
    import -window root "$artifacts/window_e2e_failure.png" 2>/dev/null || true
    show_windows
  fi
  show_log "the program's output" "$work/program.log"
  show_x_server_log
  exit 1
}

x_server_start "$work/xvfb.log" || fail "no X server could be started"
export QT_QPA_PLATFORM=xcb
home="$work/home"
mkdir "$home"

start_program() {  # start_program [ARGUMENT...]: in $work, until its window shows
  (cd "$work" && HOME="$home" XDG_CONFIG_HOME="$home/.config" exec "$program" "$@") >>"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  # The window, or the end of the program that should have shown it.
  window_or_end() { xdotool search --onlyvisible --name '^Quorvane$' || ! kill -0 "$program_pid"; }
  wait_for window_or_end || true
  xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1 || fail "no window titled Quorvane"
  window=$(xdotool search --onlyvisible --name '^Quorvane$' | head -n 1)
}

start_program
sleep 0.5
import -window "$window" "$artifacts/window.png"

width=$(window_value "$window" Width)
height=$(window_value "$window" Height)
[[ "$width" == 511 && "$height" == 290 ]] || fail "client area is ${width}x${height}, not 511x290"

hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 511 by 290" <<<"$hints" || fail "minimum size is not 511x290: $hints"
grep -q "maximum size: 511 by 290" <<<"$hints" || fail "maximum size is not 511x290: $hints"

click_button() {  # click_button LEFT TOP WIDTH HEIGHT, in client coordinates
  local left top
  left=$(window_value "$window" "Absolute upper-left X")
  top=$(window_value "$window" "Absolute upper-left Y")
  xdotool mousemove $((left + $1 + $3 / 2)) $((top + $2 + $4 / 2)) click 1
}

# focus WINDOW: gives WINDOW the keyboard focus (no window manager does here)
# and waits until the server says it has it, before any key is sent.
focus() {
  take_focus() { has_focus "$1" || { xdotool windowfocus "$1" && has_focus "$1"; }; }
  wait_for take_focus "$1" || fail "window $1 did not get the keyboard focus"
}

find_dialog() {
  xdotool search --onlyvisible --name '.' | grep -v -x "$window" | head -n 1 | grep .
}

type_into_dialog() {  # type_into_dialog NAME [SCREENSHOT]
  wait_for find_dialog || fail "the file dialog did not appear"
  local dialog
  dialog=$(find_dialog)
  focus "$dialog"
  if [[ -n "${2:-}" ]]; then
    sleep 0.5  # for the screenshot only: the dialog's first painting
    import -window "$dialog" "$2"
  fi
  xdotool type --delay 20 "$1"
  xdotool key Return
  gone_dialog() { ! xdotool search --onlyvisible --name '.' | grep -q -x "$dialog"; }
  wait_for gone_dialog || fail "the file dialog did not close"
}

save_as() {  # save_as NAME: "Перекодировать и сохранить" at (336, 8), 167 x 25
  click_button 336 8 167 25
  type_into_dialog "$1" "${2:-}"
  wait_for test -s "$1.sma" || fail "$1.sma was not written"
  sleep 0.3
}

expected="$work/expected.sma"
printf '\xEF\xBB\xBF%s\r\n' "Сюда можно вставить код плагина" >"$expected"
save_as "$work/e2e_result" "$artifacts/save_dialog.png"
cmp "$expected" "$work/e2e_result.sma" || fail "the saved bytes differ: $(od -c "$work/e2e_result.sma" | head)"

import -window "$window" "$artifacts/window_after_save.png"

# A Windows-1251 file: the program asks which encoding to read it in.
# Escape leaves the editor as it was; Enter reads the file in the likeliest one.
printf '// \xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0\r\n' >"$work/cp1251.sma"
find_question() {
  xdotool search --onlyvisible --name '^Кодировка файла$' | head -n 1 | grep .
}
answer_question() {  # answer_question KEY [SCREENSHOT]
  click_button 8 8 89 25  # "Открыть"
  type_into_dialog "$work/cp1251.sma"
  wait_for find_question || fail "no question about the encoding of a Windows-1251 file"
  local question
  question=$(find_question)
  focus "$question"
  if [[ -n "${2:-}" ]]; then
    sleep 0.5  # for the screenshot only
    import -window "$question" "$2"
  fi
  xdotool key "$1"
  gone_question() { ! xdotool search --onlyvisible --name '.' | grep -q -x "$question"; }
  wait_for gone_question || fail "the question did not close on $1"
}

answer_question Escape "$artifacts/encoding_dialog.png"
save_as "$work/after_cancel"
cmp "$expected" "$work/after_cancel.sma" || fail "the editor text changed after the question was cancelled"

answer_question Return
save_as "$work/recoded"
printf '\xEF\xBB\xBF%s\r\n' "// Привет, мир" >"$work/recoded_expected.sma"
cmp "$work/recoded_expected.sma" "$work/recoded.sma" || fail "the Windows-1251 file was not recoded: $(od -c "$work/recoded.sma" | head)"

# Binary data: nothing can read it, so the error box, and the editor keeps its text.
printf 'ok\r\n\0\xcf\xf0' >"$work/binary.sma"
click_button 8 8 89 25  # "Открыть"
type_into_dialog "$work/binary.sma"

find_error_box() {
  xdotool search --onlyvisible --name '^Quorvane$' | grep -v -x "$window" | head -n 1 | grep .
}
wait_for find_error_box || fail "no error box titled Quorvane after opening binary data"
box=$(find_error_box)
focus "$box"
sleep 0.3  # for the screenshot only
import -window "$box" "$artifacts/error_box.png"
xdotool key Return
gone() { ! xdotool search --onlyvisible --name '^Quorvane$' | grep -q -x "$box"; }
wait_for gone || fail "the error box did not close on Enter"

save_as "$work/after_error"
cmp "$work/recoded_expected.sma" "$work/after_error.sma" || fail "the editor text changed after a refused file"

# A file named on the command line, with Qt's own options before it, opens at start.
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
printf '// Привет из командной строки\n' >"$work/named.sma"
start_program -platform xcb named.sma
save_as "$work/named_result"
printf '\xEF\xBB\xBF%s\r\n' "// Привет из командной строки" >"$work/named_expected.sma"
cmp "$work/named_expected.sma" "$work/named_result.sma" || fail "the file named on the command line did not open: $(od -c "$work/named_result.sma" | head)"

# Nothing is kept between runs: the dialogs left no history or settings behind.
left=$(find "$home" -mindepth 1)
[[ -z "$left" ]] || fail "the program left files in its home: $left"

echo "window_e2e: passed (screenshots in $artifacts)"
