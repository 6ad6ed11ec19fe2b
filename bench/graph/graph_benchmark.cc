// The graph code's paths that events and outside callers take often: the node claim
// (every node of every event), the whole-graph claim, reading and setting a port
// value, and the data-only transmission of a list maker.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "composition/graph/composition.h"
#include "composition/graph/node_table.h"
#include "platform/runtime/vuo_runtime_control.h"

namespace {

struct SetUp {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  void *state = vuoCreateCompositionState(runtime, "Top");
  SetUp() {
    Kesu_10r1_6_0_10YaE2ZC__compositionAddNodeMetadata(state);
    vuoInitContextForTopLevelComposition(state, true, 0);
    Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(state);
  }
  ~SetUp() {
    vuoFiniContextForTopLevelComposition(state);
    vuoFreeCompositionState(state);
    vuoRuntimeStateFree(runtime);
  }
};

void BM_ClaimAndReleaseFreeNode(benchmark::State &st) {
  SetUp s;
  for (auto _ : st) {
    const unsigned long e = vuoGetNextEventId(s.state);
    benchmark::DoNotOptimize(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(s.state, 50, e, true));
    kesu::graph::releaseNode(s.state, 50);
  }
}
BENCHMARK(BM_ClaimAndReleaseFreeNode);

// A chain worker's claim of a node that its trigger worker already holds.
void BM_ClaimNodeAlreadyHeld(benchmark::State &st) {
  SetUp s;
  const unsigned long e = vuoGetNextEventId(s.state);
  Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(s.state, 50, e, true);
  for (auto _ : st)
    benchmark::DoNotOptimize(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(s.state, 50, e, true));
  kesu::graph::releaseNode(s.state, 50);
}
BENCHMARK(BM_ClaimNodeAlreadyHeld);

void BM_WholeGraphClaimAndRelease(benchmark::State &st) {
  SetUp s;
  for (auto _ : st) {
    const unsigned long e = vuoGetNextEventId(s.state);
    for (unsigned long n = 0; n < kesu::graph::kNodeCount; ++n)
      Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(s.state, n, e, true);
    for (unsigned long n = 0; n < kesu::graph::kNodeCount; ++n)
      kesu::graph::releaseNode(s.state, n);
  }
}
BENCHMARK(BM_WholeGraphClaimAndRelease);

void BM_GetPortValueLocked(benchmark::State &st) {
  SetUp s;
  for (auto _ : st)
    std::free(Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(s.state, "BlurImage:radius", 1, 1));
}
BENCHMARK(BM_GetPortValueLocked);

void BM_SetPortValueAllFlags(benchmark::State &st) {
  SetUp s;
  for (auto _ : st)
    Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(s.state, "BlurImage:radius", "12", 1, 1, 1, 1, 1);
}
BENCHMARK(BM_SetPortValueAllFlags);

// Setting a list item from outside: the claim of the consumer, the list rebuilt and
// passed on without an event, and its telemetry.
void BM_SetListMakerItem(benchmark::State &st) {
  SetUp s;
  for (auto _ : st)
    Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(s.state, "MakeList18:4", "3", 1, 1, 1, 1, 1);
}
BENCHMARK(BM_SetListMakerItem);

void BM_DataOnlyTransmissionsAtSetUp(benchmark::State &st) {
  SetUp s;
  for (auto _ : st) Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(s.state);
}
BENCHMARK(BM_DataOnlyTransmissionsAtSetUp);

}  // namespace
