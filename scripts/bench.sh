#!/usr/bin/env bash
# Builds and runs the benchmarks. Each prints its figures beside a reference measured in
# the same run, as ratios, so that they hold on a noisy machine. They are not tests and
# ctest does not run them. A benchmark that fails is reported with what it wrote to its
# error output, and the others still run; the script then exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
benchmarks=(bench_startup bench_signon bench_company_list bench_signon_storm)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON &&
       cmake --build "$build_dir" -j"$(nproc 2>/dev/null || echo 2)" --target "${benchmarks[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench.sh: the benchmarks did not build" >&2
  exit 1
fi

# The sign-on storm holds three connections for each of its 1,000 desktops, and PgBouncer
# as many again: as many open files as this shell may have.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

echo "== $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)"
failed=()
for bench in "${benchmarks[@]}"; do
  echo
  status=0
  "$build_dir/tests/bench/$bench" 2>"$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "bench.sh: $bench failed with status $status; its error output:"
    sed 's/^/  /' "$log"
    failed+=("$bench")
  fi
done

# The Windows build under Wine, where Wine and that build (with its probes) are there
# (scripts/test-windows.sh builds it; MINGW_BUILD_DIR names another folder): its start-up,
# and its sign-on through the delaying relay beside this build's in the same run.
windows_dir=${MINGW_BUILD_DIR:-build-mingw-full}
if [ -x /usr/lib/wine/wine64 ] && [ -d "$windows_dir/tests/bench" ]; then
  sdk=$(scripts/windows-sdk.sh 2>/dev/null | tail -n1)
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine-bench.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  WINEPATH="$(sed 's|/|\\|g; s|^|Z:|' <<<"$sdk/bin")"
  export WINEPATH
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine-bench-run.XXXXXX")
  xvfb_pid=
  stop_wine() {
    rm -f "$log"
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$WINEPREFIX" "$wine_dir"
  }
  trap stop_wine EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  # wine_setup <what> <seconds> <command...>: one step of making the prefix, bounded; when it
  # fails or runs past its time, its output is reported and nothing runs under Wine.
  wine_ready=1
  wine_setup() {
    local what=$1 seconds=$2 status=0
    shift 2
    [ "$wine_ready" -eq 1 ] || return 0
    timeout -k 5 "$seconds" "$@" </dev/null >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      echo
      if [ "$status" -eq 124 ]; then
        echo "bench.sh: $what ran past $seconds s; its output:"
      else
        echo "bench.sh: $what failed with status $status; its output:"
      fi
      sed 's/^/  /' "$log"
      failed+=("Wine: $what")
      wine_ready=0
    fi
  }
  # Wine's desktop process starts with the prefix and stays on the X display it got, and
  # windows open only there: so the whole Wine part runs on a virtual display of its own,
  # started before the prefix is made (never the desktop's display), as in
  # scripts/test-windows.sh.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$wine_dir/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$wine_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$wine_dir/display" ]; then
    DISPLAY=:$(head -n1 "$wine_dir/display")
    export DISPLAY
    unset WAYLAND_DISPLAY XAUTHORITY
  else
    echo
    echo "bench.sh: Xvfb did not start within 30 s: nothing measured under Wine"
    failed+=("Wine: Xvfb")
    wine_ready=0
  fi
  # The prefix is made and Wine's server and desktop process kept running before anything
  # is timed (the server started first: with a server already running, `wineserver -p`
  # fails and changes nothing). The desktop process ends some seconds after the last
  # Windows program, so a command prompt waiting on a pipe it holds both ends of stays
  # until `wineserver -k`.
  if [ "$wine_ready" -eq 1 ]; then
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
    mkfifo "$wine_dir/keep-wine"
    /usr/lib/wine/wine64 cmd <>"$wine_dir/keep-wine" >/dev/null 2>&1 &
    keeper_pid=$!
  fi
  wine_setup "making the Wine prefix" 180 /usr/lib/wine/wine64 cmd /c exit
  # A probe that crashes ends with Wine's backtrace instead of waiting on a dialog.
  wine_setup "turning Wine's crash dialog off" 60 \
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  if [ "$wine_ready" -eq 1 ] && ! kill -0 "$keeper_pid" 2>/dev/null; then
    echo
    echo "bench.sh: the command prompt that keeps Wine's desktop process has ended: nothing measured under Wine"
    failed+=("Wine: desktop process")
    wine_ready=0
  fi
  windows_bench=$(realpath "$windows_dir/tests/bench")
  # run_wine <name> <command...>: one benchmark under Wine, reported as those above (each
  # bounds its own waits on the Windows programs; this bound only catches what they miss).
  run_wine() {
    local name=$1 status=0
    shift
    echo
    timeout -k 10 1800 "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "bench.sh: $name failed with status $status$([ "$status" -eq 124 ] && echo ' (past 30 minutes)'); its error output:"
      sed 's/^/  /' "$log"
      failed+=("$name")
    fi
  }
  if [ "$wine_ready" -ne 1 ]; then
    :
  elif [ -f "$windows_bench/startup_probe_zav.exe" ]; then
    run_wine "bench_startup --wine" "$build_dir/tests/bench/bench_startup" --wine "$windows_bench"
  else
    echo "bench.sh: $windows_bench has no startup_probe_zav.exe (scripts/test-windows.sh builds it): start-up under Wine not measured"
  fi
  if [ "$wine_ready" -ne 1 ]; then
    :
  elif [ -f "$windows_bench/signon_probe.exe" ]; then
    run_wine "bench_signon --wine" "$build_dir/tests/bench/bench_signon" --wine "$windows_bench"
  else
    echo "bench.sh: $windows_bench has no signon_probe.exe (scripts/test-windows.sh builds it): sign-on under Wine not measured"
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "bench.sh: failed: ${failed[*]}" >&2
  exit 1
fi
