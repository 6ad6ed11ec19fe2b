// The lifecycle of the 27 stateful nodes, and trigger start and stop under the
// whole-graph claim.

#include <json-c/json.h>

#include <cstdlib>
#include <iterator>
#include <string_view>
#include <tuple>

#include "composition/graph/class_calls.h"
#include "composition/graph/composition.h"
#include "composition/graph/node_table.h"

namespace kesu::graph {
namespace {

// An argument of __nodeInstanceInit, read from port `Port` of the node (records whole,
// neither retained nor released).
template <std::size_t Port, typename T>
struct FromPort {
  // Port counts refresh as 0, so FromPort<1, VuoInteger> on node 121 reads Enqueue:maxItemCount,
  // the first port after refresh.
  static T read(NodeContext *nodeContext) { return portValue<T>(nodeContext, Port); }
};

// Gives every class's init the same signature, so that one table can hold them all. Without Args
// the tuple is empty and Init is called with no argument. The result is handed back unretained;
// initialiseNode takes the reference.
template <auto Init, typename... Args>
VuoInstanceData initialise(void *compositionState, NodeContext *nodeContext) {
  // Read before the thread-local bracket, which surrounds the class call alone.
  const std::tuple<decltype(Args::read(nodeContext))...> args{Args::read(nodeContext)...};
  return withCompositionState(compositionState, [&] { return std::apply(Init, args); });
}

// Ties a node index to its class's functions. Init returns the instance data by value, while fini
// gets the cell that holds it.
struct StatefulNode {
  // An index into kNodes; the highest, 129, fits in eight bits.
  uint8_t node;
  VuoInstanceData (*init)(void *compositionState, NodeContext *nodeContext);
  void (*fini)(VuoInstanceData *cell);  // null for a class without __nodeInstanceFini
};

// The pairs that several nodes share are named once here: twelve nodes use this one, three use
// kResize and two kFireOnStart.
constexpr auto kAllowChanges = initialise<vuo_event_allowChanges2_VuoReal__nodeInstanceInit>;
constexpr auto kAllowChangesFini = vuo_event_allowChanges2_VuoReal__nodeInstanceFini;
constexpr auto kResize = initialise<vuo_image_resize__nodeInstanceInit>;
constexpr auto kResizeFini = vuo_image_resize__nodeInstanceFini;
constexpr auto kFireOnStart = initialise<vuo_event_fireOnStart__nodeInstanceInit>;
constexpr auto kFireOnStartFini = vuo_event_fireOnStart__nodeInstanceFini;

// In byte order of the node identifiers; init and fini both visit them in this order.
constexpr StatefulNode kStatefulNodes[] = {
    {125, kAllowChanges, kAllowChangesFini},  // AllowChanges10
    {78, kAllowChanges, kAllowChangesFini},   // AllowChanges11
    {29, kAllowChanges, kAllowChangesFini},   // AllowChanges12
    {31, kAllowChanges, kAllowChangesFini},   // AllowChanges13
    {33, kAllowChanges, kAllowChangesFini},   // AllowChanges14
    {59, kAllowChanges, kAllowChangesFini},   // AllowChanges15
    {35, kAllowChanges, kAllowChangesFini},   // AllowChanges16
    {37, kAllowChanges, kAllowChangesFini},   // AllowChanges20
    {39, kAllowChanges, kAllowChangesFini},   // AllowChanges21
    {41, kAllowChanges, kAllowChangesFini},   // AllowChanges22
    {43, kAllowChanges, kAllowChangesFini},   // AllowChanges23
    {47, kAllowChanges, kAllowChangesFini},   // AllowChanges9
    {19, initialise<vuo_image_blend__nodeInstanceInit>, vuo_image_blend__nodeInstanceFini},
    {14, initialise<vuo_image_blur__nodeInstanceInit>, nullptr},
    {70, initialise<vuo_image_crop__nodeInstanceInit>, vuo_image_crop__nodeInstanceFini},
    {121, initialise<vuo_list_enqueue_VuoReal__nodeInstanceInit, FromPort<1, VuoInteger>>,
     vuo_list_enqueue_VuoReal__nodeInstanceFini},
    {16,
     initialise<vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit, FromPort<1, VuoInteger>>,
     vuo_list_enqueue_VuoVideoFrame__nodeInstanceFini},
    {2, kFireOnStart, kFireOnStartFini},  // FireOnStart
    {3, kFireOnStart, kFireOnStartFini},  // FireOnStart4
    {6, initialise<vuo_osc_get_output__nodeInstanceInit>, vuo_osc_get_output__nodeInstanceFini},
    {1, initialise<vuo_syphon_receive__nodeInstanceInit>, vuo_syphon_receive__nodeInstanceFini},
    {0, initialise<vuo_osc_receive2__nodeInstanceInit, FromPort<1, VuoOscInputDevice>>,
     vuo_osc_receive2__nodeInstanceFini},
    {71, kResize, kResizeFini},  // ResizeImage18
    {69, kResize, kResizeFini},  // ResizeImage2
    {26, kResize, kResizeFini},  // ResizeImage5
    {129, initialise<vuo_osc_send__nodeInstanceInit, FromPort<1, VuoOscOutputDevice>>,
     vuo_osc_send__nodeInstanceFini},
    {9, initialise<vuo_logic_switch__nodeInstanceInit>, vuo_logic_switch__nodeInstanceFini},
};

// Proves the table complete: the number of entries equals the number of stateful nodes, each entry
// is stateful, and the strict order rules out duplicates, so no stateful node can be left out.
static_assert([] {
  std::size_t stateful = 0;
  for (std::size_t n = 0; n < kNodeCount; ++n) stateful += hasInstanceData(n);
  if (stateful != std::size(kStatefulNodes)) return false;
  for (std::size_t i = 0; i < std::size(kStatefulNodes); ++i) {
    if (!hasInstanceData(kStatefulNodes[i].node)) return false;
    // The order is by bytes and not by number: AllowChanges10 comes before AllowChanges9 because
    // '1' sorts before '9'.
    if (i > 0 && std::string_view(kNodes[kStatefulNodes[i - 1].node].identifier) >=
                     std::string_view(kNodes[kStatefulNodes[i].node].identifier))
      return false;
  }
  return true;
}());

// Creates one node's instance data and hangs it in the node context. A node that is not being
// added or replaced is skipped and keeps what it has.
void initialiseNode(void *compositionState, const StatefulNode &s) {
  json_object *nodeState = nullptr;
  if (!vuoIsNodeBeingAddedOrReplaced(compositionState, kNodes[s.node].identifier, &nodeState))
    return;
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, s.node);
  const VuoInstanceData instanceData = s.init(compositionState, nodeContext);
  // The data pointer lives in a heap cell of its own, because the class functions take a
  // VuoInstanceData pointer and so need a lasting address for it.
  auto *cell = static_cast<VuoInstanceData *>(std::malloc(sizeof(VuoInstanceData)));
  *cell = instanceData;
  vuoSetNodeContextInstanceData(nodeContext, cell);
  // This reference keeps the data alive between events; finaliseNode gives it back.
  VuoRetain(*instanceDataCell(nodeContext));
  json_object_put(nodeState);
}

// Undoes initialiseNode: the class's own clean-up runs first, while the data is still held, and
// only then is the reference dropped.
void finaliseNode(void *compositionState, const StatefulNode &s) {
  json_object *nodeState = nullptr;
  if (!vuoIsNodeBeingRemovedOrReplaced(compositionState, kNodes[s.node].identifier, &nodeState))
    return;
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, s.node);
  // Among the stateful nodes only BlurImage has a null fini; its data is just released.
  if (s.fini) callInstanceFunction(compositionState, nodeContext, s.fini);
  VuoInstanceData *cell = instanceDataCell(nodeContext);
  VuoRelease(*cell);
  // Cleared, so that a late re-targeting finds no instance instead of a disposed one.
  *cell = nullptr;
  json_object_put(nodeState);
}

