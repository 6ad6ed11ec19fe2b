#!/usr/bin/env bash
# Sets up what is missing, builds and runs the program with the given options.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESU_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)"
if [ ! -x build-run/platform/main/kesu ]; then
  echo "The program itself is not built yet; the platform libraries are in build-run/." >&2
  exit 0
fi
exec build-run/platform/main/kesu "$@"
