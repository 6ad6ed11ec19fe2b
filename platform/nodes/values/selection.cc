// Node classes that choose or convert without computing: the switch, the two image
// selectors and the conversions between an image and a video frame.
//
// Outputs are written in place and their old values left to the caller, which
// retains the new value before it releases the old one; so writing the value that a
// port already holds is safe.
#include <cmath>

#include "platform/nodes/values/internal.h"
#include "platform/nodes/vuo_node_classes.h"

namespace {

// The switch's state: one 64-bit word, 0 or 1.
struct SwitchState {
  VuoBoolean on;
};

}  // namespace

extern "C" {

VuoInstanceData vuo_logic_switch__nodeInstanceInit(void) {
  return kesu::nodes::makeInstanceRecord<SwitchState>();
}

void vuo_logic_switch__nodeInstanceEvent(VuoInstanceData *instance, bool toggleEvent,
                                         bool turnOnEvent, bool turnOffEvent,
                                         VuoBoolean *value) {
  auto *state = static_cast<SwitchState *>(*instance);
  // Applied in this order, so turnOff wins over turnOn, and both over toggle.
  if (toggleEvent) state->on = !state->on;
  if (turnOnEvent) state->on = 1;
  if (turnOffEvent) state->on = 0;
  *value = state->on;
}

void vuo_logic_switch__nodeInstanceFini(VuoInstanceData *instance) {
  // The state holds no references; the lifecycle releases the record itself.
}

void vuo_select_out_boolean_VuoImage__nodeEvent(VuoBoolean which, bool whichEvent,
                                                VuoImage in, bool inEvent,
                                                VuoImage *falseOption, bool *falseOptionEvent,
                                                VuoImage *trueOption, bool *trueOptionEvent) {
  // The chosen output gets the image and an event; the other keeps its value and its
  // flag stays as the caller set it (false).
  if (which) {
    *trueOption = in;
    *trueOptionEvent = true;
  } else {
    *falseOption = in;
    *falseOptionEvent = true;
  }
}

void vuo_select_in_boolean_VuoImage__nodeEvent(VuoBoolean which, VuoImage falseOption,
                                               bool falseOptionEvent, VuoImage trueOption,
                                               bool trueOptionEvent, VuoImage *out,
                                               bool *outEvent) {
  // The chosen option always reaches `out`; only its own event goes with it.
  *out = which ? trueOption : falseOption;
  *outEvent = which ? trueOptionEvent : falseOptionEvent;
}

void vuo_type_image_videoframe__nodeEvent(VuoImage image, VuoVideoFrame *videoFrame) {
  // No retain here: the caller retains the frame it stores, and with it the image.
  auto frame = kesu::nodes::zeroed<VuoVideoFrame>();
  frame.image = image;
  frame.timestamp = -INFINITY;
  frame.duration = 0;
  kesu::nodes::writeWhole(videoFrame, frame);
}

void vuo_type_videoframe_image__nodeEvent(VuoVideoFrame frame, VuoImage *image) {
  *image = frame.image;
}

}  // extern "C"
