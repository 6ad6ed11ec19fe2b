#include <benchmark/benchmark.h>

#include "platform/dispatch/dispatch.h"

namespace {

// An uncontended claim and release: the node claim's fast path.
void BM_SemaphoreWaitSignal(benchmark::State &state) {
  dispatch_semaphore_t s = dispatch_semaphore_create(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER));
    benchmark::DoNotOptimize(dispatch_semaphore_signal(s));
  }
  dispatch_release(s);
}
BENCHMARK(BM_SemaphoreWaitSignal);

// Items through the global queue, waited for as a group every `range(0)` items.
void BM_GlobalQueueAsync(benchmark::State &state) {
  dispatch_group_t group = dispatch_group_create();
  dispatch_queue_t global = dispatch_get_global_queue(0, 0);
  const long batch = state.range(0);
  long n = 0;
  for (auto _ : state) {
    dispatch_group_enter(group);
    dispatch_async_f(global, group, [](void *g) { dispatch_group_leave(static_cast<dispatch_group_t>(g)); });
    if (++n % batch == 0) dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  }
  dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  state.SetItemsProcessed(state.iterations());
  dispatch_release(group);
}
BENCHMARK(BM_GlobalQueueAsync)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
