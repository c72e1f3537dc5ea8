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

if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "bench.sh: failed: ${failed[*]}" >&2
  exit 1
fi
