#!/usr/bin/env bash
# Builds the program and makes its Debian package with CPack: zav-kez_<version>_<arch>.deb
# in OUT_DIR (default: <build folder>/packages). BUILD_DIR chooses the build folder
# (default: build). The package is checked by test_package (ctest) too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test

build_dir=${BUILD_DIR:-build}
out_dir=${OUT_DIR:-$build_dir/packages}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the package holds; packing itself builds nothing.
cmake --build "$build_dir" -j"$jobs" --target ZAV_KEZ zav_icon zav_docs
mkdir -p "$out_dir"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$(cd "$out_dir" && pwd)"
rm -rf "$out_dir/_CPack_Packages"

for deb in "$out_dir"/*.deb; do
  if command -v appstreamcli >/dev/null 2>&1; then
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/ro.zav.zav_kez.metainfo.xml \
      > "$out_dir/metainfo.xml"
    appstreamcli validate --no-net "$out_dir/metainfo.xml"
    rm -f "$out_dir/metainfo.xml"
  fi
  # lintian leaves a cache file (mldbm-elf-*) in its temporary folder: one of its own.
  lintian_tmp=$(mktemp -d)
  status=0
  TMPDIR=$lintian_tmp lintian --fail-on error "$deb" || status=$?
  rm -rf "$lintian_tmp"
  [ "$status" -eq 0 ] || exit "$status"
  echo "Package: $deb ($(stat -c %s "$deb") bytes)"
done
