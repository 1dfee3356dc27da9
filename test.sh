#!/usr/bin/env bash
# Installs what is missing, runs the concurrency tests in a ThreadSanitizer build and each fuzz target
# briefly, then builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# The checking builds compile with clang, in under two thirds of the time GCC takes at their settings;
# the program itself (run.sh, scripts/build-release.sh) is built with GCC.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh --test

jobs=$(nproc)
# ccache (when the build finds it) names the checkout's own files relative to the build folder, so that a
# clone anywhere, a fresh one included, reuses what another checkout on this machine compiled. Builds with
# debug information would otherwise be told apart by the folder they were compiled in.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# CMake keeps the compiler a build folder was first configured with: one made with another starts afresh.
for dir in build/tsan build/asan; do
  grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$dir/CMakeCache.txt" || rm -rf "$dir"
done
CC=clang-14 CXX=clang++-14 cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target concurrency_tests
ctest --test-dir build/tsan -L concurrency --output-on-failure -j "$jobs" --timeout 600

# Every fuzz target for a few seconds (fuzz/run.sh SECONDS for a longer run).
fuzz/run.sh 5

# Last, so that the run ends with CTest's summary of every test.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
