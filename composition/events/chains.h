// The chain procedure, written once, and the 69 chain workers made from it.
//
// A chain runs its node steps in plan order: execute, claim the node's wait set
// (ascending node index, blocking), transmit, release the node. Then it retains the
// event's ChainWorkerContext once for each chain it schedules and schedules them on
// the global queue, each with the list of all its upstream chains, which the runtime
// keeps it waiting for. Last it returns its threads and drops its reference to the
// context; the last chain of the event frees the context.
//
// Every chain runs every step and schedules every successor: whether a node does
// anything is decided inside its node step.
#pragma once

#include <cstdlib>
#include <utility>

#include "composition/events/event_plans.h"
#include "composition/events/events.h"
#include "composition/graph/composition.h"
#include "composition/nodes/node_steps.h"

namespace kesu::events {

// Shared by all chains of one event; on the Vuo heap, one reference per chain that
// has been started or scheduled and has not finished.
struct ChainWorkerContext {
  void *compositionState;  // the context holds a reference to it
  unsigned long *eventId;  // a cell the context owns
};

// The nodes that the transmission of `Node` writes into, ascending.
template <std::size_t Node>
inline constexpr nodes::NodeSet kWaitSetBits = nodes::waitSetOf(Node);
template <std::size_t Node>
inline constexpr auto kWaitSet = nodes::nodesOf<kWaitSetBits<Node>>();

template <std::size_t Node>
inline void runNodeStep(void *state, unsigned long eventId, unsigned long chainIndex) {
  constexpr nodes::NodeStep step = nodes::kNodeSteps[Node];
  static_assert(nodes::hasNodeStep(Node));
  const bool ran = step.execute(state, eventId, chainIndex);
  for (uint8_t node : kWaitSet<Node>)
    Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(state, node, eventId, true);
  step.transmit(state, ran);
  graph::releaseNode(state, Node);
}

// Runs the node steps of chain I of Plan.
template <const auto &Plan, std::size_t I>
inline void runChainSteps(void *state, unsigned long eventId) {
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (runNodeStep<Plan[I].nodes.item[K]>(state, eventId, I), ...);
  }(std::make_index_sequence<Plan[I].nodes.count>());
}

// Schedules the chains `next` of Plan, whose workers are Workers[chain index].
template <const auto &Plan, const auto &Workers, std::size_t N>
inline void scheduleChains(ChainWorkerContext *context, const List<N> &next) {
  // All retains first: a scheduled chain may finish before the next is scheduled.
  for (std::size_t i = 0; i < next.count; ++i) VuoRetain(context);
  for (uint8_t c : next) {
    const List<12> &upstream = Plan[c].upstream;
    auto *indices = static_cast<unsigned long *>(std::malloc(upstream.count * sizeof(unsigned long)));
    for (uint8_t i = 0; i < upstream.count; ++i) indices[i] = upstream.item[i];
    vuoScheduleChainWorker(context->compositionState, dispatch_get_global_queue(0, 0), context,
                           Workers[c], 1, 1, *context->eventId, c, indices, upstream.count);
  }
}

template <const auto &Plan, const auto &Workers, std::size_t I>
void chainWorker(void *chainWorkerContext) {
  auto *context = static_cast<ChainWorkerContext *>(chainWorkerContext);
  void *state = context->compositionState;
  const unsigned long eventId = *context->eventId;
  runChainSteps<Plan, I>(state, eventId);
  scheduleChains<Plan, Workers>(context, Plan[I].schedules);
  vuoReturnThreadsForChainWorker(state, eventId, I);
  VuoRelease(context);
}

}  // namespace kesu::events

// X(trigger node, trigger port, first node of the chain, chain index)
#define KESU_IMAGE_CHAINS(X)                                         \
  X(ReceiveImageViaSyphon3, receivedImage, SelectOutput5, 1)         \
  X(ReceiveImageViaSyphon3, receivedImage, ConvertImageToVideoFrame, 2) \
  X(ReceiveImageViaSyphon3, receivedImage, BlendImages4, 3)          \
  X(ReceiveImageViaSyphon3, receivedImage, ImproveDownscalingQuality2, 4) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage9, 5) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage8, 6) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage7, 7) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage6, 8) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage5, 9) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage4, 10) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage3, 11) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage20, 12) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage2, 13) \
  X(ReceiveImageViaSyphon3, receivedImage, SampleColorFromImage19, 14) \
  X(ReceiveImageViaSyphon3, receivedImage, ResizeImage2, 15)         \
  X(ReceiveImageViaSyphon3, receivedImage, MakeList18, 16)           \
  X(ReceiveImageViaSyphon3, receivedImage, Enqueue, 17)              \
  X(ReceiveImageViaSyphon3, receivedImage, MakeList22, 18)           \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges21, 19)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges20, 20)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges16, 21)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges15, 22)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges14, 23)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges13, 24)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges12, 25)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges23, 26)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges22, 27)       \
  X(ReceiveImageViaSyphon3, receivedImage, AllowChanges9, 28)        \
  X(ReceiveImageViaSyphon3, receivedImage, MakeList5, 29)

