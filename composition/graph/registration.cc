// Registration of the nodes and ports with the runtime, and the node contexts that the
// runtime asks for while it builds the top-level context. Both are driven by the
// compile-time node table.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "composition/graph/composition.h"
#include "composition/graph/node_table.h"

extern "C" {
void *vuoRuntimeState = nullptr;
}

namespace kesu::graph {
namespace {

constexpr std::string_view kTriggerQueuePrefix = "org.vuo.composition.";

struct TriggerQueue {
  uint8_t node, port;
  const char *label;
};

// The runtime makes each trigger's queue from its label, which must outlive the
// runtime state: literals, checked against the table below.
constexpr TriggerQueue kTriggerQueues[] = {
    {0, 2, "org.vuo.composition.ReceiveOSCMessages:receivedMessage"},
    {1, 2, "org.vuo.composition.ReceiveImageViaSyphon3:receivedImage"},
    {2, 1, "org.vuo.composition.FireOnStart:started"},
    {3, 1, "org.vuo.composition.FireOnStart4:started"},
    {128, 2, "org.vuo.composition.ManuallyFirableTrigger:spunOff"},
};

static_assert([] {
  std::size_t triggers = 0;
  for (const PortRecord &p : kPorts) triggers += p.direction == Direction::Trigger;
  if (triggers != std::size(kTriggerQueues)) return false;
  for (const TriggerQueue &q : kTriggerQueues) {
    const PortRecord &p = port(q.node, q.port);
    std::string_view label = q.label;
    if (p.direction != Direction::Trigger || !label.starts_with(kTriggerQueuePrefix) ||
        label.substr(kTriggerQueuePrefix.size()) != p.identifier)
      return false;
  }
  return true;
}());

constexpr std::size_t kMaxPortsPerNode = [] {
  std::size_t most = 0;
  for (std::size_t n = 0; n < kNodeCount; ++n) most = std::max(most, portCountOfNode(n));
  return most;
}();

const char *triggerQueueLabel(const PortRecord &p) {
  for (const TriggerQueue &q : kTriggerQueues)
    if (q.node == p.nodeIndex && q.port == p.portIndex) return q.label;
  return "";
}

}  // namespace
}  // namespace kesu::graph

using namespace kesu::graph;

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionAddNodeMetadata(void *compositionState) {
  for (std::size_t n = 0; n < kNodeCount; ++n) {
    vuoAddNodeMetadata(compositionState, kNodes[n].identifier,
                       Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode,
                       Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue,
                       Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue,
                       Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent,
                       Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData);
    for (std::size_t i = 0; i < portCountOfNode(n); ++i) {
      const PortRecord &p = port(n, i);
      vuoAddPortMetadata(compositionState, p.identifier, p.name, p.typeIndex, p.initialValue);
    }
  }
}

extern "C" NodeContext *Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode(
    unsigned long nodeIndex) {
  if (nodeIndex >= kNodeCount) return nullptr;

  NodeContext *nodeContext = vuoCreateNodeContext(hasInstanceData(nodeIndex), false, 0);
  const std::size_t portCount = portCountOfNode(nodeIndex);
  PortContext *portContexts[kMaxPortsPerNode];
  for (std::size_t i = 0; i < portCount; ++i) {
    const PortRecord &p = port(nodeIndex, i);
    // Left uninitialised: the runtime stores each port's start value before anyone
    // reads or releases it.
    void *storage = p.typeIndex == kEventOnly ? nullptr : std::malloc(kTypes[p.typeIndex].storageSize);
    portContexts[i] =
        vuoCreatePortContext(storage, p.direction == Direction::Trigger, triggerQueueLabel(p));
  }

  auto **array = static_cast<PortContext **>(std::malloc(portCount * sizeof(PortContext *)));
  for (std::size_t i = 0; i < portCount; ++i) array[i] = portContexts[i];
  vuoSetNodeContextPortContexts(nodeContext, array, portCount);
  return nodeContext;
}
