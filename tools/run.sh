#!/usr/bin/env bash
# Sets up what is missing, builds the program (Release, without tests) and runs it
# with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESU_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target kesu kesu-publish
exec build-run/platform/main/kesu "$@"
