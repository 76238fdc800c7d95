#!/usr/bin/env bash
# Builds the project as a user who only wants to convert: no GoogleTest, no Google Benchmark.
#   check_minimal_build.sh SOURCE_DIR CXX_COMPILER GENERATOR
# The configure output names what was left out, the programs (and whatever else installs)
# are built, unit_tests and the benchmarks are not, and the script tests of that build pass.
set -u
source=$1 compiler=$2 generator=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cmake -S "$source" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: configure without GoogleTest and Google Benchmark"
  exit 1
fi
grep -q "GoogleTest not found: unit_tests" "$work/configure.log" ||
  fail "the configure output does not say that unit_tests is left out"
grep -q "Google Benchmark not found" "$work/configure.log" ||
  fail "the configure output does not say that the benchmarks are left out"

if ! cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  echo "FAIL: build without GoogleTest and Google Benchmark"
  exit 1
fi
for program in rondix tesmar gavrel murket; do
  [ -x "$work/build/bin/$program" ] || fail "$program is not built"
done
for left_out in unit_tests benchmarks; do
  [ ! -e "$work/build/bin/$left_out" ] || fail "$left_out is built without its library"
done

# Every test of that build needs no GoogleTest; this one is left out, or it would run
# itself again.
if ! ctest --test-dir "$work/build" -j 4 -E '^build_without_test_libraries$' --output-on-failure \
    >"$work/ctest.log" 2>&1; then
  cat "$work/ctest.log"
  fail "the script tests of the build without GoogleTest"
fi
grep -E "tests passed|Total Test" "$work/ctest.log"

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "built and tested without GoogleTest and Google Benchmark"
