// The three OSC node classes over loopback, and service discovery with the
// in-process backend. Runs in a private network namespace with only loopback up.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/osc/osc_discovery.h"
#include "platform/runtime/vuo_heap.h"
#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using namespace std::chrono_literals;
namespace osc = kesu::osc;

namespace {

// The text must be a valid dotted address, since `a` is filled in only when inet_pton can parse
// it. The result is in network byte order, as in_addr requires.
in_addr ipv4(const char *text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a;
}

// Owns instance data the way the composition does: one reference from init to fini.
struct Instance {
  // The node functions take the address of this field, so the Instance must stay in place until
  // fini has run.
  VuoInstanceData data;
  // There is no releasing destructor. Each test calls release() itself, after the node's fini,
  // because fini still works on the data that the last release may free.
  explicit Instance(VuoInstanceData d) : data(d) { VuoRetain(data); }
  void release() { VuoRelease(data); }
};


// Sends "/ping" to `port` and says whether `inbox` got it within `timeout`. A
// message that is not delivered is dropped, never late, so a later check cannot
// see it; a short time-out therefore suffices for "not delivered".
bool delivered(uint16_t port, Inbox &inbox, std::chrono::milliseconds timeout = 2000ms) {
  // The second string is a type tag with no letters after the comma, so the message carries no
  // arguments.
  sendDatagram(port, str("/ping") + str(","));
  return nextAddress(inbox, timeout) == "/ping";
}
// Also true when the next message in the inbox has another address, so use it only where "/ping"
// is the sole traffic.
bool notDelivered(uint16_t port, Inbox &inbox) { return !delivered(port, inbox, 300ms); }

// The inboxes outlive a single test, so they are emptied after each one. A message left behind
// would otherwise be read by the next test as its own.
class OscNodes : public ::testing::Test {
 protected:
  void TearDown() override {
    inboxA().clear();
    inboxB().clear();
  }
};

TEST_F(OscNodes, ReceiverFiresOnlyWhileStartedAndFollowsItsDevice) {
  VuoOscInputDevice first{"first", nullptr, 42000};
  Instance node(vuo_osc_receive2__nodeInstanceInit(first));
  EXPECT_TRUE(notDelivered(42000, inboxA()));  // listening, but not started

  vuo_osc_receive2__nodeInstanceTriggerStart(&node.data, triggerA);
  EXPECT_TRUE(delivered(42000, inboxA()));

  // An equal device (other text pointers, same contents) changes nothing.
  char sameName[] = "first";
  // The name is a local array because the compiler may merge equal literals into one address. With
  // an array the pointers surely differ, so only a comparison of contents can find the devices
  // equal.
  vuo_osc_receive2__nodeInstanceEvent(&node.data, VuoOscInputDevice{sameName, nullptr, 42000},
                                      triggerA);
  EXPECT_TRUE(delivered(42000, inboxA()));

  // A new device moves the receiver and its trigger.
  vuo_osc_receive2__nodeInstanceEvent(&node.data, VuoOscInputDevice{"second", nullptr, 42001},
                                      triggerA);
  // The new port is tried first, which shows that the trigger moved along. The old port must then
  // be silent, so the receiver was moved and not doubled.
  EXPECT_TRUE(delivered(42001, inboxA()));
  EXPECT_TRUE(notDelivered(42000, inboxA()));

  // Stopped: nothing fires, and an event does not re-target.
  vuo_osc_receive2__nodeInstanceTriggerStop(&node.data);
  EXPECT_TRUE(notDelivered(42001, inboxA()));
  // The device of an event that arrives while stopped is not kept for later either: after the
  // restart below, 42001 still delivers and 42002 does not.
  vuo_osc_receive2__nodeInstanceEvent(&node.data, VuoOscInputDevice{"third", nullptr, 42002},
                                      triggerA);
  vuo_osc_receive2__nodeInstanceTriggerStart(&node.data, triggerA);
  EXPECT_TRUE(delivered(42001, inboxA()));
  EXPECT_TRUE(notDelivered(42002, inboxA()));

  vuo_osc_receive2__nodeInstanceTriggerStop(&node.data);
  vuo_osc_receive2__nodeInstanceFini(&node.data);
  node.release();
}

// Unlike an event, a trigger update re-targets the receiver even while it is stopped. The node
// begins with an empty device, so 42003 can only come from the update.
TEST_F(OscNodes, TriggerUpdateRetargetsAndKeepsTheTriggerState) {
  Instance node(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{}));
  // Before start: the receiver moves, but fires only once started.
  vuo_osc_receive2__nodeInstanceTriggerUpdate(&node.data,
                                              VuoOscInputDevice{"u", nullptr, 42003}, triggerA);
  EXPECT_TRUE(notDelivered(42003, inboxA()));
  vuo_osc_receive2__nodeInstanceTriggerStart(&node.data, triggerA);
  EXPECT_TRUE(delivered(42003, inboxA()));
  // Started: it moves with the new trigger function.
  vuo_osc_receive2__nodeInstanceTriggerUpdate(&node.data,
                                              VuoOscInputDevice{"u", nullptr, 42004}, triggerB);
  // Reading the other inbox proves that the function was replaced as well as the port. With the
  // old function kept, the message would land in inboxA and this would time out.
  EXPECT_TRUE(delivered(42004, inboxB()));
  vuo_osc_receive2__nodeInstanceTriggerStop(&node.data);
  vuo_osc_receive2__nodeInstanceFini(&node.data);
  node.release();
}