#define KESU_OSC_CHAINS(X)                                           \
  X(ReceiveOSCMessages, receivedMessage, FilterByAddress5, 0)        \
  X(ReceiveOSCMessages, receivedMessage, ConvertImageToVideoFrame, 1) \
  X(ReceiveOSCMessages, receivedMessage, BlendImages4, 2)            \
  X(ReceiveOSCMessages, receivedMessage, ImproveDownscalingQuality2, 3) \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage9, 5)   \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage8, 6)   \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage7, 7)   \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage6, 8)   \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage5, 9)   \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage4, 10)  \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage3, 11)  \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage20, 12) \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage2, 13)  \
  X(ReceiveOSCMessages, receivedMessage, SampleColorFromImage19, 14) \
  X(ReceiveOSCMessages, receivedMessage, MakeList41, 15)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList38, 16)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList17, 17)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList16, 18)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList15, 19)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList14, 20)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList13, 21)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList12, 22)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList11, 23)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList, 24)               \
  X(ReceiveOSCMessages, receivedMessage, ResizeImage2, 25)           \
  X(ReceiveOSCMessages, receivedMessage, MakeList18, 26)             \
  X(ReceiveOSCMessages, receivedMessage, Enqueue, 27)                \
  X(ReceiveOSCMessages, receivedMessage, MakeList37, 28)             \
  X(ReceiveOSCMessages, receivedMessage, MakeList22, 29)             \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges21, 30)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges20, 31)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges16, 32)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges15, 33)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges14, 34)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges13, 35)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges12, 36)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges23, 37)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges22, 38)         \
  X(ReceiveOSCMessages, receivedMessage, AllowChanges9, 39)          \
  X(ReceiveOSCMessages, receivedMessage, MakeList5, 40)

#define KESU_CHAIN_WORKER_NAME(Trigger, Port, First) Trigger##__##Port##__##First##__worker
#define KESU_DECLARE_CHAIN_WORKER(Trigger, Port, First, Index) \
  KESU_PRIVATE void KESU_CHAIN_WORKER_NAME(Trigger, Port, First)(void *chainWorkerContext);

extern "C" {
KESU_IMAGE_CHAINS(KESU_DECLARE_CHAIN_WORKER)
KESU_OSC_CHAINS(KESU_DECLARE_CHAIN_WORKER)
}

namespace kesu::events {

template <std::size_t N>
using Workers = std::array<VuoWorkerFunction, N>;

// Chain workers by chain index; null for the chain that runs in the trigger worker.
#define KESU_CHAIN_WORKER_ENTRY(Trigger, Port, First, Index) \
  w[Index] = KESU_CHAIN_WORKER_NAME(Trigger, Port, First);
inline constexpr Workers<std::size(kImagePlan)> kImageWorkers = [] {
  Workers<std::size(kImagePlan)> w{};
  KESU_IMAGE_CHAINS(KESU_CHAIN_WORKER_ENTRY)
  return w;
}();
inline constexpr Workers<std::size(kOscPlan)> kOscWorkers = [] {
  Workers<std::size(kOscPlan)> w{};
  KESU_OSC_CHAINS(KESU_CHAIN_WORKER_ENTRY)
  return w;
}();
#undef KESU_CHAIN_WORKER_ENTRY

// A chain worker is named after its chain's first node.
#define KESU_CHECK_CHAIN_NAME(Plan, First, Index) \
  static_assert(Plan[Index].nodes.item[0] == graph::nodeIndexOf(#First));
#define KESU_CHECK_IMAGE_CHAIN(Trigger, Port, First, Index) KESU_CHECK_CHAIN_NAME(kImagePlan, First, Index)
#define KESU_CHECK_OSC_CHAIN(Trigger, Port, First, Index) KESU_CHECK_CHAIN_NAME(kOscPlan, First, Index)
KESU_IMAGE_CHAINS(KESU_CHECK_IMAGE_CHAIN)
KESU_OSC_CHAINS(KESU_CHECK_OSC_CHAIN)
#undef KESU_CHECK_IMAGE_CHAIN
#undef KESU_CHECK_OSC_CHAIN
#undef KESU_CHECK_CHAIN_NAME

// Every chain has a worker but the one run in place (chain 0 of a frame, 4 of a
// message).
template <std::size_t N>
constexpr bool oneWorkerPerChainBut(const std::array<uint8_t, N> &listed, std::size_t inPlace) {
  for (std::size_t c = 0; c < N; ++c)
    if (listed[c] != (c == inPlace ? 0 : 1)) return false;
  return true;
}
#define KESU_COUNT_CHAIN(Trigger, Port, First, Index) ++listed[Index];
static_assert(oneWorkerPerChainBut([] {
  std::array<uint8_t, std::size(kImagePlan)> listed{};
  KESU_IMAGE_CHAINS(KESU_COUNT_CHAIN)
  return listed;
}(), 0));
static_assert(oneWorkerPerChainBut([] {
  std::array<uint8_t, std::size(kOscPlan)> listed{};
  KESU_OSC_CHAINS(KESU_COUNT_CHAIN)
  return listed;
}(), 4));
#undef KESU_COUNT_CHAIN

}  // namespace kesu::events
