// Node classes that make OSC device records from their parts.
//
// A device holds its name and address texts as given (the caller's retain of the new
// device takes its references on them); the port is clamped into the UDP range, so
// no out-of-range number reaches a socket.
#include <algorithm>

#include "platform/nodes/vuo_node_classes.h"

namespace {

VuoInteger clampPort(VuoInteger port) { return std::clamp<VuoInteger>(port, 0, 65535); }

}  // namespace

extern "C" {

void vuo_osc_make_input__nodeEvent(VuoText name, VuoInteger port, VuoOscInputDevice *device) {
  *device = VuoOscInputDevice_make(name, nullptr, clampPort(port));
}

void vuo_osc_make_output__nodeEvent(VuoText name, VuoInteger port,
                                    VuoOscOutputDevice *device) {
  *device = VuoOscOutputDevice_make(name, nullptr, clampPort(port));
}

void vuo_osc_make_output_ip__nodeEvent(VuoText name, VuoText ipAddress, VuoInteger port,
                                       VuoOscOutputDevice *device) {
  *device = VuoOscOutputDevice_make(name, ipAddress, clampPort(port));
}

}  // extern "C"
