#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine in the project's own prefix; the
# build's tests use it as their emulator. The first call creates the prefix
# and leaves one persistent wineserver, so later programs start at once.
# Usage: scripts/wine-run.sh [--again-if-silent] PROGRAM.exe [ARGS...] | --stop
set -euo pipefail
export WINEPREFIX=${QUORVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/wine64}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and asking for them would hang.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
# From libwine, which wine64 needs: /usr/bin/wineserver comes only with the
# "wine" package.
wineserver=/usr/lib/wine/wineserver

start_wine() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  # -p: stay up between programs; a second server for the same prefix exits by itself.
  "$wineserver" -p >/dev/null 2>&1 || true
  [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot -i >/dev/null 2>&1
  flock -u 9
}

# Wine starts its system processes (services.exe and the rest) from the first
# program that needs them, and they outlive it, holding its standard output
# and error. A caller that reads those streams to their end (ctest listing a
# program's tests, a pipe into another program) would wait for them. So the
# program writes into files, copied out once it has ended.
run_once() {
  status=0
  exec 3<&0  # a program started in the background would otherwise read /dev/null
  "$wine" "$@" <&3 3<&- >"$program_out" 2>"$program_err" &
  program=$!
  # Stopping this script stops the program, as when it was the program itself.
  trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT HUP
  while :; do
    status=0
    wait "$program" || status=$?
    kill -0 "$program" 2>/dev/null || break
  done
}

# --again-if-silent (the test runner's form): a loaded Wine now and then fails
# to start a program at all, which then ends with a failure and not a byte of
# output. A test program always prints before it can fail, so such a run is
# Wine's, not the program's: it is started again, at most twice, and says so.
run_detached_from_our_streams() {
  local again_if_silent=$1 tries=1
  shift
  program_out=$(mktemp) program_err=$(mktemp)
  trap 'rm -f "$program_out" "$program_err"' EXIT
  run_once "$@"
  while [[ $again_if_silent == yes && $status -ne 0 && $tries -lt 3 && ! -s $program_out && ! -s $program_err ]]; do
    echo "wine-run.sh: $1 ended with status $status before printing anything; starting it again" >&2
    tries=$((tries + 1))
    run_once "$@"
  done
  cat "$program_out"
  cat "$program_err" >&2
  return "$status"
}

# --stop ends every Wine process of the prefix, and its server.
if [[ "${1:-}" == --stop ]]; then
  "$wineserver" -k >/dev/null 2>&1 || true
  exit 0
fi
again_if_silent=no
if [[ "${1:-}" == --again-if-silent ]]; then
  again_if_silent=yes
  shift
fi
start_wine
run_detached_from_our_streams "$again_if_silent" "$@"
