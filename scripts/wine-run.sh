#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine in the project's own prefix; the
# build's tests use it as their emulator. The first call creates the prefix
# and leaves one persistent wineserver, so later programs start at once.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGS...]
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

start_wine
exec "$wine" "$@"
