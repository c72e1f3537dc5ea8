# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine for a while (the Windows tests,
# the benchmarks): one Wine prefix made for the session and removed after it, on a virtual
# X display of the session's own, never the desktop's.
#
#   wine_session_start DIR   makes it ready; DIR is a folder of the caller's for the
#                            display's number and a pipe. Exports WINEPREFIX, DISPLAY,
#                            WINEDEBUG and WINEDLLOVERRIDES. Returns 1, having said why on
#                            standard error, when something could not be made ready.
#   wine_session_alive       whether Wine's background programs are still kept running
#   wine_session_stop        ends every program of the prefix, its server and the display,
#                            and removes the prefix
#
# Wine's desktop process starts with the prefix and stays on the X display it got, and a
# program can open windows only there: so the display comes first. Wine's server and its
# background programs (services, the desktop process) start here with nothing of the
# caller's open: started by a later program, they would inherit its output pipes and hold
# them open long after it ended. The desktop process ends some seconds after the last
# Windows program, so a command prompt waiting on a pipe stays for the session (it holds
# both ends of the pipe itself, so its input never ends; `wineserver -k` ends it). Wine's
# menu builder is off, so nothing is copied into the Linux user's menus, and so is its
# crash dialog: a program that crashes prints a backtrace and ends instead of waiting on a
# window. Every wait is bounded.

# What this session made, so that stopping touches nothing else (not a WINEPREFIX the
# caller had before the session started).
wine_session_prefix=
wine_session_xvfb=
wine_session_keeper=

wine_session_start() {
  local dir=$1
  # Callers test this function, so `set -e` does not act inside it: each step is checked.
  if ! wine_session_prefix=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine.XXXXXX"); then
    echo "no folder could be made for the Wine prefix" >&2
    return 1
  fi
  WINEPREFIX=$wine_session_prefix
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  wine_session_xvfb=$!
  for _ in $(seq 1 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$wine_session_xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start within 30 s" >&2
    return 1
  fi
  DISPLAY=:$(head -n1 "$dir/display")
  export DISPLAY
  unset WAYLAND_DISPLAY XAUTHORITY
  # Started first: with a server already running, `wineserver -p` fails and changes nothing.
  timeout 30 /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
  if ! mkfifo "$dir/keep-wine"; then
    echo "no pipe could be made in $dir" >&2
    return 1
  fi
  /usr/lib/wine/wine64 cmd <>"$dir/keep-wine" >/dev/null 2>&1 &
  wine_session_keeper=$!
  # Making the prefix takes some seconds.
  if ! timeout 300 /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1; then
    echo "Wine could not make its prefix in $WINEPREFIX within 300 s" >&2
    return 1
  fi
  if ! timeout 120 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
    /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1; then
    echo "Wine's crash dialog could not be turned off" >&2
    return 1
  fi
  if ! wine_session_alive; then
    echo "the command prompt that keeps Wine's desktop process has ended" >&2
    return 1
  fi
}

wine_session_alive() {
  [ -n "$wine_session_keeper" ] && kill -0 "$wine_session_keeper" 2>/dev/null
}

wine_session_stop() {
  if [ -n "$wine_session_prefix" ]; then
    WINEPREFIX=$wine_session_prefix timeout 30 /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$wine_session_prefix timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
  if [ -n "$wine_session_xvfb" ]; then
    kill "$wine_session_xvfb" 2>/dev/null || true
    wait "$wine_session_xvfb" 2>/dev/null || true
    wine_session_xvfb=
  fi
  if [ -n "$wine_session_prefix" ]; then
    rm -rf "$wine_session_prefix"
    wine_session_prefix=
  fi
}
