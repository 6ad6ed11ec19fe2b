// The 126 node steps, by part of the graph, and the one table through which the
// event flow reaches them.
//
// Each node identifier N in the lists below has N__execute (composition state, event
// id, chain index) -> whether the node ran, and N__transmit (composition state,
// whether it ran); see node_step.h for what they do. They are private to the
// composition: hidden from the program's dynamic symbol table.
#pragma once

#include <array>
#include <cstddef>

#include "composition/graph/node_table.h"

#define KESU_IMAGE_PIPELINE_NODES(X)                                                       \
  X(HoldValue5) X(Switch2) X(SelectOutput5) X(SelectInput4) X(BlurImage)                   \
  X(ConvertImageToVideoFrame) X(Enqueue2) X(GetFirstItemInList3) X(ConvertFrameToImage2)   \
  X(BlendImages4) X(ImproveDownscalingQuality2) X(ResizeImage5) X(ResizeImage2)            \
  X(CropImage16) X(ResizeImage18)

// Per measurement: sampler, colour channels, three-item list, sum, two-item list
// with the gain, gain product.
#define KESU_COLOUR_MEASUREMENT_NODES(X)                                                   \
  X(SampleColorFromImage2) X(GetRGBColorValues) X(MakeList6) X(Add) X(MakeList) X(Multiply) \
  X(SampleColorFromImage3) X(GetRGBColorValues2) X(MakeList2) X(Add2) X(MakeList11)        \
  X(Multiply2)                                                                             \
  X(SampleColorFromImage4) X(GetRGBColorValues3) X(MakeList3) X(Add3) X(MakeList12)        \
  X(Multiply3)                                                                             \
  X(SampleColorFromImage5) X(GetRGBColorValues4) X(MakeList4) X(Add4) X(MakeList13)        \
  X(Multiply4)                                                                             \
  X(SampleColorFromImage6) X(GetRGBColorValues5) X(MakeList7) X(Add5) X(MakeList14)        \
  X(Multiply5)                                                                             \
  X(SampleColorFromImage7) X(GetRGBColorValues6) X(MakeList8) X(Add6) X(MakeList15)        \
  X(Multiply6)                                                                             \
  X(SampleColorFromImage8) X(GetRGBColorValues7) X(MakeList9) X(Add7) X(MakeList16)        \
  X(Multiply7)                                                                             \
  X(SampleColorFromImage9) X(GetRGBColorValues8) X(MakeList10) X(Add8) X(MakeList17)       \
  X(Multiply8)                                                                             \
  X(SampleColorFromImage19) X(GetRGBColorValues18) X(MakeList39) X(Add19) X(MakeList38)    \
  X(Multiply18)                                                                            \
  X(SampleColorFromImage20) X(GetRGBColorValues19) X(MakeList40) X(Add20) X(MakeList41)    \
  X(Multiply19)                                                                            \
  X(SampleColorFromImage18) X(GetRGBColorValues17) X(MakeList36) X(Add18) X(MakeList37)    \
  X(Multiply17)

#define KESU_AVERAGE_AND_OUTPUT_NODES(X)                                                   \
  X(MakeList18) X(Add9) X(Divide) X(Enqueue) X(GetFirstItemInList2) X(MakeList22)          \
  X(Average) X(AllowChanges10) X(MakeMessage18)                                            \
  X(AllowChanges9) X(MakeMessage12) X(AllowChanges12) X(MakeMessage2) X(AllowChanges13)    \
  X(MakeMessage3) X(AllowChanges14) X(MakeMessage4) X(AllowChanges15) X(MakeMessage5)      \
  X(AllowChanges16) X(MakeMessage6) X(AllowChanges20) X(MakeMessage7) X(AllowChanges21)    \
  X(MakeMessage8) X(AllowChanges22) X(MakeMessage20) X(AllowChanges23) X(MakeMessage21)    \
  X(AllowChanges11) X(MakeMessage19) X(MakeList5) X(SendOSCMessages)

#define KESU_CONTROL_NODES(X)                                                              \
  X(FilterByAddress5) X(GetMessageValues3) X(FilterByAddress) X(GetMessageValues)          \
  X(MakeList35) X(Add17) X(ShareValue2)

#define KESU_START_UP_NODES(X)                                                             \
  X(SpecifyOSCInput) X(ReceiveOSCMessages) X(SpecifyOSCOutput2) X(GetOSCOutputValues2)     \
  X(SpecifyOSCIPOutput2)

#define KESU_ALL_NODE_STEPS(X)                                                             \
  KESU_IMAGE_PIPELINE_NODES(X) KESU_COLOUR_MEASUREMENT_NODES(X)                            \
  KESU_AVERAGE_AND_OUTPUT_NODES(X) KESU_CONTROL_NODES(X) KESU_START_UP_NODES(X)

#define KESU_PRIVATE __attribute__((visibility("hidden")))

#define KESU_DECLARE_NODE_STEP(Node)                                                       \
  KESU_PRIVATE bool Node##__execute(void *state, unsigned long eventId,                    \
                                    unsigned long chainIndex);                             \
  KESU_PRIVATE void Node##__transmit(void *state, bool ran);

extern "C" {
KESU_ALL_NODE_STEPS(KESU_DECLARE_NODE_STEP)
}

namespace kesu::nodes {

struct NodeStep {
  bool (*execute)(void *state, unsigned long eventId, unsigned long chainIndex);
  void (*transmit)(void *state, bool ran);
};

// By node index; null for the four nodes that only fire triggers.
inline constexpr std::array<NodeStep, graph::kNodeCount> kNodeSteps = [] {
  std::array<NodeStep, graph::kNodeCount> steps{};
#define KESU_NODE_STEP_ENTRY(Node) \
  steps[graph::nodeIndexOf(#Node)] = {Node##__execute, Node##__transmit};
  KESU_ALL_NODE_STEPS(KESU_NODE_STEP_ENTRY)
#undef KESU_NODE_STEP_ENTRY
  return steps;
}();

// How many times each node is listed above.
inline constexpr std::array<uint8_t, graph::kNodeCount> kStepsListed = [] {
  std::array<uint8_t, graph::kNodeCount> listed{};
#define KESU_COUNT_NODE_STEP(Node) ++listed[graph::nodeIndexOf(#Node)];
  KESU_ALL_NODE_STEPS(KESU_COUNT_NODE_STEP)
#undef KESU_COUNT_NODE_STEP
  return listed;
}();

constexpr bool hasNodeStep(std::size_t node) { return kStepsListed[node] == 1; }

// Every node is listed once, except the four that only fire triggers.
static_assert([] {
  for (std::size_t n = 0; n < graph::kNodeCount; ++n) {
    const bool triggerOnly = n == 1 || n == 2 || n == 3 || n == 128;
    if (kStepsListed[n] != (triggerOnly ? 0 : 1)) return false;
  }
  return true;
}());

}  // namespace kesu::nodes
