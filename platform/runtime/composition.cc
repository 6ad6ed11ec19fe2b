// Composition states, registration, node and port contexts, and the building and
// tearing down of the top-level context.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/runtime/runtime_internal.h"

using kesu::runtime::CompositionState;
using kesu::runtime::NodeMetadata;
using kesu::runtime::PortMetadata;
using kesu::runtime::runtimeOf;

namespace {

// What vuoGetTypeIndexForPort answers for a port that isn't registered.
constexpr unsigned long kEventOnlyTypeIndex = 20;

CompositionState *asState(void *compositionState) {
  return static_cast<CompositionState *>(compositionState);
}

// Looks the identifier up in the index map and returns a pointer into rt->ports, so the result
// must not be kept across a later registration or the teardown. `caller` is the public function to
// name when the runtime state is missing; an unknown or null identifier gives null without a
// message.
const PortMetadata *findPort(void *compositionState, const char *portIdentifier,
                             const char *caller) {
  VuoRuntimeState *rt = runtimeOf(compositionState, caller);
  if (!rt || !portIdentifier) return nullptr;
  auto it = rt->portsByIdentifier.find(portIdentifier);
  return it == rt->portsByIdentifier.end() ? nullptr : &rt->ports[it->second];
}

NodeContext *nodeContextOfPort(void *compositionState, const char *portIdentifier,
                               const char *caller) {
  const PortMetadata *port = findPort(compositionState, portIdentifier, caller);
  if (!port) return nullptr;
  // The runtime pointer needs no check here, since findPort found a port through it. The context
  // is still null before the top-level context is built, or when the node's create function gave
  // none.
  return asState(compositionState)->runtime->nodes[port->nodeIndex].context;
}

// Pairs each registered port with the port context that its node's context holds
// at the same port index.
void attachPortContexts(VuoRuntimeState *rt) {
  for (PortMetadata &port : rt->ports) {
    NodeContext *node = rt->nodes[port.nodeIndex].context;
    // portIndex counts within the node, not over all ports: a node whose context holds 2 port
    // contexts serves indices 0 and 1, and a port registered at index 2 gets null. Only that case
    // is reported below, because the caller has already reported a node without a context.
    port.context = node && port.portIndex < node->portContextCount
                       ? node->portContexts[port.portIndex]
                       : nullptr;
    if (node && !port.context)
      fprintf(stderr, "vuoInitContextForTopLevelComposition: port %s has no port context\n",
              port.identifier);
  }
}

// Visits ports in registration order, skipping those without a context or without data storage.
// Building and teardown both go through it, so they apply the same test to decide which ports hold
// a value.
template <typename Visit>
void forEachDataPort(VuoRuntimeState *rt, Visit visit) {
  for (const PortMetadata &port : rt->ports) {
    if (port.context && port.context->data) visit(rt->nodes[port.nodeIndex], port);
  }
}

}  // namespace

namespace kesu::runtime {

// Shared check of the functions that need a runtime state: a null composition state and one
// without a runtime are both logged under the caller's name and give null.
VuoRuntimeState *runtimeOf(void *compositionState, const char *caller) {
  VuoRuntimeState *rt = compositionState ? asState(compositionState)->runtime : nullptr;
  if (!rt) fprintf(stderr, "%s: no runtime state; ignored\n", caller);
  return rt;
}

}  // namespace kesu::runtime

// ---------------------------------------------------------------------------------
// Composition state.

extern "C" void *vuoCreateCompositionState(void *runtimeState, const char *compositionIdentifier) {
  const char *id = compositionIdentifier ? compositionIdentifier : "";
  size_t length = strlen(id);
  // State and identifier share one block, with the text in the trailing array: "abc" takes
  // sizeof(CompositionState) plus 4 bytes, the last for the terminator. The text is therefore a
  // copy, and a single free releases both.
  void *block = malloc(sizeof(CompositionState) + length + 1);
  if (!block) return nullptr;
  auto *state = new (block) CompositionState{static_cast<VuoRuntimeState *>(runtimeState), {}};
  // Relaxed order is enough, as no other thread can know the state yet.
  state->event.store(nullptr, std::memory_order_relaxed);
  memcpy(state->identifier, id, length + 1);
  return state;
}

// Runs no destructor, so CompositionState must not gain a member that needs one. The runtime state
// it points to is left alone.
extern "C" void vuoFreeCompositionState(void *compositionState) { free(compositionState); }

// Unlike runtimeOf, gives null without logging, so it can be used to ask whether there is a
// runtime state.
extern "C" VuoRuntimeState *vuoGetRuntimeState(void *compositionState) {
  return compositionState ? asState(compositionState)->runtime : nullptr;
}

