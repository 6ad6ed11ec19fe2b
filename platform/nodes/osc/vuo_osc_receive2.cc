// vuo.osc.receive2: fires its trigger with each message that arrives for its input
// device, while the trigger is started.
#include <cstdlib>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/osc/osc_receiver.h"
#include "platform/runtime/vuo_heap.h"

namespace {

// Zero-filled, registered with the Vuo heap with `free` as its deallocator; fini
// gives back what it holds.
struct ReceiveInstance {
  VuoOscInputDevice device;  // its own references to the texts
  kesu::osc::Receiver *receiver;
  bool triggerEnabled;
};

ReceiveInstance *record(VuoInstanceData *instance) {
  return static_cast<ReceiveInstance *>(*instance);
}

// Moves the instance to a receiver for `device`; the trigger goes with it when it is
// enabled.
void retarget(ReceiveInstance *r, VuoOscInputDevice device, VuoOscMessageTrigger trigger) {
  VuoOscInputDevice_retain(device);  // before the release: the texts may be the same
  VuoOscInputDevice_release(r->device);
  r->device = device;
  kesu::osc::destroyReceiver(r->receiver);
  r->receiver = kesu::osc::createReceiver(device);
  if (r->triggerEnabled) kesu::osc::enableReceiver(r->receiver, trigger);
}

bool hasReceiverFor(const ReceiveInstance *r, VuoOscInputDevice device) {
  return r->receiver && VuoOscInputDevice_areEqual(device, r->device);
}

}  // namespace

extern "C" {

VuoInstanceData vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice device) {
  auto *r = static_cast<ReceiveInstance *>(calloc(1, sizeof(ReceiveInstance)));
  VuoRegister(r, free);
  retarget(r, device, nullptr);
  return r;
}

void vuo_osc_receive2__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                VuoOscMessageTrigger receivedMessage) {
  ReceiveInstance *r = record(instance);
  r->triggerEnabled = true;
  kesu::osc::enableReceiver(r->receiver, receivedMessage);
}

void vuo_osc_receive2__nodeInstanceTriggerUpdate(VuoInstanceData *instance,
                                                 VuoOscInputDevice device,
                                                 VuoOscMessageTrigger receivedMessage) {
  ReceiveInstance *r = record(instance);
  if (!hasReceiverFor(r, device)) retarget(r, device, receivedMessage);
}

void vuo_osc_receive2__nodeInstanceEvent(VuoInstanceData *instance, VuoOscInputDevice device,
                                         VuoOscMessageTrigger receivedMessage) {
  ReceiveInstance *r = record(instance);
  if (r->triggerEnabled && !hasReceiverFor(r, device)) retarget(r, device, receivedMessage);
}

void vuo_osc_receive2__nodeInstanceTriggerStop(VuoInstanceData *instance) {
  ReceiveInstance *r = record(instance);
  r->triggerEnabled = false;
  if (r->receiver) kesu::osc::disableReceiver(r->receiver);
}

void vuo_osc_receive2__nodeInstanceFini(VuoInstanceData *instance) {
  ReceiveInstance *r = record(instance);
  kesu::osc::destroyReceiver(r->receiver);
  r->receiver = nullptr;
  r->triggerEnabled = false;
  VuoOscInputDevice_release(r->device);
  r->device = VuoOscInputDevice{};
}

}  // extern "C"
