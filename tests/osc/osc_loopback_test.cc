// The OSC receiver and sender over loopback, against each other and against an
// independent implementation (liblo's oscsend and oscdump). Runs in a private
// network namespace with only loopback up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/osc/osc_discovery.h"
#include "platform/osc/osc_packet_writer.h"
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

// Backpressure: while the program says the graph is busy, datagrams stay in the
// socket buffer, unread; once it has room they come, all of them and in order. A
// receiver destroyed while held back goes at once.
std::atomic<bool> graphBusy{false};

TEST_F(OscLoopback, WhileTheGraphIsBusyMessagesWaitInTheSocketBuffer) {
  const uint16_t port = 41014;
  osc::setReceiveBackpressure([](void *) { return graphBusy.load(); }, nullptr);
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  osc::enableReceiver(receiver, triggerA);
  LogCapture log;
  graphBusy = true;
  for (int i = 0; i < 10; ++i) sendDatagram(port, str("/held/" + std::to_string(i)) + str(","));
  EXPECT_EQ(nextAddress(inboxA(), 300ms), "") << "nothing is read while the graph is busy";
  EXPECT_EQ(log.events("is waiting for the graph"), 1u);
  graphBusy = false;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(nextAddress(inboxA()), "/held/" + std::to_string(i));

  graphBusy = true;
  sendDatagram(port, str("/never") + str(","));
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  osc::destroyReceiver(receiver);
  // Generous: the loop looks at its stop every few milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(nextAddress(inboxA(), 100ms), "");
  graphBusy = false;
  osc::setReceiveBackpressure(nullptr, nullptr);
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

// ---- hostile peers and misuse -------------------------------------------------------
//
// Each case drives the receivers and senders as a hostile peer or a careless user
// would, asserts the sound outcome, and must finish within its bound.

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether `done` holds within `timeout`, looking every millisecond.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds timeout = 3000ms) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Resident memory in bytes.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory and quarantine hide the figure
#else
constexpr bool kSanitized = false;
#endif

// The graph's outgoing list: twelve one-float messages, made afresh as the graph does.
List *twelveFloats(double value) {
  auto *l = new List;
  for (int i = 0; i < 12; ++i) {
    char address[16];
    snprintf(address, sizeof address, "/kesu/x%d", i);
    l->add(floatMessage(address, value + i));
  }
  return l;
}

// Four threads send fresh lists as fast as they can to a socket that never reads.
void sendFloodKeepsMemoryBounded() {
  UdpListener sink;
  osc::Sender *sender = osc::retainSender(outputDevice(sink.port(), "127.0.0.1", "flood"));
  ASSERT_NE(sender, nullptr);
  LogCapture log;
  size_t before = residentBytes();
  std::atomic<bool> flooding{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (long i = 0; flooding.load(std::memory_order_relaxed); ++i) {
        List *l = twelveFloats(double(t * 1000000 + i));
        osc::send(sender, l->list);
        delete l;
      }
    });
  size_t mostWaiting = 0, mostBytes = 0;
  for (auto end = Clock::now() + 600ms; Clock::now() < end;) {
    osc::SenderStats stats = osc::senderStats(sender);
    mostWaiting = std::max(mostWaiting, stats.waitingPackets);
    mostBytes = std::max(mostBytes, stats.waitingBytes);
    std::this_thread::sleep_for(1ms);
  }
  flooding = false;
  for (std::thread &t : threads) t.join();
  size_t grown = residentBytes() - std::min(before, residentBytes());
  osc::SenderStats stats = osc::senderStats(sender);
  auto released = Clock::now();
  osc::releaseSender(sender);
  EXPECT_LT(millisecondsSince(released), 1000.0) << "what waits drains quickly";
  EXPECT_LE(mostWaiting, 256u);
  EXPECT_LE(mostBytes, size_t(1) << 20);
  EXPECT_GT(stats.dropped, 0u) << "four senders outran one socket";
  EXPECT_EQ(log.events("come faster than they can be sent; dropped the "), log.events("Error"));
  EXPECT_GE(log.count("come faster than they can be sent"), 1u);
  if (!kSanitized) {
    EXPECT_LT(grown, size_t(64) << 20) << "resident memory grew by " << grown;
  }
}

