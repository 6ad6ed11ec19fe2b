#include <benchmark/benchmark.h>

#include "platform/runtime/vuo_heap.h"

namespace {

// One retain and one release of a value that stays alive; with several threads,
// each thread has a value of its own.
void BM_RetainRelease(benchmark::State &state) {
  alignas(64) char value[64];
  VuoRegister(value, nullptr);
  VuoRetain(value);
  for (auto _ : state) {
    benchmark::DoNotOptimize(VuoRetain(value));
    benchmark::DoNotOptimize(VuoRelease(value));
  }
  VuoRelease(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetainRelease)->Threads(1)->Threads(8)->UseRealTime();

// Register, retain and release (disposing) a fresh value: the life of a short-lived
// value such as an event's composition state.
void BM_RegisterDispose(benchmark::State &state) {
  alignas(64) char value[64];
  for (auto _ : state) {
    VuoRegister(value, nullptr);
    VuoRetain(value);
    benchmark::DoNotOptimize(VuoRelease(value));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterDispose)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
