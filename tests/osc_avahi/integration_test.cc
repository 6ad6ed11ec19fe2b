// The OSC layer on the system's mDNS daemon, end to end, in the Avahi sandbox: what
// avahi-publish announces reaches the discovery lists and the look-up of
// vuo.osc.get.output, and the OSC node classes' receivers and senders are
// advertised where avahi-browse sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/osc/avahi/avahi_discovery.h"
#include "platform/osc/osc_discovery.h"
#include "platform/osc/osc_receiver.h"
#include "platform/runtime/vuo_heap.h"
#include "tests/osc_avahi/avahi_test_support.h"

namespace kesu::osc {
namespace {

using test::browseSeesName;
using test::browseShows;
using test::Child;
using test::eventually;

bool listed(const std::vector<DiscoveredDevice> &list, const std::string &name,
            const std::string &ipAddress, VuoInteger port) {
  for (const DiscoveredDevice &d : list)
    if (d.name == name && d.ipAddress == ipAddress && d.port == port) return true;
  return false;
}

// Whether a device of the name (or of its alternative "name #2", ...) is on the port.
bool onPort(const std::vector<DiscoveredDevice> &list, const std::string &name, VuoInteger port) {
  for (const DiscoveredDevice &d : list)
    if (d.name.rfind(name, 0) == 0 && d.port == port) return true;
  return false;
}

bool named(const std::vector<DiscoveredDevice> &list, const std::string &name) {
  for (const DiscoveredDevice &d : list)
    if (d.name == name) return true;
  return false;
}

// A text on the Vuo heap, held while it lives, as a port holds its value.
struct Text {
  VuoText text;
  explicit Text(const char *s) : text(VuoText_make(s)) { VuoText_retain(text); }
  ~Text() { VuoText_release(text); }
  operator VuoText() const { return text; }
};

// A stateful node's instance data, held as the lifecycle holds it.
struct Instance {
  VuoInstanceData data;
  explicit Instance(VuoInstanceData d) : data(d) { VuoRetain(data); }
  ~Instance() { VuoRelease(data); }
};

class OscOnAvahi : public ::testing::Test {
 protected:
  void SetUp() override {
    KESU_REQUIRE_AVAHI_SANDBOX();
    useSystemDiscovery();
  }