extern "C" const char *vuoGetCompositionIdentifier(void *compositionState) {
  return compositionState ? asState(compositionState)->identifier : "";
}

extern "C" NodeContext *vuoGetCompositionContext(void *compositionState) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  return rt ? rt->compositionContext : nullptr;
}

// ---------------------------------------------------------------------------------
// Registration.

extern "C" void vuoAddNodeMetadata(void *compositionState, const char *nodeIdentifier,
                                   VuoCreateContextForNodeFunction createContextForNode,
                                   VuoSetPortValueFunction setPortValue,
                                   VuoGetPortValueFunction getPortValue,
                                   VuoFireTriggerPortEventFunction fireTriggerPortEvent,
                                   VuoReleasePortDataFunction releasePortData) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt) return;
  // Node contexts are created in one pass by vuoInitContextForTopLevelComposition, so a node added
  // later would never get one.
  if (rt->contextBuilt) {
    fprintf(stderr, "vuoAddNodeMetadata: %s registered after the context was built; ignored\n",
            nodeIdentifier ? nodeIdentifier : "(null)");
    return;
  }
  // The node's ports will start at the present end of rt->ports, and its port count starts at 0
  // and grows with vuoAddPortMetadata. The identifier is kept as a pointer, so its text must stay
  // alive until teardown.
  rt->nodes.push_back({nodeIdentifier ? nodeIdentifier : "", createContextForNode, setPortValue,
                       getPortValue, fireTriggerPortEvent, releasePortData, rt->ports.size(), 0,
                       nullptr});
}

extern "C" void vuoAddPortMetadata(void *compositionState, const char *portIdentifier,
                                   const char *portName, unsigned long typeIndex,
                                   const char *initialValue) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt) return;
  // A port belongs to the node registered last, so each node has to be added before its own ports
  // and the next node only after them.
  if (rt->nodes.empty() || rt->contextBuilt || !portIdentifier) {
    fprintf(stderr, "vuoAddPortMetadata: %s has no node to belong to; ignored\n",
            portIdentifier ? portIdentifier : "(null)");
    return;
  }
  NodeMetadata &node = rt->nodes.back();
  // emplace leaves an existing entry alone, so look-ups keep finding the first port. The duplicate
  // is still added to rt->ports below, which keeps the port indices of the node's later ports in
  // step with its port contexts.
  if (!rt->portsByIdentifier.emplace(portIdentifier, rt->ports.size()).second) {
    fprintf(stderr, "vuoAddPortMetadata: %s is registered twice; the first is kept\n",
            portIdentifier);
  }
  // node.portCount is still the count before this port, which makes it the port's index within the
  // node. With node A having two ports and then node B one, the ports get node and port indices
  // 0/0, 0/1 and 1/0.
  rt->ports.push_back({portIdentifier, portName ? portName : "", typeIndex,
                       initialValue ? initialValue : "", rt->nodes.size() - 1, node.portCount,
                       nullptr});
  ++node.portCount;
}

// ---------------------------------------------------------------------------------
// Contexts.

extern "C" NodeContext *vuoCreateNodeContext(bool hasInstanceData, bool isComposition,
                                             size_t outputEventCount) {
  auto *node = new NodeContext;
  // Starts at 1, so the first wait passes at once and further ones block until a signal.
  node->semaphore = dispatch_semaphore_create(1);
  return node;
}

// The port context takes over `data`, which must come from malloc because vuoFreeNodeContext gives
// it to free. A queue and semaphore are made only for a trigger port; the serial queue runs its
// blocks one at a time.
extern "C" PortContext *vuoCreatePortContext(void *data, bool isTrigger,
                                             const char *triggerQueueName) {
  auto *port = new PortContext;
  port->data = data;
  if (isTrigger) {
    port->triggerQueue = dispatch_queue_create(triggerQueueName, DISPATCH_QUEUE_SERIAL);
    port->triggerSemaphore = dispatch_semaphore_create(1);
  }
  return port;
}

extern "C" void vuoSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts,
                                              size_t portContextCount) {
  if (!nodeContext) return;
  if (nodeContext->portContexts) {
    fprintf(stderr, "vuoSetNodeContextPortContexts: the node already has port contexts; "
                    "the new ones replace them\n");
  }
  // The node context takes over the array and the port contexts in it. The array must come from
  // malloc, while its entries must come from vuoCreatePortContext, since they are deleted.
  nodeContext->portContexts = portContexts;
  // A null array forces the count to 0, so that loops and index checks relying on the count never
  // reach into it.
  nodeContext->portContextCount = portContexts ? portContextCount : 0;
}