// ---------------------------------------------------------------------------------
// Trigger start and stop.

void claimAllNodes(void *compositionState) {
  // One fresh id serves all 130 claims, so the nodes count as taken by a single event.
  const unsigned long eventId = vuoGetNextEventId(compositionState);
  // Claims go in ascending node index and block, so on return this event holds the whole graph at
  // once.
  for (unsigned long n = 0; n < kNodeCount; ++n)
    Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(compositionState, n, eventId, true);
}

void releaseAllNodes(void *compositionState) {
  for (unsigned long n = 0; n < kNodeCount; ++n) releaseNode(compositionState, n);
}

// Port 1 of either FireOnStart node is its started trigger; the function found there is what the
// class is given to fire.
template <std::size_t Node>
void startFireOnStart(void *compositionState) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, Node);
  const auto started = triggerFunction<VuoEventTrigger>(nodeContext, 1);
  callInstanceFunction(compositionState, nodeContext, [&](VuoInstanceData *cell) {
    vuo_event_fireOnStart__nodeInstanceTriggerStart(cell, started);
  });
}

// The server description is read here, at each trigger start, and not at init as the OSC
// receiver's device is.
void startSyphonReceiver(void *compositionState) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, 1);
  const auto description = portValue<VuoSyphonServerDescription>(nodeContext, 1);
  const auto receivedImage = triggerFunction<VuoImageTrigger>(nodeContext, 2);
  callInstanceFunction(compositionState, nodeContext, [&](VuoInstanceData *cell) {
    vuo_syphon_receive__nodeInstanceTriggerStart(cell, description, receivedImage);
  });
}