TEST_F(OscNodes, ReceiverFiniClosesThePortAndReleasesTheDeviceTexts) {
  VuoText name = VuoText_make("held");
  VuoText_retain(name);
  Instance node(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{name, nullptr, 42005}));
  // One reference belongs to the test and one to the node, which retained the name of the device
  // it was given.
  EXPECT_EQ(VuoHeap_getReferenceCount(name), 2);
  vuo_osc_receive2__nodeInstanceFini(&node.data);
  node.release();
  // The test's own reference keeps the text alive, so its count can still be read after the node
  // has let go.
  EXPECT_EQ(VuoHeap_getReferenceCount(name), 1);
  VuoText_release(name);
  UdpListener plain(42005);  // binds only when our socket is gone
  EXPECT_EQ(plain.port(), 42005);
}

// A list of one float message, retained while it lives.
struct OneMessage {
  // The list gets one retain here and one release in the destructor. Don't copy a OneMessage: both
  // copies would release the same list.
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  explicit OneMessage(const char *address) {
    VuoList_VuoOscMessage_retain(list);
    VuoListAppendValue_VuoOscMessage(list, floatMessage(address, 2));
  }
  ~OneMessage() { VuoList_VuoOscMessage_release(list); }
};

TEST_F(OscNodes, SenderSendsOnlyListEventsToItsCurrentDevice) {
  UdpListener first, second;
  VuoOscOutputDevice a{"a", "127.0.0.1", first.port()};
  VuoOscOutputDevice b{"b", "127.0.0.1", second.port()};
  OneMessage m("/sent");
  // A list of one message is expected as the bare message, starting with its address and not with
  // a bundle header.
  Bytes expected = str("/sent") + str(",f") + f32(2);
  Bytes got;

  Instance node(vuo_osc_send__nodeInstanceInit(a));
  vuo_osc_send__nodeInstanceEvent(&node.data, a, m.list, true);
  ASSERT_TRUE(first.receive(&got));
  EXPECT_EQ(got, expected);

  // The list is passed here too, but the last argument says that it did not cause the event, so
  // nothing may be sent.
  vuo_osc_send__nodeInstanceEvent(&node.data, b, m.list, false);  // device only: re-target
  EXPECT_FALSE(second.receive(&got, 300));
  vuo_osc_send__nodeInstanceEvent(&node.data, b, m.list, true);
  ASSERT_TRUE(second.receive(&got));
  EXPECT_EQ(got, expected);
  // Covers both events with device b: neither the re-target nor the later send may reach the old
  // address.
  EXPECT_FALSE(first.receive(&got, 300));

  vuo_osc_send__nodeInstanceFini(&node.data);
  node.release();
}

TEST_F(OscNodes, AdvertisementsNameTheirRole) {
  // Searches by type and port, as the name is what the test checks. Each port is used by one node
  // here, so at most one service matches.
  auto find = [](const std::string &type, uint16_t port) {
    for (const osc::ServiceRecord &s : osc::inProcessDiscovery().services())
      if (s.type == type && s.port == port) return s.name;
    return std::string("(none)");
  };
  Instance receiver(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{"", nullptr, 42006}));
  Instance named(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{"Named", nullptr, 42007}));
  // The sender has a null name where the first receiver has an empty one. Both count as unnamed
  // and get the default name of their role.
  Instance sender(vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice{nullptr, nullptr, 42008}));
  EXPECT_EQ(find("server", 42006), "Vuo OSC Server");
  EXPECT_EQ(find("server", 42007), "Named");
  EXPECT_EQ(find("client", 42008), "Vuo OSC Client");

  vuo_osc_receive2__nodeInstanceFini(&receiver.data);
  vuo_osc_receive2__nodeInstanceFini(&named.data);
  vuo_osc_send__nodeInstanceFini(&sender.data);
  receiver.release();
  named.release();
  sender.release();
  // The advertisements must be gone once the nodes are finished, or later tests would find them
  // among the discovered devices.
  EXPECT_EQ(find("server", 42006), "(none)");
  EXPECT_EQ(find("client", 42008), "(none)");
}

