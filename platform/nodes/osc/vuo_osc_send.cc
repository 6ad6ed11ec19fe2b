// vuo.osc.send: sends each list that reaches it as one packet to its output device.
#include <cstdlib>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/osc/osc_sender.h"
#include "platform/runtime/vuo_heap.h"

namespace {

// Zero-filled, registered with the Vuo heap with `free` as its deallocator; fini
// gives back what it holds.
struct SendInstance {
  VuoOscOutputDevice device;  // its own references to the texts
  kesu::osc::Sender *sender;  // one reference, or null when none could be made
};

void retarget(SendInstance *s, VuoOscOutputDevice device) {
  VuoOscOutputDevice_retain(device);  // before the release: the texts may be the same
  VuoOscOutputDevice_release(s->device);
  s->device = device;
  kesu::osc::releaseSender(s->sender);
  s->sender = kesu::osc::retainSender(device);
}

}  // namespace

extern "C" {

VuoInstanceData vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice device) {
  auto *s = static_cast<SendInstance *>(calloc(1, sizeof(SendInstance)));
  VuoRegister(s, free);
  retarget(s, device);
  return s;
}

void vuo_osc_send__nodeInstanceEvent(VuoInstanceData *instance, VuoOscOutputDevice device,
                                     VuoList_VuoOscMessage sendMessages,
                                     bool sendMessagesEvent) {
  auto *s = static_cast<SendInstance *>(*instance);
  if (!VuoOscOutputDevice_areEqual(device, s->device)) retarget(s, device);
  if (sendMessagesEvent) kesu::osc::send(s->sender, sendMessages);
}

void vuo_osc_send__nodeInstanceFini(VuoInstanceData *instance) {
  auto *s = static_cast<SendInstance *>(*instance);
  kesu::osc::releaseSender(s->sender);
  s->sender = nullptr;
  VuoOscOutputDevice_release(s->device);
  s->device = VuoOscOutputDevice{};
}

}  // extern "C"
