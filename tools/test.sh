#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: a plain build with warnings
# as errors, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

jobs=$(nproc)
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DKESU_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build-asan -DCMAKE_BUILD_TYPE=Debug -DKESU_SANITIZE=address,undefined -DKESU_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESU_SANITIZE=thread -DKESU_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency

# The plain build runs last, so that its summary closes the output.
build build
ctest --test-dir build --output-on-failure -j "$jobs"