// Frees the storage only. Whatever a port's data refers to must have been released before, as
// vuoFiniContextForTopLevelComposition does through releasePortData. Null is accepted, as are null
// entries in the array.
extern "C" void vuoFreeNodeContext(NodeContext *nodeContext) {
  if (!nodeContext) return;
  for (size_t i = 0; i < nodeContext->portContextCount; ++i) {
    PortContext *port = nodeContext->portContexts[i];
    if (!port) continue;
    free(port->data);
    if (port->triggerQueue) dispatch_release(port->triggerQueue);
    if (port->triggerSemaphore) dispatch_release(port->triggerSemaphore);
    delete port;
  }
  free(nodeContext->portContexts);
  free(nodeContext->instanceData);
  // libdispatch traps when a semaphore is destroyed below its starting count, so nobody may still
  // hold the node's semaphore here; the same goes for the trigger semaphores above.
  dispatch_release(nodeContext->semaphore);
  delete nodeContext;
}

extern "C" void vuoInitContextForTopLevelComposition(void *compositionState, bool hasInstanceData,
                                                     unsigned long publishedOutputPortCount) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt) return;
  if (rt->contextBuilt) {
    fprintf(stderr, "vuoInitContextForTopLevelComposition: the context is already built\n");
    return;
  }
  // Set before the create functions run, so that a registration made from inside one is refused
  // instead of growing rt->nodes while `node` refers into it.
  rt->contextBuilt = true;
  for (size_t k = 0; k < rt->nodes.size(); ++k) {
    NodeMetadata &node = rt->nodes[k];
    // The create function is given the node's registration index, the same number that
    // vuoGetNodeContext takes. A node left without a context is reported, and the build goes on
    // with the others.
    node.context = node.createContext ? node.createContext(k) : nullptr;
    if (!node.context)
      fprintf(stderr, "vuoInitContextForTopLevelComposition: node %s has no context\n",
              node.identifier);
  }
  // Has to come before the initial values: forEachDataPort skips ports without a context, and
  // vuoGetDataForPort answers null for them.
  attachPortContexts(rt);
  // Store without releasing: the storage holds nothing yet. An empty text gives
  // the type's start value.
  forEachDataPort(rt, [compositionState](const NodeMetadata &node, const PortMetadata &port) {
    if (node.setPortValue)
      node.setPortValue(compositionState, port.identifier, port.initialValue, 0, 0, 0, 0, 1);
  });
}

// Does nothing unless the context is built, so a second call has no effect, and nodes registered
// but not yet built stay registered.
extern "C" void vuoFiniContextForTopLevelComposition(void *compositionState) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt || !rt->contextBuilt) return;
  // The count is only reported and teardown continues, so bringing events to rest first is up to
  // the caller.
  if (unsigned long left = rt->events.inFlight())
    fprintf(stderr, "vuoFiniContextForTopLevelComposition: %lu events still in flight\n", left);
  // Values are released while their storage still exists; the loop after this frees that storage
  // together with the port contexts.
  forEachDataPort(rt, [](const NodeMetadata &node, const PortMetadata &port) {
    if (node.releasePortData) node.releasePortData(port.context->data, port.typeIndex);
  });
  for (NodeMetadata &node : rt->nodes) vuoFreeNodeContext(node.context);
  // Back to an empty runtime state, ready for another set-up.
  rt->nodes.clear();
  rt->ports.clear();
  // The map holds indices into rt->ports and must be emptied with it. Otherwise identifiers
  // registered again would count as duplicates and resolve to old indices.
  rt->portsByIdentifier.clear();
  // Opens registration again, which both vuoAdd functions refuse while this is set.
  rt->contextBuilt = false;
}

// ---------------------------------------------------------------------------------
// Access.

extern "C" NodeContext *vuoGetNodeContext(void *compositionState, unsigned long nodeIndex) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  // Null can mean an index past the end or a registered node that has no context.
  return rt && nodeIndex < rt->nodes.size() ? rt->nodes[nodeIndex].context : nullptr;
}

extern "C" PortContext *vuoGetNodeContextPortContext(NodeContext *nodeContext, size_t portIndex) {
  return nodeContext && portIndex < nodeContext->portContextCount
             ? nodeContext->portContexts[portIndex]
             : nullptr;
}

extern "C" void *vuoGetPortContextData(PortContext *portContext) {
  return portContext ? portContext->data : nullptr;
}

extern "C" bool vuoGetPortContextEvent(PortContext *portContext) {
  return portContext && portContext->event;
}

