// The OSC receiver and sender over loopback, against each other and against an
// independent implementation (liblo's oscsend and oscdump). Runs in a private
// network namespace with only loopback up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/osc/osc_receiver.h"
#include "platform/osc/osc_sender.h"
#include "platform/osc/osc_udp.h"
#include "tests/osc/osc_process.h"
#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using namespace std::chrono_literals;
namespace osc = kesu::osc;

namespace {

VuoOscInputDevice inputDevice(VuoInteger port, const char *name = "test-in") {
  return VuoOscInputDevice{name, nullptr, port};
}
VuoOscOutputDevice outputDevice(VuoInteger port, const char *address = nullptr,
                                const char *name = "test-out") {
  return VuoOscOutputDevice{name, address, port};
}

// A list retained while it lives.
struct List {
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  List() { VuoList_VuoOscMessage_retain(list); }
  ~List() { VuoList_VuoOscMessage_release(list); }
  void add(VuoOscMessage m) { VuoListAppendValue_VuoOscMessage(list, m); }
};

class OscLoopback : public ::testing::Test {
 protected:
  void TearDown() override {
    inboxA().clear();
    inboxB().clear();
  }
  // Takes the next message of `inbox` and returns its address ("" on time-out).
  static std::string nextAddress(Inbox &inbox, std::chrono::milliseconds timeout = 2000ms) {
    VuoOscMessage m = inbox.take(timeout);
    if (!m) return "";
    std::string address = m->address;
    VuoOscMessage_release(m);
    return address;
  }
};

TEST_F(OscLoopback, ABroadcastDeviceReachesLoopbackOnly) {
  osc::Sender *sender = osc::retainSender(outputDevice(41000));
  ASSERT_NE(sender, nullptr);
  const auto &destinations = osc::senderDestinationList(sender);
  ASSERT_EQ(destinations.size(), 1u);
  EXPECT_EQ(osc::endpointText(destinations[0]), "127.0.0.1:41000");
  osc::releaseSender(sender);
}

TEST_F(OscLoopback, TwelveFloatBundleIsDecodedByOscdump) {
  const uint16_t port = 41001;
  Process dump({"oscdump", "-L", std::to_string(port)});
  osc::Sender *sender = osc::retainSender(outputDevice(port));
  ASSERT_NE(sender, nullptr);

  // oscdump prints nothing until it has bound its port; probe until it answers.
  List probe;
  probe.add(floatMessage("/probe", 0));
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    osc::send(sender, probe.list);
    ready = !dump.readLines(1, 50ms).empty();
  }
  ASSERT_TRUE(ready) << "oscdump did not start";
  size_t already = dump.readLines(1000, 200ms).size();

  const char *addresses[12] = {"/kesu/x1", "/kesu/x2",  "/kesu/x3", "/kesu/x4",
                               "/kesu/x5", "/kesu/x6",  "/kesu/x7", "/kesu/x8",
                               "/kesu/x9", "/kesu/x10", "/kesu/y5", "/kesu/average"};
  List twelve;
  for (int i = 0; i < 12; ++i) twelve.add(floatMessage(addresses[i], 0.25 * i - 1));
  osc::send(sender, twelve.list);

  std::vector<std::string> lines = dump.readLines(already + 12, 3000ms);
  ASSERT_EQ(lines.size(), already + 12);
  for (int i = 0; i < 12; ++i) {
    char expected[64];
    snprintf(expected, sizeof expected, " %s f %f", addresses[i], 0.25 * i - 1);
    const std::string &line = lines[already + i];
    // Each line is "<time tag> <address> f <value>".
    EXPECT_EQ(line.substr(line.find(' ')), expected) << line;
  }
  osc::releaseSender(sender);
}

