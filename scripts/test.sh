#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every test.
# Exits non-zero on any failure. BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$build_dir" -j"$jobs"
# What only Windows has, cross-built and run under Wine.
scripts/test-windows.sh
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
