# Sourced by the tests that show windows in an X server of their own (Xvfb):
# tests/e2e/window_e2e.sh, tests/e2e/win32_window_e2e.sh and
# tests/win32/wine_display.sh. Bash 5 (EPOCHREALTIME).
#
# The server is started with
#   -displayfd  it picks a free display number itself (atomically, so tests
#               running side by side never take the same one) and writes it
#               once it accepts connections;
#   -noreset    without it Xvfb resets whenever its last client leaves (every
#               xdotool, xwininfo or xprop call here is one), and a program
#               that has connected but not finished its set-up at that moment
#               is cut off: Qt says "could not connect to display" and aborts;
#   -r          no key auto-repeat: a key release from `xdotool type` that
#               comes late on a loaded machine would otherwise repeat the key.

# The clock on the wall in microseconds, into $clock_us: a limit in these does
# not stretch or shrink with the load of the machine, as a count of tries does.
read_clock() {
  if [[ -n "${EPOCHREALTIME:-}" ]]; then
    clock_us=${EPOCHREALTIME//[!0-9]/}
  else
    clock_us=$(($(date +%s%N) / 1000))
  fi
}

# wait_for COMMAND [ARGS...]: runs COMMAND until it succeeds, for at most
# $wait_limit seconds (20 unless set; `wait_limit=60 wait_for ...` for one call).
wait_for() {
  local limit=${wait_limit:-20} deadline
  read_clock
  deadline=$((clock_us + limit * 1000000))
  while :; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    read_clock
    ((clock_us < deadline)) || return 1
    sleep 0.1
  done
}

# x_server_start LOG: starts Xvfb with its output in LOG, exports DISPLAY and
# QUORVANE_XVFB_LOG (LOG, for show_x_server_log here and in the scripts this
# one runs) and sets x_server_pid. Returns 1 if the server does not start.
x_server_start() {
  local log=$1 number_file
  unset DISPLAY
  export QUORVANE_XVFB_LOG=$log
  number_file=$(mktemp)
  Xvfb -displayfd 3 -noreset -r -nolisten tcp -screen 0 1024x768x24 3>"$number_file" >"$log" 2>&1 &
  x_server_pid=$!
  # The number is written, with a line break, once the server takes connections.
  x_server_ready() { local number; read -r number <"$number_file" && [[ "$number" == [0-9]* ]]; }
  x_server_alive() { kill -0 "$x_server_pid" 2>/dev/null; }
  ready_or_dead() { x_server_ready || ! x_server_alive; }
  if wait_limit=30 wait_for ready_or_dead && x_server_ready; then
    export DISPLAY=":$(head -n 1 "$number_file")"
    rm -f "$number_file"
    return 0
  fi
  rm -f "$number_file"
  echo "Xvfb did not start" >&2
  return 1
}

x_server_stop() {
  [[ -n "${x_server_pid:-}" ]] || return 0
  kill "$x_server_pid" 2>/dev/null || true
  wait "$x_server_pid" 2>/dev/null || true
  x_server_pid=
}

# has_focus WINDOW: whether WINDOW has the keyboard focus of the X server, so
# that keys typed now go to it. A window is visible well before its program
# has made it active when the machine is loaded (seconds, under Wine).
has_focus() {
  [[ "$(xdotool getwindowfocus -f 2>/dev/null)" == "$1" ]]
}

# show_log TITLE FILE: the last 200 lines of a log, on standard error.
show_log() {
  echo "---- $1: $2" >&2
  if [[ -s "$2" ]]; then
    tail -n 200 "$2" >&2
  else
    echo "(empty or missing)" >&2
  fi
  echo "---- end of $1" >&2
}

# show_x_server_log: the log of the X server in use, once however many of the
# scripts that use it fail.
show_x_server_log() {
  [[ -n "${QUORVANE_XVFB_LOG:-}" && ! -e "$QUORVANE_XVFB_LOG.shown" ]] || return 0
  show_log "Xvfb's output" "$QUORVANE_XVFB_LOG"
  : >"$QUORVANE_XVFB_LOG.shown"
}

# window_value WINDOW "Field name": one field of what xwininfo says of WINDOW
# ("Width", "Absolute upper-left X", ...).
window_value() {
  xwininfo -id "$1" | sed -n "s/^ *$2: *//p"
}

# show_windows: the visible windows of the display, with their titles, on standard error.
show_windows() {
  local id
  echo "---- visible windows on ${DISPLAY:-no display}:" >&2
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "$id $(xdotool getwindowname "$id" 2>/dev/null)" >&2
  done
  echo "---- end of windows" >&2
}
