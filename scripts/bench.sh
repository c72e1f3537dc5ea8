#!/usr/bin/env bash
# Builds and runs the benchmarks. Each prints its figures beside a reference measured in
# the same run, as ratios, so that they hold on a noisy machine. They are not tests and
# ctest does not run them. A benchmark that fails is reported with what it wrote to its
# error output, and the others still run; the script then exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
build_dir=${BUILD_DIR:-build}
benchmarks=(bench_startup bench_signon bench_company_list bench_failover bench_signon_storm)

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
  sdk=
  if ! sdk=$(scripts/windows-sdk.sh 2>"$log" | tail -n1); then
    echo
    echo "bench.sh: the Windows SDK could not be made ready, so nothing was measured under Wine:"
    sed 's/^/  /' "$log"
    failed+=("Wine")
  fi
  # One Wine prefix whose server and desktop process are kept running, on a virtual display
  # of its own (scripts/wine-session.sh), made before anything is timed; when it cannot be
  # made ready, why is reported and nothing runs under Wine.
  # shellcheck source=scripts/wine-session.sh
  . scripts/wine-session.sh
  WINEPATH="$(sed 's|/|\\|g; s|^|Z:|' <<<"$sdk/bin")"
  export WINEPATH
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine-bench-run.XXXXXX")
  trap 'rm -f "$log"; wine_session_stop; rm -rf "$wine_dir"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  wine_ready=1
  if [ -z "$sdk" ]; then
    wine_ready=0
  elif ! wine_session_start "$wine_dir" 2>"$log"; then
    echo
    echo "bench.sh: Wine could not be made ready, so nothing was measured under Wine:"
    sed 's/^/  /' "$log"
    failed+=("Wine")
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
