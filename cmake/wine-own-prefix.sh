#!/bin/sh
# Runs one Windows program under Wine in a Wine prefix made for it alone and removed
# afterwards, for a program that must not share the test run's prefix. Run it on the X
# display the program is to have (a Wine prefix opens windows only on the display its first
# program had, and that first program is the one here that turns Wine's crash dialog off, so
# that a crash prints a backtrace and ends instead of waiting on a window). At the end the
# prefix's wineserver, and with it every program left in the prefix, is ended. Every wait is
# bounded; the exit status is the program's (124 when it ran out of time).
#   ZAV_WINE_PROGRAM_TIMEOUT   seconds the program may take (default 300)
set -u
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine-own.XXXXXX") || exit 1
export WINEPREFIX
finish() {
  timeout 30 "$server" -k >/dev/null 2>&1
  timeout 60 "$server" -w >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT
# The server and Wine's background programs start here with nothing of the caller's open
# (started by the program, they would hold its output pipes open after it ended).
timeout 30 "$server" -p </dev/null >/dev/null 2>&1
if ! timeout 120 "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1; then
  echo "wine-own-prefix.sh: could not turn Wine's crash dialog off in $WINEPREFIX" >&2
  finish
  exit 1
fi
timeout "${ZAV_WINE_PROGRAM_TIMEOUT:-300}" "$wine" "$@"
status=$?
finish
exit "$status"