// The look-up of vuo.osc.get.output against services fed to the in-process backend.
class OscLookUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The node comes first so that browsing is already on when the services appear. The opposite
    // order is covered by ListsExistOnlyWhileTheLayerHasUsers.
    instance_ = vuo_osc_get_output__nodeInstanceInit();
    auto &backend = osc::inProcessDiscovery();
    backend.publish({"Client", 1234, "client", {ipv4("10.0.0.1")}});  // an input: never matched
    backend.publish({"Studio A", 1234, "server", {ipv4("10.0.0.7")}});
    backend.publish({"Studio B", 1234, "server", {ipv4("10.0.0.8")}});
    backend.publish({"Stage", 5555, "server", {ipv4("10.0.1.8"), ipv4("10.0.1.9")}});
    backend.publish({"Stage", 5555, "server", {ipv4("10.0.1.8")}});  // a duplicate
  }
  void TearDown() override {
    // The backend is shared by all tests, so its services must be removed by name. Some may
    // already be gone, as a test can remove them itself, and removing them again must do no harm.
    for (const char *name : {"Client", "Studio A", "Studio B", "Stage"})
      osc::inProcessDiscovery().remove(name);
    vuo_osc_get_output__nodeInstanceFini(&instance_);
  }
  struct Result {
    std::string name, ipAddress;
    VuoInteger port;
  };
  Result lookUp(VuoOscOutputDevice device) {
    VuoText name = nullptr, ipAddress = nullptr;
    // No test expects -1, so a port that the node failed to write shows up as a mismatch.
    VuoInteger port = -1;
    vuo_osc_get_output__nodeInstanceEvent(&instance_, device, &name, &ipAddress, &port);
    // The texts are copied before the retain and release below, which may free them. "(null)"
    // keeps a null text apart from an empty one.
    Result r{name ? name : "(null)", ipAddress ? ipAddress : "(null)", port};
    VuoText_retain(name);  // what the node step does with new texts
    VuoText_release(name);
    VuoText_retain(ipAddress);
    VuoText_release(ipAddress);
    return r;
  }
  VuoInstanceData instance_;
};

TEST_F(OscLookUp, ListsHoldOneDevicePerAddressWithoutDuplicates) {
  // The server services hold five addresses in all: one, one, two and the repeated one. Dropping
  // the repeat leaves four devices, in the order of publishing, on which the choice of the first
  // match rests.
  auto outputs = osc::discoveredOutputDevices();
  std::vector<std::string> seen;
  for (const auto &d : outputs) seen.push_back(d.name + "@" + d.ipAddress);
  EXPECT_EQ(seen, (std::vector<std::string>{"Studio A@10.0.0.7", "Studio B@10.0.0.8",
                                            "Stage@10.0.1.8", "Stage@10.0.1.9"}));
  // Roles are mirrored: a service of type "client" sends, so it is an input device here, while a
  // "server" is an output.
  auto inputs = osc::discoveredInputDevices();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].name, "Client");
}

TEST_F(OscLookUp, MatchesTheFirstDeviceByPort) {
  // Three services use port 1234. "Client" was published first but has the wrong role, so "Studio
  // A" wins over "Studio B", and its name replaces the unmatched one.
  Result r = lookUp(VuoOscOutputDevice{"KESU-OUT", nullptr, 1234});
  EXPECT_EQ(r.name, "Studio A");
  EXPECT_EQ(r.ipAddress, "10.0.0.7");
  EXPECT_EQ(r.port, 1234);
}

TEST_F(OscLookUp, MatchesByContainedNameOnlyWithoutAPort) {
  // Port 0 means that no port is given. "tage" lies inside "Stage", and the first of its two
  // addresses is taken.
  Result r = lookUp(VuoOscOutputDevice{"tage", nullptr, 0});
  EXPECT_EQ(r.name, "Stage");
  EXPECT_EQ(r.ipAddress, "10.0.1.8");
  EXPECT_EQ(r.port, 5555);
  EXPECT_EQ(lookUp(VuoOscOutputDevice{"stage", nullptr, 0}).name, "stage");  // case-sensitive
  EXPECT_EQ(lookUp(VuoOscOutputDevice{"Stage", nullptr, 7777}).name, "Stage");
  // The name would read "Stage" with or without a match, so only the null address proves that a
  // given port rules out matching by name.
  EXPECT_EQ(lookUp(VuoOscOutputDevice{"Stage", nullptr, 7777}).ipAddress, "(null)");
}

TEST_F(OscLookUp, WithoutAMatchTheDeviceIsUnchanged) {
  Result r = lookUp(VuoOscOutputDevice{"KESU-OUT", nullptr, 4321});
  EXPECT_EQ(r.name, "KESU-OUT");
  EXPECT_EQ(r.ipAddress, "(null)");
  EXPECT_EQ(r.port, 4321);
  // An empty text is contained in every name, so a plain search would pick "Studio A". An empty
  // name must count as no name.
  Result empty = lookUp(VuoOscOutputDevice{"", nullptr, 0});
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.port, 0);
}