// One datagram packed with faults, then a flood of faulty datagrams.
void faultyDatagramsLogBoundedLines() {
  const uint16_t port = 41101;
  osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
  osc::enableReceiver(receiver, triggerA);
  // 5,457 messages of 8 bytes, each with a tag of unknown size: 65,500 bytes.
  Bytes packed = str("#bundle") + be64(1);
  const Bytes element = be32(8) + str("/") + str(",X");
  while (packed.size() + element.size() <= 65500) packed += element;
  ASSERT_EQ(packed.size(), 65500u);
  auto arrived = [&](const char *marker) {
    // The marker may meet a full socket buffer; send it again until it comes.
    for (int i = 0; i < 100; ++i) {
      sendDatagram(port, str(marker) + str(","));
      if (nextAddress(inboxA(), 50ms) == marker) return true;
    }
    return false;
  };
  {
    LogCapture log;
    sendDatagram(port, packed);
    ASSERT_TRUE(arrived("/after-one"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Error parsing message: /: unsupported argument type 'X'; "
                               "5457 messages of this datagram skipped"});
  }
  LogCapture log;
  auto start = Clock::now();
  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = loopback(port);
    Bytes garbage = "/ab";
    garbage.push_back('\x01');
    while (flooding.load(std::memory_order_relaxed)) {
      sendto(fd, garbage.data(), garbage.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      sendto(fd, packed.data(), packed.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      sent += 2;
    }
    close(fd);
  });
  std::this_thread::sleep_for(1500ms);
  flooding = false;
  flood.join();
  EXPECT_TRUE(arrived("/after-flood"));
  double seconds = millisecondsSince(start) / 1000;
  size_t lines = log.lines().size();
  osc::destroyReceiver(receiver);
  // Two kinds of line, each its first, then one a second at most.
  EXPECT_LE(double(lines), 2 * (seconds + 2)) << sent.load() << " datagrams sent";
  EXPECT_GT(log.events("Error parsing"), lines) << "the rest were counted";
}

// The name servers of resolv.conf, in dotted text.
std::vector<std::string> nameServers() {
  std::ifstream conf("/etc/resolv.conf");
  std::vector<std::string> servers;
  for (std::string line; std::getline(conf, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver" && value.find(':') == std::string::npos)
      servers.push_back(value);
  }
  if (servers.empty()) servers.push_back("127.0.0.1");  // the resolver's default
  return servers;
}

// A name server that takes every query and never answers: each of resolv.conf's
// servers is given to loopback (the namespace is ours) with a silent socket on 53.
class SilentNameServers {
 public:
  SilentNameServers() {
    for (const std::string &server : nameServers()) {
      Process add({"ip", "addr", "add", server + "/32", "dev", "lo"});
      add.wait(5000ms);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(53);
      if (inet_pton(AF_INET, server.c_str(), &at.sin_addr) != 1) continue;
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(AF_INET, type, 0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
          why_ = server + ":53: " + strerror(errno);
          close(fd);
          continue;
        }
        if (type == SOCK_STREAM) listen(fd, 8);
        else udp_.push_back(fd);
        fds_.push_back(fd);
      }
    }
  }
  ~SilentNameServers() {
    for (int fd : fds_) close(fd);
  }
  bool ready() const { return !udp_.empty() && why_.empty(); }
  const std::string &why() const { return why_; }
  // Whether a query has come to one of them within `timeout`.
  bool queried(std::chrono::milliseconds timeout) {
    std::vector<pollfd> p;
    for (int fd : udp_) p.push_back({fd, POLLIN, 0});
    return poll(p.data(), p.size(), int(timeout.count())) > 0;
  }

 private:
  std::vector<int> fds_, udp_;
  std::string why_;
};

void stalledNameHoldsNoOtherDevice() {
  // One try of two seconds, so that the stalled look-up ends within the bound.
  setenv("RES_OPTIONS", "timeout:2 attempts:1", 1);
  SilentNameServers servers;
  if (!servers.ready()) GTEST_SKIP() << "no silent name server: " << servers.why();
  LogCapture log;
  osc::Sender *stalled = nullptr;
  std::thread slow([&] {
    stalled = osc::retainSender(outputDevice(41102, "kesu-stalled.example.", "slow"));
  });
  ASSERT_TRUE(servers.queried(3000ms)) << "the look-up did not start";
  auto start = Clock::now();
  osc::Sender *near = osc::retainSender(outputDevice(41103, "127.0.0.1", "near"));
  double waited = millisecondsSince(start);
  auto slowStart = Clock::now();
  slow.join();
  double stalledFor = millisecondsSince(slowStart);
  EXPECT_NE(near, nullptr);
  EXPECT_LT(waited, 500.0) << "the unrelated device waited behind the stalled name";
  EXPECT_GT(stalledFor, waited) << "the look-up did stall";
  EXPECT_EQ(stalled, nullptr);
  EXPECT_TRUE(log.contains("Error: kesu-stalled.example.:41102 "));
  osc::releaseSender(near);
  osc::releaseSender(stalled);
}

