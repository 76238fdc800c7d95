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

# Windows, cross-built with MinGW-w64 where it is installed (its first configure builds
# libpng, libdeflate and libarchive from Debian's source packages), and tested under Wine.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
  cmake --build build-win -j "$jobs"
  ctest --test-dir build-win -j "$jobs" --output-on-failure
else
  echo "MinGW-w64 (g++-mingw-w64-x86-64-posix) not installed: the Windows build is left out"
fi
