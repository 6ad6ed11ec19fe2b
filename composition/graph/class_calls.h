// How the composition calls into a node class: with the composition state in the
// calling thread's thread-local storage, and, for an instance function of a stateful
// node, holding exactly one reference to whatever the instance-data cell holds.
#pragma once

#include <cstring>
#include <utility>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_runtime.h"

namespace kesu::graph {

// Runs call() with the composition state added to this thread's thread-local
// storage, and removes it again right after.
template <typename Call>
decltype(auto) withCompositionState(void *compositionState, Call &&call) {
  struct Bracket {
    explicit Bracket(void *state) { vuoAddCompositionStateToThreadLocalStorage(state); }
    ~Bracket() { vuoRemoveCompositionStateFromThreadLocalStorage(); }
    Bracket(const Bracket &) = delete;
    Bracket &operator=(const Bracket &) = delete;
  } bracket(compositionState);
  return std::forward<Call>(call)();
}

// The instance-data cell of a stateful node (made by its initialisation).
inline VuoInstanceData *instanceDataCell(NodeContext *nodeContext) {
  return static_cast<VuoInstanceData *>(vuoGetNodeContextInstanceData(nodeContext));
}

// Calls an instance function, call(cell), inside the thread-local bracket; then
// retains the value now in the cell and releases the value it held before, so the
// composition's one reference follows the cell. Read the call's arguments from the
// ports before calling this.
template <typename Call>
void callInstanceFunction(void *compositionState, NodeContext *nodeContext, Call &&call) {
  VuoInstanceData *cell = instanceDataCell(nodeContext);
  VuoInstanceData before = *cell;
  withCompositionState(compositionState, [&] { std::forward<Call>(call)(cell); });
  VuoRetain(*cell);
  VuoRelease(before);
}

// The storage of port `portIndex` of the node, as the port's value type.
template <typename T>
T *portStorage(NodeContext *nodeContext, std::size_t portIndex) {
  return static_cast<T *>(
      vuoGetPortContextData(vuoGetNodeContextPortContext(nodeContext, portIndex)));
}

// A copy of the value (the whole record) that the port holds.
template <typename T>
T portValue(NodeContext *nodeContext, std::size_t portIndex) {
  T value;
  std::memcpy(static_cast<void *>(&value), portStorage<T>(nodeContext, portIndex),
              sizeof value);
  return value;
}

// The trigger function stored in port `portIndex`, as the type the class takes.
template <typename Trigger>
Trigger triggerFunction(NodeContext *nodeContext, std::size_t portIndex) {
  return reinterpret_cast<Trigger>(
      vuoGetPortContextTriggerFunction(vuoGetNodeContextPortContext(nodeContext, portIndex)));
}

}  // namespace kesu::graph