TEST_F(OscLoopback, OscsendReachesTheReceiverWithEveryAcceptedTag) {
  const uint16_t port = 41002;
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  ASSERT_EQ(osc::receiverBoundPort(receiver), port);
  osc::enableReceiver(receiver, triggerA);

  Process send({"oscsend", "127.0.0.1", std::to_string(port), "/liblo/all", "ifdhsTFN", "-3", "1.5",
                "2.125", "1099511627776", "text"});
  EXPECT_EQ(send.wait(5000ms), 0);
  VuoOscMessage m = inboxA().take();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->address, "/liblo/all");
  ASSERT_EQ(m->dataCount, 8u);
  EXPECT_EQ(m->dataTypes[0], VuoOscType_Int32);
  EXPECT_EQ(json_object_get_int(m->data[0]), -3);
  EXPECT_EQ(m->dataTypes[1], VuoOscType_Float32);
  EXPECT_EQ(json_object_get_double(m->data[1]), 1.5);
  EXPECT_EQ(m->dataTypes[2], VuoOscType_Auto);
  EXPECT_EQ(json_object_get_double(m->data[2]), 2.125);
  EXPECT_TRUE(json_object_is_type(m->data[3], json_type_int));
  EXPECT_EQ(json_object_get_int64(m->data[3]), int64_t(1) << 40);
  EXPECT_STREQ(json_object_get_string(m->data[4]), "text");
  EXPECT_TRUE(json_object_is_type(m->data[5], json_type_boolean));
  EXPECT_TRUE(json_object_get_boolean(m->data[5]));
  EXPECT_TRUE(json_object_is_type(m->data[6], json_type_boolean));
  EXPECT_FALSE(json_object_get_boolean(m->data[6]));
  EXPECT_EQ(m->data[7], nullptr);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(m->dataTypes[i], VuoOscType_Auto);
  VuoOscMessage_release(m);
  osc::destroyReceiver(receiver);
}

TEST_F(OscLoopback, TwoReceiversOfOnePortShareItsSocket) {
  const uint16_t port = 41003;
  osc::Receiver *a = osc::createReceiver(inputDevice(port, "one"));
  osc::Receiver *b = osc::createReceiver(inputDevice(port, "two"));
  osc::enableReceiver(a, triggerA);
  osc::enableReceiver(b, triggerB);
  sendDatagram(port, str("/both") + str(","));
  EXPECT_EQ(nextAddress(inboxA()), "/both");
  EXPECT_EQ(nextAddress(inboxB()), "/both");

  osc::disableReceiver(b);  // a disabled receiver gets nothing
  sendDatagram(port, str("/a-only") + str(","));
  EXPECT_EQ(nextAddress(inboxA()), "/a-only");
  EXPECT_EQ(inboxB().size(), 0u);

  osc::enableReceiver(b, triggerB);
  osc::destroyReceiver(a);  // the socket stays while b uses it
  sendDatagram(port, str("/b-only") + str(","));
  EXPECT_EQ(nextAddress(inboxB()), "/b-only");
  EXPECT_EQ(inboxA().size(), 0u);
  osc::destroyReceiver(b);
}

TEST_F(OscLoopback, ABindFailureIsLoggedAndNotFatal) {
  const uint16_t port = 41004;
  UdpListener blocker(port);  // bound without address reuse, so ours cannot share it
  LogCapture log;
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  EXPECT_EQ(osc::receiverBoundPort(receiver), 0);
  EXPECT_TRUE(log.contains("Error: (port 41004) Address already in use"));
  osc::enableReceiver(receiver, triggerA);
  osc::destroyReceiver(receiver);

  // The same port in use by another receiver of ours is shared, not a failure.
  osc::Receiver *first = osc::createReceiver(inputDevice(41005));
  osc::Receiver *second = osc::createReceiver(inputDevice(41005));
  EXPECT_EQ(osc::receiverBoundPort(second), 41005);
  osc::destroyReceiver(first);
  osc::destroyReceiver(second);
}

TEST_F(OscLoopback, TheLastReceiverClosesThePort) {
  const uint16_t port = 41006;
  osc::destroyReceiver(osc::createReceiver(inputDevice(port)));
  // A socket without address reuse can bind only once ours is closed.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = loopback(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  close(fd);
}

TEST_F(OscLoopback, MalformedDatagramsAreLoggedAndTheReceiverGoesOn) {
  const uint16_t port = 41007;
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  osc::enableReceiver(receiver, triggerA);
  LogCapture log;
  std::vector<MalformedCase> cases = malformedCases(65500);
  for (const MalformedCase &c : cases) {
    SCOPED_TRACE(c.what);
    sendDatagram(port, c.bytes);
    sendDatagram(port, str("/after") + str(","));
    // The receiver handles datagrams in order, so nothing of the bad one was fired
    // before the next message arrived.
    EXPECT_EQ(nextAddress(inboxA()), "/after");
  }
  // Larger than oscpack's own 4098-byte receive buffer: read whole.
  sendDatagram(port, str("/large") + str(",s") + str(std::string(20000, 'y')));
  EXPECT_EQ(nextAddress(inboxA()), "/large");
  osc::destroyReceiver(receiver);
  // Each was logged: the first line written, the rest counted under the rate limit
  // and the count written when the socket closed.
  EXPECT_EQ(log.events("Error parsing packet: "), cases.size());
}