TEST_F(OscLookUp, AFullySpecifiedDeviceIsUsedAsIs) {
  // Port 1234 would match "Studio A", but a device that already has an address and a port is not
  // looked up.
  Result r = lookUp(VuoOscOutputDevice{"Mine", "192.0.2.5", 1234});
  EXPECT_EQ(r.name, "Mine");
  EXPECT_EQ(r.ipAddress, "192.0.2.5");
  EXPECT_EQ(r.port, 1234);
}

TEST_F(OscLookUp, AServiceThatGoesAwayTakesAllItsDevices) {
  osc::inProcessDiscovery().remove("Studio A");
  osc::inProcessDiscovery().remove("Stage");
  auto outputs = osc::discoveredOutputDevices();
  // Of the four devices, "Studio A" takes one away and "Stage" two. The look-up by port 1234 then
  // moves on to "Studio B".
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "Studio B");
  EXPECT_EQ(lookUp(VuoOscOutputDevice{"KESU-OUT", nullptr, 1234}).name, "Studio B");
}

TEST(OscDiscovery, ListsExistOnlyWhileTheLayerHasUsers) {
  osc::inProcessDiscovery().publish({"Early", 9000, "server", {ipv4("10.2.0.1")}});
  EXPECT_TRUE(osc::discoveredOutputDevices().empty());  // nobody browses yet
  // Users are counted: with two added, the first removal must keep the list and the second must
  // empty it. This needs a count of zero at the start, so every earlier test has to finish its
  // nodes.
  osc::discoveryAddUser();
  osc::discoveryAddUser();
  EXPECT_EQ(osc::discoveredOutputDevices().size(), 1u);  // known services are reported
  osc::discoveryRemoveUser();
  EXPECT_EQ(osc::discoveredOutputDevices().size(), 1u);
  osc::discoveryRemoveUser();
  EXPECT_TRUE(osc::discoveredOutputDevices().empty());
  // Emptying the list does not unpublish the service, which stays in the shared backend until
  // removed.
  osc::inProcessDiscovery().remove("Early");
}

// A backend of another kind (as an mDNS daemon's would be) that reports from a
// thread of its own and cannot advertise.
class ThreadedBackend final : public osc::DiscoveryBackend {
 public:
  // The join means the report is complete on return, so the test can read the list without
  // waiting. It would hang if the caller held a lock that serviceResolved needs from the other
  // thread.
  void startBrowsing(osc::DiscoveryListener *listener) override {
    listener_ = listener;
    std::thread([listener] {
      listener->serviceResolved({"Remote", 7000, "server", {ipv4("192.0.2.9")}});
    }).join();
  }
  void stopBrowsing() override { listener_ = nullptr; }
  // Failure is reported by returning 0 with the error filled in. The two values reappear in the
  // log line that the test expects.
  uint64_t advertise(const std::string &, uint16_t, const std::string &,
                     osc::AdvertisementError *error) override {
    error->domain = 10;
    error->code = -65537;
    return 0;
  }
  void withdraw(uint64_t) override {}
  osc::DiscoveryListener *listener_ = nullptr;
};

TEST(OscDiscovery, AnotherBackendSlotsIn) {
  ThreadedBackend backend;
  // Set before any node exists, so that the first one starts browsing here. The backend is a local
  // object and must outlive every node that uses it.
  osc::setDiscoveryBackend(&backend);
  // Must exist before the receiver is made, because the error is logged during its init.
  LogCapture log;
  Instance lookUp(vuo_osc_get_output__nodeInstanceInit());
  ASSERT_NE(backend.listener_, nullptr);
  auto outputs = osc::discoveredOutputDevices();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].ipAddress, "192.0.2.9");

  // A failed advertisement is logged; the receiver works all the same.
  Instance receiver(vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{"x", nullptr, 42010}));
  EXPECT_TRUE(
      log.contains("Error: Could not advertise OSC server via Bonjour (domain=10, error=-65537)"));
  vuo_osc_receive2__nodeInstanceTriggerStart(&receiver.data, triggerA);
  EXPECT_TRUE(delivered(42010, inboxA()));
  vuo_osc_receive2__nodeInstanceTriggerStop(&receiver.data);
  vuo_osc_receive2__nodeInstanceFini(&receiver.data);
  receiver.release();

  vuo_osc_get_output__nodeInstanceFini(&lookUp.data);
  lookUp.release();
  // With both nodes finished nobody browses, so the layer must have let go of the backend before
  // it is replaced and destroyed.
  EXPECT_EQ(backend.listener_, nullptr);
  osc::setDiscoveryBackend(nullptr);
}

}  // namespace
