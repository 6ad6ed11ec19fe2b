// The port-value callbacks: reading, setting and releasing a port's value by its port
// identifier or type index, and firing a trigger port by its identifier.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "composition/graph/class_calls.h"
#include "composition/graph/composition.h"
#include "composition/graph/list_makers.h"
#include "composition/graph/port_types.h"

namespace kesu::graph {
namespace {

template <typename T>
char *portText(const void *storage, int textForm) {
  const typename T::Value value = T::load(storage);
  switch (textForm) {
    case 0:
      return T::getSummary(value);
    case 1:
      return T::getString(value);
    default:
      return T::getInterprocessString(value);
  }
}

// Stores the value as the flags ask; returns its summary when asked and stored. The
// new value is retained before the old one is released, so that storing a value that
// the port already holds never disposes of it.
template <typename T>
char *storeValue(void *storage, const char *valueText, bool releaseOld, bool setNew,
                 bool summarise) {
  typename T::Value old{};
  if constexpr (T::kReferenceHolding) {
    if (releaseOld) old = T::load(storage);
  }
  char *summary = nullptr;
  if (setNew) {
    const typename T::Value value = T::makeFromString(valueText);
    T::write(storage, value);
    T::retain(value);
    if (summarise) summary = T::getSummary(value);
  }
  if constexpr (T::kReferenceHolding) {
    if (releaseOld) T::release(old);
  }
  return summary;
}

// Port 1 holds what the receiver is to use (a device or a server description), port
// 2 is its trigger.
//
// Before the node's initialisation, or after its finalisation, there is no receiver
// to re-target: the request is dropped (logged), and the port keeps the value, which
// the next initialisation reads.
template <typename Target, typename Trigger, auto Update>
void retargetReceiver(void *compositionState, unsigned long nodeIndex) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, nodeIndex);
  const VuoInstanceData *cell = instanceDataCell(nodeContext);
  if (!cell || !*cell) {
    std::fprintf(stderr, "%s: not initialised; not re-targeted\n", kNodes[nodeIndex].identifier);
    return;
  }
  const Target target = portValue<Target>(nodeContext, 1);
  const Trigger trigger = triggerFunction<Trigger>(nodeContext, 2);
  callInstanceFunction(compositionState, nodeContext,
                       [&](VuoInstanceData *cell) { Update(cell, target, trigger); });
}

void updateDependents(void *compositionState, unsigned long nodeIndex) {
  switch (nodeIndex) {
    case 0:
      retargetReceiver<VuoOscInputDevice, VuoOscMessageTrigger,
                       vuo_osc_receive2__nodeInstanceTriggerUpdate>(compositionState, 0);
      return;
    case 1:
      retargetReceiver<VuoSyphonServerDescription, VuoImageTrigger,
                       vuo_syphon_receive__nodeInstanceTriggerUpdate>(compositionState, 1);
      return;
    default:
      if (const ListMaker *m = listMakerAt(nodeIndex))
        m->transmit(compositionState, *m, TransmissionKind::kFromOutside);
  }
}
static_assert(kNodes[0].classIndex == k_vuo_osc_receive2 &&
              kNodes[1].classIndex == k_vuo_syphon_receive);

// The event-only triggers fire at once; the data triggers re-fire the value their
// port holds under a claim of the trigger node.
struct FiredTrigger {
  const char *identifier;
  uint8_t node, port;
  void (*fire)(void *compositionState, const FiredTrigger &trigger);
};

void fireAtOnce(void *compositionState, const FiredTrigger &t) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, t.node);
  if (VuoEventTrigger trigger = triggerFunction<VuoEventTrigger>(nodeContext, t.port)) trigger();
}

template <typename Value>
void refireStoredValue(void *compositionState, const FiredTrigger &t) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, t.node);
  auto trigger = triggerFunction<void (*)(Value)>(nodeContext, t.port);
  if (!trigger) return;
  const unsigned long eventId = vuoGetNextEventId(compositionState);
  Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(compositionState, t.node, eventId, true);
  // The entry function takes its own reference when it accepts the value.
  trigger(portValue<Value>(nodeContext, t.port));
  releaseNode(compositionState, t.node);
}

constexpr FiredTrigger kFiredTriggers[] = {
    {"FireOnStart4:started", 3, 1, fireAtOnce},
    {"FireOnStart:started", 2, 1, fireAtOnce},
    {"ManuallyFirableTrigger:spunOff", 128, 2, fireAtOnce},
    {"ReceiveImageViaSyphon3:receivedImage", 1, 2, refireStoredValue<VuoImage>},
    {"ReceiveOSCMessages:receivedMessage", 0, 2, refireStoredValue<VuoOscMessage>},
};
static_assert([] {
  for (const FiredTrigger &t : kFiredTriggers) {
    const PortRecord &p = port(t.node, t.port);
    if (p.direction != Direction::Trigger || std::string_view(p.identifier) != t.identifier)
      return false;
  }
  return true;
}());

}  // namespace
}  // namespace kesu::graph

using namespace kesu::graph;

extern "C" char *Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(void *compositionState,
                                                                 const char *portIdentifier,
                                                                 int textForm, int lockNode) {
  void *storage = vuoGetDataForPort(compositionState, portIdentifier);
  if (!storage) return nullptr;
  dispatch_semaphore_t semaphore = vuoGetNodeSemaphoreForPort(compositionState, portIdentifier);
  const unsigned long typeIndex = vuoGetTypeIndexForPort(compositionState, portIdentifier);

  if (lockNode) dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
  char *text = nullptr;
  forPortType(typeIndex, [&]<typename T>() { text = portText<T>(storage, textForm); });
  if (lockNode) dispatch_semaphore_signal(semaphore);
  return text;
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData(void *portData,
                                                                   unsigned long typeIndex) {
  forPortType(typeIndex, [&]<typename T>() {
    if constexpr (T::kReferenceHolding) T::release(T::load(portData));
  });
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(
    void *compositionState, const char *portIdentifier) {
  for (const FiredTrigger &t : kFiredTriggers) {
    if (std::strcmp(portIdentifier, t.identifier) == 0) {
      t.fire(compositionState, t);
      return;
    }
  }
}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionSetPublishedInputPortValue(
    void *compositionState, const char *publishedInputPortName, const char *valueAsString,
    bool flag) {}

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(
    void *compositionState, const char *portIdentifier, const char *valueAsString, int lockNode,
    int updateDependents, int reportTelemetry, int releaseOldValue, int setNewValue) {
  void *storage = vuoGetDataForPort(compositionState, portIdentifier);
  if (!storage) return;
  dispatch_semaphore_t semaphore = vuoGetNodeSemaphoreForPort(compositionState, portIdentifier);
  const unsigned long typeIndex = vuoGetTypeIndexForPort(compositionState, portIdentifier);
  const unsigned long nodeIndex = vuoGetNodeIndexForPort(compositionState, portIdentifier);

  if (lockNode) dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
  char *summary = nullptr;
  forPortType(typeIndex, [&]<typename T>() {
    summary = storeValue<T>(storage, valueAsString, releaseOldValue, setNewValue,
                            reportTelemetry);
  });
  if (updateDependents) kesu::graph::updateDependents(compositionState, nodeIndex);
  if (lockNode) dispatch_semaphore_signal(semaphore);

  if (reportTelemetry) {
    vuoSendInputPortsUpdated(compositionState, portIdentifier, false, true, summary);
    std::free(summary);
  }
}
