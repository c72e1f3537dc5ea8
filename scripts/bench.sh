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
  trap 'rm -f "$log"; /usr/lib/wine/wineserver -k 2>/dev/null; /usr/lib/wine/wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
  # The prefix is made and the wine server kept running before anything is timed (started
  # first: with a server already running, `wineserver -p` fails and changes nothing).
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
  # A probe that crashes ends with Wine's backtrace instead of waiting on a dialog.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1 || true
  windows_bench=$(realpath "$windows_dir/tests/bench")
  # run_wine <name> <command...>: one benchmark under Wine, reported as those above.
  run_wine() {
    local name=$1 status=0
    shift
    echo
    "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ]; then
      echo "bench.sh: $name failed with status $status; its error output:"
      sed 's/^/  /' "$log"
      failed+=("$name")
    fi
  }
  if [ -f "$windows_bench/startup_probe_zav.exe" ]; then
    display=()
    [ -z "${DISPLAY:-}" ] && display=(xvfb-run -a -s "-screen 0 1024x768x24")
    run_wine "bench_startup --wine" "${display[@]}" "$build_dir/tests/bench/bench_startup" --wine "$windows_bench"
  else
    echo "bench.sh: $windows_bench has no startup_probe_zav.exe (scripts/test-windows.sh builds it): start-up under Wine not measured"
  fi
  if [ -f "$windows_bench/signon_probe.exe" ]; then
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
