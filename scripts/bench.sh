#!/usr/bin/env bash
# Builds and runs the benchmarks. They print their figures beside a reference measured in
# the same run, as ratios; they are not tests and are not run by ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc 2>/dev/null || echo 2)" --target bench_company_list
echo "== $(date -u +%Y-%m-%d), $(nproc) cores"
"$build_dir/tests/bench_company_list"