void outOfRangePortsAreLogged() {
  const VuoInteger asked[] = {65536, 70000, VuoInteger(1) << 40, -1};
  for (VuoInteger port : asked) {
    SCOPED_TRACE(port);
    LogCapture log;
    osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
    uint16_t bound = osc::receiverBoundPort(receiver);
    EXPECT_NE(bound, 0);
    if (port > 0) {
      EXPECT_EQ(bound, 65535);
    }
    EXPECT_EQ(log.count("Error: OSC receiver port " + std::to_string(port) +
                        " is out of range (0 to 65535); using port " + std::to_string(bound)),
              1u);
    osc::destroyReceiver(receiver);

    osc::Sender *sender = osc::retainSender(outputDevice(port, "127.0.0.1", "range"));
    ASSERT_NE(sender, nullptr);
    unsigned used = ntohs(osc::senderDestinationList(sender)[0].sin_port);
    EXPECT_NE(used, 0u);
    if (port > 0) {
      EXPECT_EQ(used, 65535u);
    }
    EXPECT_EQ(log.count("Error: OSC sender port " + std::to_string(port) +
                        " is out of range (0 to 65535); using port " + std::to_string(used)),
              1u);
    osc::releaseSender(sender);
  }
  LogCapture log;
  osc::destroyReceiver(osc::createReceiver(inputDevice(65535)));
  osc::destroyReceiver(osc::createReceiver(inputDevice(0)));
  EXPECT_TRUE(log.lines().empty()) << "ports in range are not logged";
}

void receiversShareTheBoundPort() {
  osc::Receiver *any = osc::createReceiver(inputDevice(0, "any"));
  uint16_t port = osc::receiverBoundPort(any);
  ASSERT_NE(port, 0);
  osc::Receiver *asked = osc::createReceiver(inputDevice(port, "asked"));
  EXPECT_EQ(osc::receiverBoundPort(asked), port);
  osc::enableReceiver(any, triggerA);
  osc::enableReceiver(asked, triggerB);
  const size_t count = 100;
  for (size_t i = 0; i < count; ++i) sendDatagram(port, str("/shared") + str(","));
  EXPECT_TRUE(eventually([&] { return inboxA().size() == count && inboxB().size() == count; }))
      << inboxA().size() << " and " << inboxB().size() << " of " << count;
  osc::destroyReceiver(any);
  osc::destroyReceiver(asked);
  // And a receiver asking for port 0 never gets a port that one of ours holds.
  osc::Receiver *first = osc::createReceiver(inputDevice(0));
  osc::Receiver *second = osc::createReceiver(inputDevice(0));
  EXPECT_NE(osc::receiverBoundPort(first), osc::receiverBoundPort(second));
  osc::destroyReceiver(first);
  osc::destroyReceiver(second);
}

std::vector<VuoInteger> twinPorts() {
  std::vector<VuoInteger> ports;
  for (const osc::DiscoveredDevice &d : osc::discoveredOutputDevices())
    if (d.name == "Twin") ports.push_back(d.port);
  return ports;
}

void aTwinStaysListed() {
  osc::discoveryAddUser();
  osc::Receiver *one = osc::createReceiver(inputDevice(41104, "Twin"));
  osc::Receiver *other = osc::createReceiver(inputDevice(41105, "Twin"));
  EXPECT_EQ(twinPorts(), (std::vector<VuoInteger>{41104, 41105}));
  osc::destroyReceiver(one);
  EXPECT_EQ(twinPorts(), std::vector<VuoInteger>{41105});
  osc::destroyReceiver(other);
  EXPECT_TRUE(twinPorts().empty());
  osc::discoveryRemoveUser();
}

List *oneString(const char *address, size_t length) {
  std::string text(length, 'z');
  json_object *data[] = {json_object_new_string(text.c_str())};
  VuoOscType types[] = {VuoOscType_Auto};
  auto *l = new List;
  l->add(VuoOscMessage_make(VuoText_make(address), 1, data, types));
  return l;
}

