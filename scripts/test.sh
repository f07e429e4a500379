#!/usr/bin/env bash
# Installs what is missing, checks the formatting of every source file, then
# builds and runs every test three times: a normal build with warnings as
# errors, a build under AddressSanitizer and UndefinedBehaviorSanitizer, and
# one under ThreadSanitizer; the Debian package is built and checked after the
# first. Last, the fuzz
# targets are built with clang and libFuzzer and each runs a fixed number of
# inputs from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== formatting"
scripts/check-format.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DUNHOST_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

echo "== build and test (warnings as errors)"
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== the Debian package: built, unpacked and checked"
scripts/package.sh -DUNHOST_WERROR=ON
scripts/check-package.sh
echo "== build and test under ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DUNHOST_SANITIZE=ON -DUNHOST_BENCHMARKS=OFF
echo "== build and test under ThreadSanitizer (parallel jobs run on threads)"
unset ASAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/testing/tsan.supp"
run_suite build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNHOST_TSAN=ON -DUNHOST_BENCHMARKS=OFF
unset TSAN_OPTIONS

echo "== fuzz targets, a short fixed run each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUNHOST_WERROR=ON -DUNHOST_FUZZ=ON -DUNHOST_TESTS=OFF -DUNHOST_BENCHMARKS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target unhost_fuzz
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure --timeout 120