extern "C" void vuoSetPortContextEvent(PortContext *portContext, bool event) {
  if (portContext) portContext->event = event;
}

// Reading a flag with vuoGetPortContextEvent leaves it set, so flags last until they are cleared
// here for the whole node or one by one with vuoSetPortContextEvent.
extern "C" void vuoResetNodeContextEvents(NodeContext *nodeContext) {
  if (!nodeContext) return;
  for (size_t i = 0; i < nodeContext->portContextCount; ++i) {
    if (nodeContext->portContexts[i]) nodeContext->portContexts[i]->event = false;
  }
}

// Null covers an unknown port, a port without a context (as before the build) and a port without
// data. The storage remains owned by the port context.
extern "C" void *vuoGetDataForPort(void *compositionState, const char *portIdentifier) {
  const PortMetadata *port = findPort(compositionState, portIdentifier, __func__);
  return port && port->context ? port->context->data : nullptr;
}

// Check the result before waiting on it: it is null for an unknown port and for a node without a
// context, and libdispatch does not accept a null semaphore.
extern "C" dispatch_semaphore_t vuoGetNodeSemaphoreForPort(void *compositionState,
                                                           const char *portIdentifier) {
  NodeContext *node = nodeContextOfPort(compositionState, portIdentifier, __func__);
  return node ? node->semaphore : nullptr;
}

// An unknown port gets the same answer as one registered with kEventOnlyTypeIndex, so the result
// can't be used to test whether a port exists.
extern "C" unsigned long vuoGetTypeIndexForPort(void *compositionState,
                                                const char *portIdentifier) {
  const PortMetadata *port = findPort(compositionState, portIdentifier, __func__);
  return port ? port->typeIndex : kEventOnlyTypeIndex;
}

// 0 is the valid index of the first node, so an unknown port gives ULONG_MAX, which
// vuoGetNodeContext turns into null as out of range.
extern "C" unsigned long vuoGetNodeIndexForPort(void *compositionState,
                                                const char *portIdentifier) {
  const PortMetadata *port = findPort(compositionState, portIdentifier, __func__);
  return port ? port->nodeIndex : ULONG_MAX;
}

// ---------------------------------------------------------------------------------
// Claims, instance data, trigger ports.

extern "C" dispatch_semaphore_t vuoGetNodeContextSemaphore(NodeContext *nodeContext) {
  return nodeContext ? nodeContext->semaphore : nullptr;
}

// The acquire load pairs with the release store in the setter: a thread that reads an ID also sees
// what the storing thread wrote before setting it. A null context reads as 0.
extern "C" unsigned long vuoGetNodeContextClaimingEventId(NodeContext *nodeContext) {
  return nodeContext ? nodeContext->claimingEventId.load(std::memory_order_acquire) : 0;
}

extern "C" void vuoSetNodeContextClaimingEventId(NodeContext *nodeContext, unsigned long eventId) {
  if (nodeContext) nodeContext->claimingEventId.store(eventId, std::memory_order_release);
}

// The cell must come from malloc, as it is freed here or in vuoFreeNodeContext. Setting the cell
// already held keeps it, and setting null frees the present one.
extern "C" void vuoSetNodeContextInstanceData(NodeContext *nodeContext, void *instanceDataCell) {
  if (!nodeContext) return;
  // A node initialised again after its finalisation comes with a new cell; the node
  // context owns its cells, so the one it replaces goes.
  if (nodeContext->instanceData != instanceDataCell) free(nodeContext->instanceData);
  nodeContext->instanceData = instanceDataCell;
}

extern "C" void *vuoGetNodeContextInstanceData(NodeContext *nodeContext) {
  return nodeContext ? nodeContext->instanceData : nullptr;
}

extern "C" void vuoSetPortContextTriggerFunction(PortContext *portContext,
                                                 VuoTriggerFunction function) {
  if (portContext) portContext->triggerFunction = function;
}

extern "C" VuoTriggerFunction vuoGetPortContextTriggerFunction(PortContext *portContext) {
  return portContext ? portContext->triggerFunction : nullptr;
}

// The queue is lent without a retain: it lives until vuoFreeNodeContext, and the caller must not
// release it. The same holds for the trigger semaphore below.
extern "C" dispatch_queue_t vuoGetPortContextTriggerQueue(PortContext *portContext) {
  return portContext ? portContext->triggerQueue : nullptr;
}

extern "C" dispatch_semaphore_t vuoGetPortContextTriggerSemaphore(PortContext *portContext) {
  return portContext ? portContext->triggerSemaphore : nullptr;
}
