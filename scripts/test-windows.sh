#!/usr/bin/env bash
# Cross-builds the Windows-only code (the platform unit, its test program and a stand-in
# module) with MinGW-w64 and runs the tests under Wine in a Wine prefix of their own,
# thrown away afterwards. Exits non-zero on any failure. Called by scripts/test.sh;
# MINGW_BUILD_DIR chooses the build folder (default: build-mingw).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${MINGW_BUILD_DIR:-build-mingw}
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mingw-cross -B "$build_dir"
cmake --build "$build_dir" -j"$jobs"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zav-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The first start builds the prefix; timed apart, so that the tests' own time stays plain.
start=$(date +%s)
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
echo "Wine prefix ready in $(( $(date +%s) - start )) s"

ctest --test-dir "$build_dir" --output-on-failure