// No device is passed: the class got it from port 1 when the instance was made.
void startOscReceiver(void *compositionState) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, 0);
  const auto receivedMessage = triggerFunction<VuoOscMessageTrigger>(nodeContext, 2);
  callInstanceFunction(compositionState, nodeContext, [&](VuoInstanceData *cell) {
    vuo_osc_receive2__nodeInstanceTriggerStart(cell, receivedMessage);
  });
}

// Stop already takes the instance cell alone, so it is passed on without a lambda.
template <std::size_t Node, auto Stop>
void stopReceiver(void *compositionState) {
  callInstanceFunction(compositionState, vuoGetNodeContext(compositionState, Node), Stop);
}

// The start and stop functions name nodes 0 to 3 by number. This fails the build if a reordering
// of kNodes puts another class there.
static_assert(kNodes[0].classIndex == k_vuo_osc_receive2 &&
              kNodes[1].classIndex == k_vuo_syphon_receive &&
              kNodes[2].classIndex == k_vuo_event_fireOnStart &&
              kNodes[3].classIndex == k_vuo_event_fireOnStart);

constexpr void (*kTriggerStarts[])(void *) = {
    startFireOnStart<2>,
    startFireOnStart<3>,
    startSyphonReceiver,
    startOscReceiver,
};
// Just the two receivers are stopped; the FireOnStart nodes have no entry here.
constexpr void (*kTriggerStops[])(void *) = {
    stopReceiver<1, vuo_syphon_receive__nodeInstanceTriggerStop>,
    stopReceiver<0, vuo_osc_receive2__nodeInstanceTriggerStop>,
};

}  // namespace
}  // namespace kesu::graph

using namespace kesu::graph;

// The returned pointer is always null; the state lives in the node contexts, and the matching fini
// ignores its second argument.
extern "C" void *Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(void *compositionState) {
  for (const StatefulNode &s : kStatefulNodes) initialiseNode(compositionState, s);
  return nullptr;
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(void *compositionState, void *) {
  for (const StatefulNode &s : kStatefulNodes) finaliseNode(compositionState, s);
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(void *compositionState,
                                                                 void *) {
  claimAllNodes(compositionState);
  // Every node is held meanwhile, so an event fired by a trigger that has just started cannot
  // claim a node until all triggers are started.
  for (auto start : kTriggerStarts) start(compositionState);
  releaseAllNodes(compositionState);
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(void *compositionState,
                                                                void *) {
  claimAllNodes(compositionState);
  for (auto stop : kTriggerStops) stop(compositionState);
  releaseAllNodes(compositionState);
  // The receivers' last accepted events may still wait to claim their nodes; they
  // can, now that the nodes are free again.
  dispatch_group_wait(vuoGetTriggerWorkersScheduled(compositionState), DISPATCH_TIME_FOREVER);
  // Claiming everything once more succeeds only when other events have given their nodes back, so
  // this waits for events still running through the graph.
  claimAllNodes(compositionState);
  releaseAllNodes(compositionState);
}