void oversizedSendsAreLoggedAndGiveBackMemory() {
  UdpListener listener;
  osc::Sender *sender = osc::retainSender(outputDevice(listener.port(), "127.0.0.1", "big"));
  ASSERT_NE(sender, nullptr);
  LogCapture log;
  List *big = oneString("/big", 100000);
  List small;
  small.add(floatMessage("/small", 1));
  const int rounds = 10;
  for (int i = 0; i < rounds; ++i) {
    osc::send(sender, big->list);
    osc::send(sender, small.list);
  }
  delete big;
  for (int i = 0; i < rounds; ++i) {
    Bytes received;
    ASSERT_TRUE(listener.receive(&received)) << i;
    EXPECT_EQ(received, str("/small") + str(",f") + f32(1));
  }
  // 64 MiB: refused as soon as it passes one datagram's size, not written out whole.
  List *huge = oneString("/huge", size_t(64) << 20);
  auto start = Clock::now();
  osc::send(sender, huge->list);
  delete huge;
  // Sent behind it, the small list would supersede it while it waits.
  EXPECT_TRUE(eventually([&] { return osc::senderStats(sender).waitingPackets == 0; }));
  osc::send(sender, small.list);
  Bytes received;
  ASSERT_TRUE(listener.receive(&received));
  double hugeMs = millisecondsSince(start);
  EXPECT_TRUE(eventually([&] { return osc::senderStats(sender).bufferBytes <= 16384; }))
      << "the packet buffer holds " << osc::senderStats(sender).bufferBytes << " bytes";
  osc::releaseSender(sender);  // writes the count the rate limit held back
  EXPECT_EQ(log.events("bytes (the most one UDP datagram carries) is not sent"),
            size_t(rounds + 1));
  EXPECT_LT(hugeMs, 2000.0);
}

// A trigger that takes as long as a busy graph's entry function might.
constexpr auto kSlowTriggerTime = 200us;
void slowTrigger(VuoOscMessage message) {
  guardedTrigger(message);
  for (auto end = Clock::now() + kSlowTriggerTime; Clock::now() < end;) {
  }
}

// Two threads send bundles of 8,186 bare messages while a receiver handles them;
// its destruction must not wait for the rest of a datagram or of a batch.
void stopIsQuickUnderAFlood() {
  const uint16_t port = 41106;
  Bytes flood = str("#bundle") + be64(1);
  while (flood.size() + 8 <= osc::kMaxPacketSize) flood += be32(4) + str("/");
  ASSERT_EQ((flood.size() - 16) / 8, 8186u);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flooders;
  for (int t = 0; t < 2; ++t)
    flooders.emplace_back([&] {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to = loopback(port);
      Bytes garbage = "/ab";
      while (flooding.load(std::memory_order_relaxed)) {
        sendto(fd, flood.data(), flood.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        sendto(fd, garbage.data(), garbage.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to);
      }
      close(fd);
    });
  double slowest = 0;
  for (int round = 0; round < 5; ++round) {
    LogCapture log;
    osc::Receiver *receiver = osc::createReceiver(inputDevice(port));
    // Nobody enabled: read and dropped undecoded, so the garbage is not even looked at.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.count("Error parsing packet"), 0u);
    callsAllowed = true;
    osc::enableReceiver(receiver, slowTrigger);
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    osc::destroyReceiver(receiver);
    slowest = std::max(slowest, millisecondsSince(start));
    callsAllowed = false;
  }
  flooding = false;
  for (std::thread &t : flooders) t.join();
  EXPECT_EQ(callsWhenNotAllowed.load(), 0);
  // The target is 10 ms (bench/osc measures the real figure). A stop that waited for
  // the deliveries of the rest of the datagram would take most of its 8,186 trigger
  // calls, 1.6 s: the bound, a quarter of that, catches such a wait and still leaves a
  // loaded machine and sanitizers the scheduling delays of the stop's few wake-ups.
  const double bound = 8186 * std::chrono::duration<double, std::milli>(kSlowTriggerTime).count() / 4;
  EXPECT_LT(slowest, bound) << "the slowest stop took " << slowest << " ms";
}

struct HostileCase {
  const char *name;
  void (*run)();
  std::chrono::milliseconds bound;
};

void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

const HostileCase kHostileCases[] = {
    {"SendFloodKeepsMemoryBounded", sendFloodKeepsMemoryBounded, 10000ms},
    {"FaultyDatagramsLogBoundedLines", faultyDatagramsLogBoundedLines, 15000ms},
    {"StalledNameHoldsNoOtherDevice", stalledNameHoldsNoOtherDevice, 15000ms},
    {"OutOfRangePortsAreLogged", outOfRangePortsAreLogged, 5000ms},
    {"ReceiversShareTheBoundPort", receiversShareTheBoundPort, 5000ms},
    {"ATwinStaysListed", aTwinStaysListed, 5000ms},
    {"OversizedSendsAreLoggedAndGiveBackMemory", oversizedSendsAreLoggedAndGiveBackMemory,
     15000ms},
    {"StopIsQuickUnderAFlood", stopIsQuickUnderAFlood, 15000ms},
};

class OscHostile : public ::testing::TestWithParam<HostileCase> {
 protected:
  void TearDown() override {
    inboxA().clear();
    inboxB().clear();
  }
};

TEST_P(OscHostile, HoldsUp) {
  auto start = Clock::now();
  GetParam().run();
  EXPECT_LT(millisecondsSince(start), double(GetParam().bound.count()));
}

INSTANTIATE_TEST_SUITE_P(Cases, OscHostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