TEST_F(OscLoopback, SenderAndReceiverTalkInOrder) {
  const uint16_t port = 41008;
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  osc::enableReceiver(receiver, triggerA);
  osc::Sender *sender = osc::retainSender(outputDevice(port, "127.0.0.1"));
  ASSERT_NE(sender, nullptr);
  const int count = 200;  // a burst within what may wait: nothing is dropped
  for (int i = 0; i < count; ++i) {
    List l;
    char address[32];
    snprintf(address, sizeof address, "/n/%d", i);
    l.add(floatMessage(address, i));
    osc::send(sender, l.list);  // the list may go at once: the sender holds its own reference
  }
  for (int i = 0; i < count; ++i) ASSERT_EQ(nextAddress(inboxA()), "/n/" + std::to_string(i));
  osc::releaseSender(sender);
  osc::destroyReceiver(receiver);
}

TEST_F(OscLoopback, EqualDevicesShareOneSender) {
  char name[] = "shared";
  osc::Sender *a = osc::retainSender(outputDevice(41009, "127.0.0.1", "shared"));
  osc::Sender *b = osc::retainSender(outputDevice(41009, "127.0.0.1", name));
  osc::Sender *c = osc::retainSender(outputDevice(41010, "127.0.0.1", "shared"));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  osc::releaseSender(a);
  osc::releaseSender(b);
  osc::releaseSender(c);
}

TEST_F(OscLoopback, ASendErrorIsLoggedOnceUntilTheDestinationWorksAgain) {
  LogCapture log;
  // Only loopback is up, so this documentation address has no route.
  osc::Sender *sender = osc::retainSender(outputDevice(41013, "192.0.2.1"));
  ASSERT_NE(sender, nullptr);
  List small;
  small.add(floatMessage("/small", 1));
  for (int i = 0; i < 5; ++i) osc::send(sender, small.list);
  osc::releaseSender(sender);  // waits for the five to have been tried
  EXPECT_EQ(log.count("Error: 192.0.2.1:41013: "), 1u);
}

TEST_F(OscLoopback, AnUnknownHostGivesNoSender) {
  LogCapture log;
  EXPECT_EQ(osc::retainSender(outputDevice(41011, "no-such-host.invalid")), nullptr);
  EXPECT_TRUE(log.contains("Error: no-such-host.invalid:41011 "));
}

TEST_F(OscLoopback, PortZeroSendsToAFreePort) {
  osc::Sender *sender = osc::retainSender(outputDevice(0, "127.0.0.1", "zero"));
  ASSERT_NE(sender, nullptr);
  EXPECT_NE(ntohs(osc::senderDestinationList(sender)[0].sin_port), 0);
  osc::releaseSender(sender);
}

// Calls to this trigger are allowed only between enabling and the return of
// disabling.
std::atomic<bool> callsAllowed{false};
std::atomic<int> callsWhenNotAllowed{0};
std::atomic<long> calls{0};
void guardedTrigger(VuoOscMessage) {
  if (!callsAllowed.load()) callsWhenNotAllowed.fetch_add(1);
  calls.fetch_add(1);
}

TEST_F(OscLoopback, NoTriggerCallOnceDisableOrDestroyHasReturned) {
  const uint16_t port = 41012;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    Bytes message = str("/flood") + str(",i") + be32(1);
    while (flooding.load()) sendDatagram(port, message);
  });
  osc::Receiver *keeper = osc::createReceiver(inputDevice(port));  // keeps the socket open
  for (int round = 0; round < 200; ++round) {
    osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
    callsAllowed = true;
    osc::enableReceiver(receiver, guardedTrigger);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (round % 2) {
      osc::disableReceiver(receiver);
      callsAllowed = false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      osc::destroyReceiver(receiver);
    } else {
      osc::destroyReceiver(receiver);
      callsAllowed = false;
    }
  }
  osc::destroyReceiver(keeper);
  // And the socket itself opened and closed under the flood.
  for (int round = 0; round < 50; ++round)
    osc::destroyReceiver(osc::createReceiver(inputDevice(port)));
  flooding = false;
  flood.join();
  EXPECT_EQ(callsWhenNotAllowed.load(), 0);
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
