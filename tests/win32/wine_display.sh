#!/usr/bin/env bash
# Runs a command with an X server of its own (Xvfb), for Windows programs
# that show windows under Wine. No window manager runs there, so Wine draws
# the window frames itself (with its Marlett font for the title bar's
# buttons) and waits for none. Wine has no "Segoe UI", the window font, and
# its own choice is wider; Open Sans has nearly the same widths.
# Usage: wine_display.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/x_server.sh"

wine_run="$here/../../scripts/wine-run.sh"
work=$(mktemp -d)
settings="$work/settings.reg"
cleanup() {
  local status=$?
  "$wine_run" --stop
  x_server_stop
  ((status == 0)) || show_x_server_log
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
# The command finds the server's log in QUORVANE_XVFB_LOG, to show it when it fails.
x_server_start "$work/xvfb.log"

# Wine binds its desktop to the display of the first window it shows, and
# keeps it while its server lives. Windows here get a fresh one, and it goes
# with this display.
"$wine_run" --stop
cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="Open Sans"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
windows_settings=$(sed 's|/|\\|g; s|^|Z:|' <<<"$settings")
marlett='C:\windows\Fonts\marlett.ttf'
"$wine_run" cmd /c "regedit /S $windows_settings & if not exist $marlett copy /y Z:\usr\share\wine\fonts\marlett.ttf $marlett >nul"
"$@"
