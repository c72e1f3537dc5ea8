#!/usr/bin/env bash
# Installs what is missing, builds the program and its tests, and runs every test; then,
# where clang is installed, runs each fuzz target of tests/fuzz for about 20 s.
#   scripts/test.sh --sanitize [ctest regex]
# builds instead in a folder of its own with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the suite there (only the tests whose names match the regex, when one is given).
# Exits non-zero on any failure. BUILD_DIR chooses the build folder (default: build, or
# build-sanitize with --sanitize); FUZZ_SECONDS the time per fuzz target (0: no fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
only=()
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  if [ -n "${2:-}" ]; then
    only=(-R "$2")
  fi
elif [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [--sanitize [ctest regex]]" >&2
  exit 2
fi

scripts/install-deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)

if [ "$sanitize" -eq 1 ]; then
  build_dir=${BUILD_DIR:-build-sanitize}
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  if [ ${#only[@]} -gt 0 ]; then
    # Only the chosen test programs (each test is named after its program) and what they use.
    mapfile -t targets < <(ctest --test-dir "$build_dir" -N "${only[@]}" | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#targets[@]} -eq 0 ]; then
      echo "test.sh: no test matches $2" >&2
      exit 2
    fi
    cmake --build "$build_dir" -j"$jobs" --target "${targets[@]}"
  else
    cmake --build "$build_dir" -j"$jobs"
  fi
  # Leaks are checked when each test program ends; the suite needs no suppressions.
  export ASAN_OPTIONS=detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1
  ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" "${only[@]}"
  exit 0
fi

build_dir=${BUILD_DIR:-build}
# Each stage's time, for the README's table.
stage_start=$(date +%s)
stage() {
  local end
  end=$(date +%s)
  echo "test.sh: $1 took $((end - stage_start)) s"
  stage_start=$end
}
mingw_dir=${MINGW_BUILD_DIR:-build-mingw-full}
# Warnings are errors here, so that the build stays free of them.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZAV_WERROR=ON \
  -DZAV_WINDOWS_BUILD_DIR="$(realpath -m "$mingw_dir")"
cmake --build "$build_dir" -j"$jobs"
stage "the Linux build"
# The whole program for Windows, cross-built, and its tests under Wine against a cluster
# and a feed started from the Linux build.
LINUX_BUILD_DIR=$build_dir MINGW_BUILD_DIR=$mingw_dir scripts/test-windows.sh
stage "the Windows build and tests under Wine"
# The installer, made from that Windows build; test_windows_installer, among the Linux
# tests, installs and tries it under Wine.
MINGW_BUILD_DIR=$mingw_dir scripts/windows-installer.sh
stage "the Windows installer"
ZAV_WINDOWS_INSTALLER_EXPECTED=1 ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
stage "the Linux tests"

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  if command -v clang++-14 >/dev/null 2>&1 || command -v clang++ >/dev/null 2>&1; then
    scripts/fuzz.sh "$fuzz_seconds"
    stage "fuzzing"
  else
    echo "test.sh: clang++ is not installed, so the fuzz targets were not run" >&2
  fi
fi
