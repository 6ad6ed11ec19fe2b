// vuo.osc.get.output: looks an output device up among the discovered OSC services,
// once, when the node runs.
#include <cstring>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/osc/osc_discovery.h"

namespace {

bool isSet(VuoText text) { return text && *text; }

// The first discovered device that matches: by port when one is requested, else by
// name (contained, case-sensitive) when a name is requested.
const kesu::osc::DiscoveredDevice *findMatch(
    const std::vector<kesu::osc::DiscoveredDevice> &devices, VuoOscOutputDevice wanted) {
  for (const auto &d : devices) {
    if (wanted.port != 0 ? d.port == wanted.port
                         : isSet(wanted.name) && strstr(d.name.c_str(), wanted.name))
      return &d;
  }
  return nullptr;
}

}  // namespace

extern "C" {

VuoInstanceData vuo_osc_get_output__nodeInstanceInit(void) {
  kesu::osc::discoveryAddUser();
  return nullptr;
}

void vuo_osc_get_output__nodeInstanceEvent(VuoInstanceData *instance,
                                           VuoOscOutputDevice device, VuoText *name,
                                           VuoText *ipAddress, VuoInteger *port) {
  if (isSet(device.name) && isSet(device.ipAddress) && device.port != 0) {
    *name = VuoText_make(device.name);
    *ipAddress = VuoText_make(device.ipAddress);
    *port = device.port;
    return;
  }
  std::vector<kesu::osc::DiscoveredDevice> devices = kesu::osc::discoveredOutputDevices();
  if (const kesu::osc::DiscoveredDevice *match = findMatch(devices, device)) {
    *name = VuoText_make(match->name.c_str());
    *ipAddress = VuoText_make(match->ipAddress.c_str());
    *port = match->port;
    return;
  }
  *name = device.name;
  *ipAddress = device.ipAddress;
  *port = device.port;
}

void vuo_osc_get_output__nodeInstanceFini(VuoInstanceData *instance) {
  kesu::osc::discoveryRemoveUser();
}

}  // extern "C"
