#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: a plain build with warnings
# as errors, the same tests and a 30 s soak under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and the
# fuzzers (OSC datagrams, frame-sharing messages, port value texts) for a bounded
# time each; then the whole-road benchmark, briefly, to show that it completes.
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
# The whole program under load for 30 s, its accounting checked.
ASAN_OPTIONS=detect_leaks=1 tools/netns-run build-asan/tools/soak/kesu-soak --seconds 30

build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESU_SANITIZE=thread -DKESU_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency

# The fuzzers need clang; their build instruments only what the harnesses link. Each
# starts from its seed corpus, copied to a scratch folder because libFuzzer adds to it.
cmake -S . -B build-fuzz -DKESU_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DKESU_SANITIZE=fuzzer-no-link,address,undefined -DKESU_BENCH=OFF \
  -DKESU_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target osc_datagram_fuzz framesharing_wire_fuzz \
  types_text_fuzz
fuzz() {  # fuzz HARNESS-FOLDER NAME [libFuzzer options...]
  local folder=$1 name=$2; shift 2
  local corpus=build-fuzz/corpus-$name
  rm -rf "$corpus" && cp -r "$folder/corpus" "$corpus"
  "build-fuzz/$folder/$name" "$corpus" -max_total_time=20 -artifact_prefix=build-fuzz/ \
    -print_final_stats=0 "$@"
}
fuzz tests/osc/fuzz osc_datagram_fuzz -max_len=4096 -dict=tests/osc/fuzz/osc.dict
fuzz tests/framesharing/fuzz framesharing_wire_fuzz -max_len=1024
# The types log each text that is not JSON; the fuzzer keeps its own output.
fuzz tests/types/fuzz types_text_fuzz -max_len=8192 -dict=tests/types/fuzz/json.dict -close_fd_mask=2

# The plain build runs last, so that its summary closes the output.
build build
ctest --test-dir build --output-on-failure -j "$jobs"
# The whole-road benchmark, briefly, so that it cannot break unseen: only that it
# completes counts, not its figures. Its output is shown only when it fails, so that
# ctest's summary still closes the output.
tools/netns-run build/bench/program/program_bench --sizes 320x180,640x360 --changes 5 \
  --controls 10 --frames 60 --idle-seconds 1 --memory-frames 250 >build/program_bench.log 2>&1 ||
  { cat build/program_bench.log; exit 1; }
