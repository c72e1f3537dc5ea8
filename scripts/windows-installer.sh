#!/usr/bin/env bash
# Makes the Windows installer ZAV_KEZ-<version>-win64-setup.exe with CPack's NSIS generator
# (Debian's makensis) from the MinGW-w64 cross build (preset mingw-full), and the two Windows
# programs its test needs (the sign-on driver and the stand-in module, in installer-test/).
# The SDK comes from scripts/windows-sdk.sh (the prebuilt tarball when it is there). Prints
# the installer's path and size. Called by scripts/test.sh after the Windows tests.
#   MINGW_BUILD_DIR   the Windows build folder (default: build-mingw-full)
#   ZAV_SDK_DIR       where the SDK is unpacked (default: build-windows-sdk)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${MINGW_BUILD_DIR:-build-mingw-full}
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

sdk=$(scripts/windows-sdk.sh | tail -n1)
cmake --preset mingw-full -B "$build_dir" -DCMAKE_PREFIX_PATH="$(realpath "$sdk")" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target ZAV_KEZ zav_icon zav_signon_driver

rm -f "$build_dir"/ZAV_KEZ-*-win64-setup.exe
(cd "$build_dir" && cpack -G NSIS -B "$PWD" >/dev/null)
installer=$(ls "$build_dir"/ZAV_KEZ-*-win64-setup.exe)
size=$(stat -c %s "$installer")
echo "windows-installer.sh: $installer, $size bytes ($((size / 1024)) KiB), in $(( $(date +%s) - start )) s"
