#include <benchmark/benchmark.h>

#include "platform/runtime/vuo_runtime_control.h"
#include "tests/runtime/fake_plan.h"

namespace {

// Empty events of the OSC plan's shape (41 chains, two roots, fan-outs, fan-ins of
// ten and twelve), each scheduled on a trigger queue and run to its end: the
// runtime's scheduling cost per event, with the fake composition's own per-event
// allocations (composition state, upstream arrays) included.
//
// Pipelined: events are fired back to back and the benchmark waits for all of them
// every `range(0)` events, as a burst of OSC messages would arrive.
void BM_EmptyEventOf41Chains(benchmark::State &state) {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  kesu::test::PlanRunner runner(runtime, kesu::test::oscPlan());
  dispatch_queue_t queue = dispatch_queue_create("org.vuo.composition.Bench:fired", nullptr);
  const long batch = state.range(0);
  long fired = 0;
  for (auto _ : state) {
    runner.fire(queue);
    if (++fired % batch == 0) vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER);
  }
  vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER);
  if (runner.eventsWithFaults() != 0) state.SkipWithError("an event ran out of order");
  state.SetItemsProcessed(state.iterations());
  dispatch_release(queue);
  vuoRuntimeStateFree(runtime);
}
BENCHMARK(BM_EmptyEventOf41Chains)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace

namespace {

// Events of one chain, run in place by the trigger worker: the per-event cost of
// the trigger queue and the event record alone.
void BM_EmptyEventOfOneChain(benchmark::State &state) {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  kesu::test::PlanRunner runner(runtime, kesu::test::Plan{{{{}, kesu::test::kInPlace}}});
  dispatch_queue_t queue = dispatch_queue_create("org.vuo.composition.Bench:fired", nullptr);
  long fired = 0;
  for (auto _ : state) {
    runner.fire(queue);
    if (++fired % 256 == 0) vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER);
  }
  vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER);
  state.SetItemsProcessed(state.iterations());
  dispatch_release(queue);
  vuoRuntimeStateFree(runtime);
}
BENCHMARK(BM_EmptyEventOfOneChain)->UseRealTime();

}  // namespace
