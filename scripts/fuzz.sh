#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for the given number of
# seconds (default 60): scripts/fuzz.sh [seconds]. Exits non-zero when a target crashes, trips
# a sanitizer or breaks one of its properties; the input that did it is kept under
# <build folder>/findings/<target>/ and can be replayed with <build folder>/<target> <file>.
# FUZZ_BUILD_DIR chooses the build folder (default: build-fuzz), CXX_FUZZ the clang++ to use.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
compiler=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++ || true)}
if [ -z "$compiler" ]; then
  echo "fuzz.sh: clang++ is not installed (scripts/install-deps.sh installs clang-14)" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S tests/fuzz -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build_dir" -j"$jobs"

status=0
while read -r target seeds; do
  [ -n "$target" ] || continue
  # Inputs found while fuzzing go to the build folder; the committed seeds are only read.
  found="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  log="$build_dir/logs/$target.log"
  mkdir -p "$found" "$findings" "$(dirname "$log")"
  if "$build_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$found" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    echo "fuzz: $target ${seconds} s, ${runs:-?} runs, no finding"
  else
    status=1
    echo "fuzz: $target FAILED; the end of its log ($log):" >&2
    tail -n 60 "$log" >&2
    ls -1 "$findings" >&2 || true
  fi
done < "$build_dir/fuzz-targets.txt"
exit $status
