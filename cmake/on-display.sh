#!/bin/sh
# Runs a command on the virtual X display that scripts/test-windows.sh starts for the whole
# Wine run (ZAV_WINE_DISPLAY: a Wine prefix opens windows only on the display its first
# program had), or else on a virtual display of its own, never on the desktop's.
if [ -n "${ZAV_WINE_DISPLAY:-}" ]; then
  DISPLAY=$ZAV_WINE_DISPLAY exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
