#!/usr/bin/env bash
# Makes the Windows installer ZAV_KEZ-<version>-win64-setup.exe with CPack's NSIS generator
# (Debian's makensis) from the MinGW-w64 cross build, and the two Windows programs its test
# needs (the stand-in module and the sign-on driver). The SDK comes from
# scripts/windows-sdk.sh (the prebuilt tarball when it is there). Prints the installer's
# path and size. WINDOWS_BUILD_DIR chooses the cross build's folder (default: build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${WINDOWS_BUILD_DIR:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  sdk=$(scripts/windows-sdk.sh | tail -n1)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DCMAKE_TOOLCHAIN_FILE="$sdk/share/zav-kez-sdk/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$sdk" \
    -DQT_HOST_PATH=/usr
fi
cmake --build "$build_dir" -j"$jobs" --target ZAV_KEZ zav_icon zav_signon_driver module_stub

start=$(date +%s)
(cd "$build_dir" && cpack -G NSIS -B "$PWD")
installer=$(ls "$build_dir"/ZAV_KEZ-*-win64-setup.exe)
echo "installer: $installer ($(stat -c %s "$installer") bytes, made in $(( $(date +%s) - start )) s)"
