// The graph code with the real node classes: the lists at set-up, the stateful
// lifecycle, trigger start, and the OSC receiver re-targeted to a loopback port.
// Runs in a private network namespace: the OSC classes may advertise and broadcast.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "composition/graph/list_makers.h"
#include "platform/nodes/vuo_node_classes.h"
#include "tests/graph/graph_fixture.h"

namespace graphtest {
namespace {

using namespace std::chrono_literals;

struct Running {
  Composition c;
  Running() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(c.state); }
  ~Running() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(c.state, nullptr); }
  void start() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(c.state, nullptr); }
  void stop() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(c.state, nullptr); }
  VuoInstanceData instance(unsigned long node) {
    return *static_cast<VuoInstanceData *>(vuoGetNodeContextInstanceData(c.node(node)));
  }
};

TEST(RealClasses, SetUpGivesEveryConsumerItsListMakersList) {
  Composition c;
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{0, 0.01}));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add9:values")), std::vector<double>(10, 0.0));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add8:values")), std::vector<double>(3, 0.0));
  EXPECT_EQ(VuoListGetCount_VuoOscMessage(
                c.value<VuoList_VuoOscMessage>("SendOSCMessages:sendMessages")),
            12u);
  for (const ListMaker &m : kListMakers) {
    const char *input = port(m.consumer, m.consumerPort).identifier;
    EXPECT_EQ(c.value<void *>(input),
              c.value<void *>(port(m.node, portCountOfNode(m.node) - 1).identifier))
        << input;
    EXPECT_FALSE(c.event(input)) << input;
  }

  c.set("MakeList35:1", "3");
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{3, 0.01}));
  EXPECT_FALSE(c.event("Add17:values"));
}

TEST(RealClasses, InitAndFiniDisposeOfEveryInstance) {
  std::vector<VuoInstanceData> instances;
  {
    Running r;
    for (unsigned long n = 0; n < kNodeCount; ++n) {
      if (!hasInstanceData(n)) continue;
      VuoInstanceData d = r.instance(n);
      // A class may keep no instance data (null); any other is held once.
      if (d) {
        EXPECT_EQ(VuoHeap_getReferenceCount(d), 1) << kNodes[n].identifier;
        instances.push_back(d);
      }
    }
    EXPECT_GE(instances.size(), 20u);
  }
  for (VuoInstanceData d : instances) EXPECT_EQ(VuoHeap_getReferenceCount(d), -1);
}

TEST(RealClasses, FireOnStartTriggersFireOnTheFirstStartOnly) {
  Running r;
  r.start();
  EXPECT_EQ(gFired.fireOnStart, 1);
  EXPECT_EQ(gFired.fireOnStart4, 1);
  EXPECT_EQ(gFired.firedWhileNodeFree, 0);
  r.stop();
  r.start();
  EXPECT_EQ(gFired.fireOnStart, 1);
  EXPECT_EQ(gFired.fireOnStart4, 1);
  r.stop();
}

// One OSC message "/kesu/amp" with the float32 argument 2.5, as on the wire.
std::vector<unsigned char> ampPacket() {
  std::vector<unsigned char> p = {'/', 'k', 'e', 's', 'u', '/', 'a', 'm', 'p', 0, 0, 0,
                                  ',', 'f', 0, 0};
  const float value = 2.5f;
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  bits = htonl(bits);
  const auto *b = reinterpret_cast<const unsigned char *>(&bits);
  p.insert(p.end(), b, b + 4);
  return p;
}

// A free UDP port on loopback, found by binding port 0.
int freeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Sends the packet every 20 ms until `received` says so or the deadline passes.
bool sendUntilReceived(int port, const std::atomic<int> &received, int before) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::vector<unsigned char> packet = ampPacket();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (received == before && std::chrono::steady_clock::now() < deadline) {
    sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    std::this_thread::sleep_for(20ms);
  }
  close(s);
  return received != before;
}

TEST(RealClasses, RetargetedOscReceiverFiresItsTriggerWithLoopbackMessages) {
  Running r;
  r.start();
  const int port = freeLoopbackPort();
  const std::string device =
      R"({"name":"graph-test","ipAddress":"127.0.0.1","port":)" + std::to_string(port) + "}";
  r.c.set("ReceiveOSCMessages:device", device.c_str());
  EXPECT_TRUE(sendUntilReceived(port, gFired.message, 0));
  EXPECT_EQ(VuoHeap_getReferenceCount(r.instance(0)), 1);

  // Setting the trigger port re-targets to the same device: nothing changes.
  r.c.set("ReceiveOSCMessages:receivedMessage", "");
  const int before = gFired.message;
  EXPECT_TRUE(sendUntilReceived(port, gFired.message, before));
  r.stop();
}

TEST(RealClasses, RepeatedLifecyclesLeakNothing) {
  for (int cycle = 0; cycle < 20; ++cycle) {
    Running r;
    r.start();
    r.c.set("MakeList5:1", "");
    r.stop();
  }
}

}  // namespace
}  // namespace graphtest
