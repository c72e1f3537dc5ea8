#!/bin/sh
# Runs a Windows program under Wine's 64-bit loader, in WINEPREFIX when set, else in
# ZAV_WINE_DEFAULT_PREFIX (made on first use).
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$ZAV_WINE_DEFAULT_PREFIX
  export WINEPREFIX
fi
exec /usr/lib/wine/wine64 "$@"
