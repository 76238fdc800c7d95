#!/usr/bin/env bash
# Builds everything and runs every test twice: an ordinary build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The ordinary build also builds the picture page and runs its browser test (skipped where
# emscripten, Chromium or the test's npm package is missing).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_WEB=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
