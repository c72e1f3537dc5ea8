#!/usr/bin/env bash
# Builds and runs the benchmarks. Each prints its figures beside a reference measured in
# the same run, as ratios, so that they hold on a noisy machine. They are not tests and
# ctest does not run them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc 2>/dev/null || echo 2)" \
  --target bench_startup bench_signon bench_company_list >/dev/null
echo "== $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)"
echo
"$build_dir/tests/bench_startup" 2>/dev/null
echo
"$build_dir/tests/bench_signon" 2>/dev/null
echo
"$build_dir/tests/bench_company_list" 2>/dev/null
