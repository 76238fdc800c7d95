#!/usr/bin/env bash
# Builds everything and runs every test twice: an ordinary build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The ordinary build also builds the picture page and runs its browser test. That test needs
# emscripten, Chromium, node and its one npm package (playwright-core, fetched here by `npm ci`
# where npm is); where any is missing it is skipped, which is said before and after the run.
web_missing=()
command -v em++ >/dev/null || web_missing+=("em++ (Debian's emscripten)")
command -v chromium >/dev/null || command -v chromium-browser >/dev/null || web_missing+=("chromium")
command -v node >/dev/null || web_missing+=("node (Debian's nodejs)")
if [ ! -d web/node_modules/playwright-core ]; then
  if ! command -v npm >/dev/null; then
    web_missing+=("playwright-core (no npm to run npm ci in web/)")
  elif ! (cd web && npm ci --ignore-scripts --no-audit --no-fund); then
    web_missing+=("playwright-core (npm ci in web/ failed)")
  fi
fi
say_web_skipped() {
  [ ${#web_missing[@]} -eq 0 ] && return
  local list
  list=$(printf '%s, ' "${web_missing[@]}")
  echo
  echo "*** THE BROWSER TEST (web_page) IS SKIPPED: missing ${list%, }."
  echo "*** .ci/run installs what a fresh Debian machine lacks."
  echo
}
say_web_skipped

# The cases that a test left out (a reader or tool missing, or what only Linux has under
# Wine): each said with its reason, as the end-to-end tests print them.
say_cases_skipped() { # BUILD_DIR
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] && grep -q '^SKIPPED ' "$log" || return 0
  echo "Cases left out in $1, each with its reason:"
  grep '^SKIPPED ' "$log" | sort -u
}

# Windows, cross-built with MinGW-w64 where it is installed, and tested under Wine. Its first
# configure builds libpng, libdeflate and libarchive from Debian's source packages: minutes of
# mostly one core's work, so it starts now, in a process group of its own, beside the Linux
# builds, and is waited for after them (or ended with its group when this script fails first).
windows_configure=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  mkdir -p build-win
  setsid -w cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    >build-win/configure.log 2>&1 </dev/null &
  windows_configure=$!
else
  echo "MinGW-w64 (g++-mingw-w64-x86-64-posix) not installed: the Windows build is left out"
fi
on_exit() {
  say_web_skipped
  if [ -n "$windows_configure" ]; then kill -- "-$windows_configure" 2>/dev/null || true; fi
}
trap on_exit EXIT

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_WEB=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
say_cases_skipped build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure
say_cases_skipped build-asan

if [ -n "$windows_configure" ]; then
  configured=0
  wait "$windows_configure" || configured=$?
  windows_configure=
  cat build-win/configure.log
  [ "$configured" -eq 0 ] || exit "$configured"
  cmake --build build-win -j "$jobs"
  ctest --test-dir build-win -j "$jobs" --output-on-failure
  say_cases_skipped build-win
fi