  struct LookedUp {
    std::string name, ipAddress;
    VuoInteger port;
  };
  static LookedUp lookUp(VuoInstanceData *instance, VuoOscOutputDevice device) {
    VuoText name = nullptr, ipAddress = nullptr;
    VuoInteger port = -1;
    vuo_osc_get_output__nodeInstanceEvent(instance, device, &name, &ipAddress, &port);
    LookedUp r{name ? name : "(none)", ipAddress ? ipAddress : "(none)", port};
    for (VuoText t : {name, ipAddress}) {  // as the node step holds its outputs
      VuoText_retain(t);
      VuoText_release(t);
    }
    return r;
  }
};

TEST_F(OscOnAvahi, PublishedServicesFillTheListsAndLeaveThem) {
  VuoInstanceData lookUpNode = vuo_osc_get_output__nodeInstanceInit();  // a discovery user
  const std::vector<std::string> here = test::sandboxAddresses();  // two
  ASSERT_EQ(here.size(), 2u);
  Text kesuOut("KESU-OUT");
  {
    Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
    Child client({"avahi-publish", "-s", "Stage", "_osc._udp", "9000", "type=client"});
    // One device per IPv4 address of each service.
    ASSERT_TRUE(eventually([&] {
      auto outputs = discoveredOutputDevices(), inputs = discoveredInputDevices();
      return listed(outputs, "Studio", here[0], 1234) && listed(outputs, "Studio", here[1], 1234) &&
             listed(inputs, "Stage", here[0], 9000) && listed(inputs, "Stage", here[1], 9000);
    }));
    EXPECT_FALSE(named(discoveredInputDevices(), "Studio"));
    EXPECT_FALSE(named(discoveredOutputDevices(), "Stage"));

    // The start-up look-up of the output device finds the server by its port.
    LookedUp found = lookUp(&lookUpNode, VuoOscOutputDevice{kesuOut, nullptr, 1234});
    EXPECT_EQ(found.name, "Studio");
    EXPECT_TRUE(found.ipAddress == here[0] || found.ipAddress == here[1]) << found.ipAddress;
    EXPECT_EQ(found.port, 1234);
    // A client on the port is no match.
    LookedUp none = lookUp(&lookUpNode, VuoOscOutputDevice{kesuOut, nullptr, 9000});
    EXPECT_EQ(none.name, "KESU-OUT");
    EXPECT_EQ(none.ipAddress, "(none)");
  }  // both publishers go away

  EXPECT_TRUE(eventually([&] {
    return !named(discoveredOutputDevices(), "Studio") && !named(discoveredInputDevices(), "Stage");
  }));
  LookedUp after = lookUp(&lookUpNode, VuoOscOutputDevice{kesuOut, nullptr, 1234});
  EXPECT_EQ(after.name, "KESU-OUT");
  EXPECT_EQ(after.ipAddress, "(none)");
  EXPECT_EQ(after.port, 1234);
  vuo_osc_get_output__nodeInstanceFini(&lookUpNode);
}

TEST_F(OscOnAvahi, ReceiversAndSendersAreAdvertised) {
  Text kesuIn("KESU-IN"), kesuOut("KESU-OUT"), empty(""), loopback("127.0.0.1");
  {
    Instance receiver(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{kesuIn, nullptr, 5000}));
    Instance unnamedReceiver(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{empty, nullptr, 5001}));
    // Broadcast: one destination per interface address, each advertised alike.
    Instance sender(vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice{kesuOut, nullptr, 1234}));
    Instance unnamedSender(
        vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice{nullptr, loopback, 1235}));
    EXPECT_TRUE(eventually([&] {
      return browseShows("KESU-IN", "5000", "type=server") &&
             browseShows("Vuo OSC Server", "5001", "type=server") &&
             browseShows("KESU-OUT", "1234", "type=client") &&
             browseShows("Vuo OSC Client", "1235", "type=client");
    }));
    vuo_osc_receive2__nodeInstanceFini(&receiver.data);
    vuo_osc_receive2__nodeInstanceFini(&unnamedReceiver.data);
    vuo_osc_send__nodeInstanceFini(&sender.data);
    vuo_osc_send__nodeInstanceFini(&unnamedSender.data);
  }
  EXPECT_TRUE(eventually([&] {
    return !browseSeesName("KESU-IN") && !browseSeesName("Vuo OSC Server") &&
           !browseSeesName("KESU-OUT") && !browseSeesName("Vuo OSC Client");
  }));
}

// Two receivers of one name on two ports: the daemon gives the second another name,
// and the one left keeps its devices when the other goes.
TEST_F(OscOnAvahi, ATwinStaysListedWhenTheOtherGoes) {
  VuoInstanceData lookUpNode = vuo_osc_get_output__nodeInstanceInit();  // a discovery user
  Text twin("Twin");
  Receiver *one = createReceiver(VuoOscInputDevice{twin, nullptr, 7101});
  ASSERT_TRUE(eventually([&] { return onPort(discoveredOutputDevices(), "Twin", 7101); }));
  Receiver *other = createReceiver(VuoOscInputDevice{twin, nullptr, 7102});
  ASSERT_TRUE(eventually([&] { return onPort(discoveredOutputDevices(), "Twin", 7102); }));
  destroyReceiver(one);
  EXPECT_TRUE(eventually([&] { return !onPort(discoveredOutputDevices(), "Twin", 7101); }));
  EXPECT_TRUE(onPort(discoveredOutputDevices(), "Twin", 7102));
  destroyReceiver(other);
  EXPECT_TRUE(eventually([&] { return !onPort(discoveredOutputDevices(), "Twin", 7102); }));
  vuo_osc_get_output__nodeInstanceFini(&lookUpNode);
}

}  // namespace
}  // namespace kesu::osc
