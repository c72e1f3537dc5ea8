#!/bin/sh
# Runs a command on the X display named by DISPLAY (scripts/test-windows.sh starts one for
# the whole Wine run: a Wine prefix opens windows only on the display its first program had),
# or, when none is set, on a virtual display of its own.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
