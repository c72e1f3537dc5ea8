#!/usr/bin/env bash
# Cross-builds the whole program and its Windows test programs with MinGW-w64 against the
# Windows SDK (preset mingw-full) and runs the tests under Wine, in a Wine prefix of their
# own thrown away afterwards, against the cluster and the HTTPS feed that
# windows_test_services (from the Linux build) starts on this side. Exits non-zero on any
# failure. Called by scripts/test.sh after the Linux build.
#   scripts/test-windows.sh [ctest regex]   only the Windows tests whose names match
#   LINUX_BUILD_DIR   the Linux build with windows_test_services (default: build)
#   MINGW_BUILD_DIR   the Windows build folder (default: build-mingw-full)
#   ZAV_SDK_DIR       where the SDK is unpacked (default: build-windows-sdk; the preset
#                     mingw-full looks in build-windows-sdk/zav-kez-windows-sdk)
set -euo pipefail
cd "$(dirname "$0")/.."
only=()
if [ -n "${1:-}" ]; then
  only=(-R "$1")
fi

linux_build=${LINUX_BUILD_DIR:-build}
build_dir=${MINGW_BUILD_DIR:-build-mingw-full}
jobs=$(nproc 2>/dev/null || echo 2)
now() { date +%s; }
stage_start=$(now)
stage() {
  local end
  end=$(now)
  echo "test-windows.sh: $1 took $((end - stage_start)) s"
  stage_start=$end
}

# 1. The SDK: scripts/windows-sdk.sh unpacks the tarball kept beside the project
#    (../shared/windows-sdk) when its manifest matches the script's recipe, and builds it
#    from source otherwise; either way only when the same tarball is not unpacked already.
sdk_dir=${ZAV_SDK_DIR:-build-windows-sdk}
prefix=$sdk_dir/zav-kez-windows-sdk
ZAV_SDK_DIR=$sdk_dir scripts/windows-sdk.sh >/dev/null
if [ ! -f "$prefix/bin/Qt6Core.dll" ]; then
  echo "test-windows.sh: $prefix holds no Windows Qt" >&2
  exit 1
fi
stage "the Windows SDK"

# 2. One Wine prefix for the whole run (its first start takes a while), on a virtual
#    display of the run's own (scripts/wine-session.sh): the build runs its icon tool in it
#    too, and every program of the run has the display (the layout test draws on it).
# shellcheck source=scripts/wine-session.sh
. scripts/wine-session.sh
services_pid=
services_dir=$(mktemp -d "${TMPDIR:-/tmp}/zav-winsvc.XXXXXX")
stop_all() {
  wine_session_stop
  if [ -n "$services_pid" ]; then
    exec 4>&- 5>&-
    # shellcheck disable=SC2086
    wait $services_pid 2>/dev/null || true
  fi
  rm -rf "$services_dir"
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
if ! wine_session_start "$services_dir"; then
  echo "test-windows.sh: Wine could not be made ready (above)" >&2
  exit 1
fi
# cmake/on-display.sh runs the layout test on this display instead of one of its own.
ZAV_WINE_DISPLAY=$DISPLAY
export ZAV_WINE_DISPLAY
stage "Wine's prefix"

# 3. The Windows build.
cmake --preset mingw-full -B "$build_dir" -DCMAKE_PREFIX_PATH="$(realpath "$prefix")" -DZAV_WERROR=ON >/dev/null
cmake --build "$build_dir" -j"$jobs"
stage "the Windows build"

# 4. Two clusters with a feed each, on this side, so that the test programs run two at a
#    time (each cluster's programs one after another): the second's variables are handed
#    over as ZAV_TEST_B_*. A service program runs until its standard input closes.
cmake --build "$linux_build" -j"$jobs" --target windows_test_services >/dev/null
services_pids=()
for slot in a b; do
  mkfifo "$services_dir/control-$slot"
  "$linux_build/tests/windows_test_services" <"$services_dir/control-$slot" >"$services_dir/env-$slot" &
  services_pids+=($!)
done
exec 4>"$services_dir/control-a" 5>"$services_dir/control-b"
services_pid=${services_pids[*]}
for slot in a b; do
  for _ in $(seq 1 600); do
    if grep -qx ready "$services_dir/env-$slot" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  if ! grep -qx ready "$services_dir/env-$slot"; then
    echo "test-windows.sh: windows_test_services did not start" >&2
    exit 1
  fi
  while IFS='=' read -r name value; do
    if [ "$name" != ready ]; then
      if [ "$slot" = b ]; then
        name=ZAV_TEST_B_${name#ZAV_TEST_}
      fi
      export "$name=$value"
    fi
  done <"$services_dir/env-$slot"
done
stage "the clusters and the feeds"

# 5. Every Windows test program under Wine.
if ! wine_session_alive; then
  echo "test-windows.sh: the command prompt that keeps Wine's desktop process has ended" >&2
  exit 1
fi
# A Wine process has been seen to hang once at its exit after its tests had passed: an
# entry that times out runs once more (one that fails never does). Such a second run is
# named at the end, so that a hang that comes back is seen and not taken for a pass.
status=0
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --repeat after-timeout:2 "${only[@]}" \
  | tee "$services_dir/ctest.log" || status=$?
if grep -qF '***Timeout' "$services_dir/ctest.log"; then
  echo "test-windows.sh: NOTE: these entries timed out once (each was run again; ctest's summary above says whether it then passed):" >&2
  grep -F '***Timeout' "$services_dir/ctest.log" >&2
fi
if [ "$status" -ne 0 ]; then
  exit "$status"
fi

stage "the tests under Wine"
