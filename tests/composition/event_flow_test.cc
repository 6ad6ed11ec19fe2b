// Events on their own: frames fired into the image trigger's entry function and
// control messages through the real OSC receiver, run by trigger and chain workers.
// A link-time recording of the scheduling calls checks, for every event, that each
// chain starts only after all of its upstream chains, and that the last chain frees
// the shared context, once.

#include <thread>
#include <unordered_map>

#include "composition/events/chains.h"
#include "platform/osc/osc_discovery.h"
#include "tests/composition/road_fixture.h"

// ---------------------------------------------------------------------------------
// Recording of the scheduling calls.

namespace rec {

// Times are ticks of rec::clock, not wall time, and -1 means not seen. The counters are kept
// because a repeated start or finish overwrites the tick and would otherwise go unnoticed.
struct ChainTimes {
  long start = -1, finish = -1;
  int starts = 0, finishes = 0;
};
struct EventRecord {
  int chainCount = -1;
  std::vector<ChainTimes> chains;
  long freed = -1;
  int frees = 0;
};

// A logical clock: each increment yields a different value, so two recorded moments never tie and
// the plan check can compare them strictly.
std::atomic<long> clock{0};
std::mutex mutex;
std::unordered_map<unsigned long, EventRecord> events;

// Creates an empty record on first use, so the hooks need no set order among themselves. The
// caller must hold the mutex.
EventRecord &event(unsigned long id) { return events[id]; }
// Each runtime numbers its events from 1 again, so a record kept from an earlier test
// would merge two events under one id.
void clear() {
  std::lock_guard lock(mutex);
  events.clear();
}
void chainStarted(unsigned long id, unsigned long chain) {
  const long t = ++clock;
  std::lock_guard lock(mutex);
  EventRecord &e = event(id);
  // Chains can report in any order. If chain 4 comes first, the vector grows to five entries and
  // chains 0 to 3 keep their -1 until they report.
  if (e.chains.size() <= chain) e.chains.resize(chain + 1);
  e.chains[chain].start = t;
  ++e.chains[chain].starts;
}

// Carries the real worker and its context through the scheduler's single context pointer, along
// with the ids that the recording needs.
struct Shim {
  VuoWorkerFunction worker;
  void *context;
  unsigned long eventId, chain;
};
void runShim(void *p) {
  // The shim is copied and freed before the worker runs, so it must be run exactly once; a second
  // run would read freed memory.
  Shim shim = *static_cast<Shim *>(p);
  delete static_cast<Shim *>(p);
  // Recorded when the worker begins to run, not when it was scheduled, since only the former shows
  // that the upstream chains were waited for.
  chainStarted(shim.eventId, shim.chain);
  shim.worker(shim.context);
}

}  // namespace rec

extern "C" {
// With the linker's wrap option, calls to a function land in its __wrap_ version, while __real_
// reaches the original. C linkage keeps the names unmangled so that the linker can match them.
void __real_vuoScheduleTriggerWorker(void *, dispatch_queue_t, void *, VuoWorkerFunction, int, int,
                                     unsigned long, int);
void __real_vuoScheduleChainWorker(void *, dispatch_queue_t, void *, VuoWorkerFunction, int, int,
                                   unsigned long, unsigned long, unsigned long *, int);
void __real_vuoGrantThreadsToChain(void *, int, int, unsigned long, unsigned long);
void __real_vuoReturnThreadsForChainWorker(void *, unsigned long, unsigned long);
void __real_vuoFreeChainWorkerContext(void *);

void __wrap_vuoScheduleTriggerWorker(void *state, dispatch_queue_t queue, void *context,
                                     VuoWorkerFunction worker, int minThreads, int maxThreads,
                                     unsigned long eventId, int chainCount) {
  {
    // The inner scope gives up the mutex before the real call, so workers started by it can record
    // at once. The chain count stored here later tells which plan the event ran.
    std::lock_guard lock(rec::mutex);
    rec::event(eventId).chainCount = chainCount;
  }
  __real_vuoScheduleTriggerWorker(state, queue, context, worker, minThreads, maxThreads, eventId,
                                  chainCount);
}
void __wrap_vuoScheduleChainWorker(void *state, dispatch_queue_t queue, void *context,
                                   VuoWorkerFunction worker, int minThreads, int maxThreads,
                                   unsigned long eventId, unsigned long chain,
                                   unsigned long *upstream, int upstreamCount) {
  // The scheduler gets the shim in place of the worker and its context. Ownership passes to
  // runShim, which deletes it.
  auto *shim = new rec::Shim{worker, context, eventId, chain};
  __real_vuoScheduleChainWorker(state, queue, shim, rec::runShim, minThreads, maxThreads, eventId,
                                chain, upstream, upstreamCount);
}
// A chain can also start by being granted threads, without a worker of its own being scheduled.
// The check for exactly one start holds only if each chain takes one of the two ways.
void __wrap_vuoGrantThreadsToChain(void *state, int minThreads, int maxThreads,
                                   unsigned long eventId, unsigned long chain) {
  rec::chainStarted(eventId, chain);
  __real_vuoGrantThreadsToChain(state, minThreads, maxThreads, eventId, chain);
}
void __wrap_vuoReturnThreadsForChainWorker(void *state, unsigned long eventId, unsigned long chain) {
  {
    // The tick must be taken before the real return, which can let downstream chains go. Taken
    // afterwards, a downstream start could get the smaller number and look as if it had come too
    // early.
    const long t = ++rec::clock;
    std::lock_guard lock(rec::mutex);
    rec::EventRecord &e = rec::event(eventId);
    if (e.chains.size() <= chain) e.chains.resize(chain + 1);
    e.chains[chain].finish = t;
    ++e.chains[chain].finishes;
  }
  __real_vuoReturnThreadsForChainWorker(state, eventId, chain);
}
void __wrap_vuoFreeChainWorkerContext(void *context) {
  // The id is read first because the context no longer exists after the real call.
  const unsigned long eventId = *static_cast<kesu::events::ChainWorkerContext *>(context)->eventId;
  {
    const long t = ++rec::clock;
    std::lock_guard lock(rec::mutex);
    rec::EventRecord &e = rec::event(eventId);
    e.freed = t;
    ++e.frees;
  }
  __real_vuoFreeChainWorkerContext(context);
}
}

namespace road {
namespace {

// Sends UDP datagrams to the program's input port on this host.
class ControlSender {
 public:
  ControlSender() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~ControlSender() { close(fd_); }
  // Builds an OSC message with one float. For "/kesu/amp" that is 12 bytes of padded address, 4 of
  // type tag and 4 of value, 20 in all.
  void send(const std::string &address, float value) {
    std::string d = pad(address) + pad(",f");
    uint32_t bits;
    // Copying the bytes gets at the float's bits without breaking the aliasing rules; OSC wants
    // them in big-endian order.
    std::memcpy(&bits, &value, 4);
    bits = htonl(bits);
    d.append(reinterpret_cast<char *>(&bits), 4);
    raw(d);
  }
  // A boolean lives in the type tag alone, so no argument bytes follow.
  void sendBoolean(const std::string &address, bool value) { raw(pad(address) + pad(value ? ",T" : ",F")); }
  void raw(const std::string &d) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  }

 private:
  static std::string pad(std::string s) {
    // One terminator is added even when the length is already a multiple of four, so a string of 4
    // characters takes 8 bytes and one of 9 takes 12.
    s.push_back('\0');
    while (s.size() % 4) s.push_back('\0');
    return s;
  }
  int fd_;
};

struct Running : Road {
  Running() {
    rec::clear();
    setenv("KESU_FRAMESHARING_DIR", "/nonexistent-kesu-test-dir", 1);
    vuoInstanceTriggerStart();
    settle();
  }
  // Runs before the Road base is destroyed, so the triggers are stopped while the runtime still
  // exists.
  ~Running() { vuoInstanceTriggerStop(); }
  // Waits without a limit: an event that can never finish hangs the test here.
  void settle() { vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER); }
  void frame(VuoImage image) { Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(image); }
  // Waits for the OSC receiver to have fired `count` events in all.
  bool waitForMessages(int count) {
    for (int i = 0; i < 500; ++i) {
      if (messageEvents() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Counts events by their 41 chains, which marks the OSC plan, since the last rec::clear(). An
  // event counts once scheduled, so callers that need its results must still settle. The mutex is
  // not recursive, so the caller must not hold it.
  static int messageEvents() {
    std::lock_guard lock(rec::mutex);
    int n = 0;
    for (auto &[id, e] : rec::events) n += e.chainCount == 41;
    return n;
  }
};

void checkRecordedPlans() {
  std::lock_guard lock(rec::mutex);
  int checked = 0;
  for (auto &[id, e] : rec::events) {
    // The chain count stands in for the trigger: 30 is an image event, 41 an OSC event. Events
    // with other counts are skipped.
    const kesu::events::Chain *plan = e.chainCount == 30   ? kesu::events::kImagePlan
                                      : e.chainCount == 41 ? kesu::events::kOscPlan
                                                           : nullptr;
    if (!plan) continue;
    ++checked;
    // Checked first because the loop below indexes the chains by plan position.
    ASSERT_EQ(e.chains.size(), static_cast<std::size_t>(e.chainCount)) << "event " << id;
    long lastFinish = 0;
    for (int c = 0; c < e.chainCount; ++c) {
      const rec::ChainTimes &t = e.chains[c];
      ASSERT_EQ(t.starts, 1) << "event " << id << " chain " << c;
      ASSERT_EQ(t.finishes, 1) << "event " << id << " chain " << c;
      for (uint8_t u : plan[c].upstream)
        ASSERT_LT(e.chains[u].finish, t.start) << "event " << id << " chain " << c << " upstream " << int(u);
      lastFinish = std::max(lastFinish, t.finish);
    }
    ASSERT_EQ(e.frees, 1) << "event " << id;
    ASSERT_GT(e.freed, lastFinish) << "event " << id;
  }
  // Without this, a run that recorded no matching event would pass.
  EXPECT_GT(checked, 0);
}

TEST(EventFlow, FramesAndMessagesFromSeveralThreadsKeepEveryPlansOrder) {
  {
    // The scope ends before the plans are checked, so the triggers have stopped and the
    // composition is gone by then.
    Running r;
    r.telemetry.keepLines = false;
    std::atomic<int> fired{0};
    auto frames = [&] {
      for (int i = 0; i < 150; ++i) {
        r.frame(picture(32, 18, static_cast<uint8_t>(i)));
        ++fired;
        if (i % 8 == 0) std::this_thread::sleep_for(1ms);
      }
    };
    auto messages = [&] {
      ControlSender s;
      for (int i = 0; i < 100; ++i) {
        s.send(i % 3 ? "/kesu/amp" : "/other", static_cast<float>(i));
        // Sent at i = 0, 25, 50 and 75, as false, true, false, true.
        if (i % 25 == 0) s.sendBoolean("/kesu/disable", i % 2);
        std::this_thread::sleep_for(1ms);
      }
    };
    std::thread t[4] = {std::thread(frames), std::thread(frames), std::thread(messages),
                        std::thread(messages)};
    for (auto &x : t) x.join();
    // The two senders send 104 datagrams each, 208 in all. UDP may lose some, so fewer are waited
    // for, and a shortfall is not asserted.
    r.waitForMessages(150);
    r.settle();
    EXPECT_EQ(r.telemetry.overlaps.load(), 0);
    int accepted = 0;
    {
      std::lock_guard lock(rec::mutex);
      for (auto &[id, e] : rec::events) accepted += e.chainCount == 30;
    }
    // Every frame was either taken in or reported dropped.
    EXPECT_EQ(accepted + r.telemetry.dropped.load(), fired.load());
  }
  checkRecordedPlans();
}

TEST(EventFlow, AFrameFiredWhileOneWaitsIsDroppedWithoutAnEventId) {
  Running r;
  rec::clear();  // the start-up events are not this test's
  // Holding a node that the image trigger's worker must claim keeps the accepted
  // frame waiting to enter the graph.
  const unsigned long holder = ~0ul - 7;
  ASSERT_TRUE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(r.state, 129, holder, true));
  VuoImage first = picture(8, 8, 1), second = picture(8, 8, 2);
  // The test's own reference keeps the image alive through the drop, so its count can be read
  // afterwards and the image fired again.
  VuoImage_retain(second);
  r.frame(first);
  r.frame(second);
  r.frame(picture(8, 8, 3));
  EXPECT_EQ(r.telemetry.dropped.load(), 2);
  EXPECT_EQ(VuoHeap_getReferenceCount(second), 1);  // released again by the drop
  EXPECT_TRUE(Telemetry::has(r.telemetry.take(), "dropped ReceiveImageViaSyphon3:receivedImage"));
  // Must come before settle(), which would otherwise wait forever for the first frame.
  kesu::graph::releaseNode(r.state, 129);
  r.settle();
  // Once the first frame has entered the graph, the next is accepted.
  r.frame(second);
  r.settle();
  VuoImage_release(second);
  std::lock_guard lock(rec::mutex);
  int accepted = 0;
  for (auto &[id, e] : rec::events) accepted += e.chainCount == 30;
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(r.telemetry.dropped.load(), 2);
}

TEST(EventFlow, WhilePausedAnEventRunsNothingAndGivesEverythingBack) {
  Running r;
  r.telemetry.take();
  // Start-up events have already been counted, so the check below compares against this value.
  const int finishedBefore = r.telemetry.finished.load();
  vuoRuntimeStatePause(r.runtime);
  VuoImage image = picture(8, 8, 9);
  VuoImage_retain(image);
  r.frame(image);
  r.settle();
  r.frame(image);  // accepted too: the paused worker gave the semaphore back
  r.settle();
  EXPECT_EQ(r.telemetry.dropped.load(), 0);
  EXPECT_EQ(r.telemetry.finished.load(), finishedBefore + 2);
  EXPECT_EQ(VuoHeap_getReferenceCount(image), 1);
  EXPECT_NE(r.value<VuoImage>("ReceiveImageViaSyphon3:receivedImage"), image);
  EXPECT_TRUE(Telemetry::started(r.telemetry.take()).empty());
  vuoRuntimeStateResume(r.runtime);
  VuoImage_release(image);
}

TEST(EventFlow, TriggerStartSetsUpTheDevicesAndTheLookUpFindsAServiceByPort) {
  kesu::osc::ServiceRecord peer;
  peer.name = "Peer";
  peer.port = 1234;
  peer.type = "server";
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  peer.addresses = {loopback};
  // Published before the composition starts, because the look-up for the output device happens at
  // trigger start.
  const uint64_t handle = kesu::osc::inProcessDiscovery().publish(peer);
  {
    Running r;
    const VuoOscInputDevice in = r.value<VuoOscInputDevice>("ReceiveOSCMessages:device");
    EXPECT_STREQ(in.name, "KESU-IN");
    EXPECT_EQ(in.port, 5000);
    const VuoOscOutputDevice out = r.value<VuoOscOutputDevice>("SendOSCMessages:device");
    EXPECT_STREQ(out.name, "Peer");
    EXPECT_STREQ(out.ipAddress, "127.0.0.1");
    EXPECT_EQ(out.port, 1234);
  }
  kesu::osc::inProcessDiscovery().remove("Peer");
  (void)handle;
}

TEST(EventFlow, TriggerStopLeavesNoEventBehindWhileMessagesKeepArriving) {
  // A plain Road, since Running's destructor would stop the triggers a second time.
  Road r;
  setenv("KESU_FRAMESHARING_DIR", "/nonexistent-kesu-test-dir", 1);
  vuoInstanceTriggerStart();
  std::atomic<bool> sending{true};
  std::thread flood([&] {
    ControlSender s;
    for (int i = 0; sending && i < 200000; ++i) s.send("/kesu/amp", 1.f);
  });
  std::this_thread::sleep_for(100ms);
  vuoInstanceTriggerStop();
  // No event holds a node any more; what is left of the last one is its workers'
  // return, which touches no node.
  for (unsigned long n = 0; n < kesu::graph::kNodeCount; ++n)
    EXPECT_EQ(vuoGetNodeContextClaimingEventId(vuoGetNodeContext(r.state, n)), 0u) << n;
  r.telemetry.take();
  // The wait is limited to five seconds, so a stuck event fails the test instead of hanging it.
  EXPECT_EQ(vuoRuntimeStateWaitForEvents(r.runtime, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)), 0);
  // Nothing runs after stop, though datagrams keep coming.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Telemetry::started(r.telemetry.take()).empty());
  // Cleared before the join, which would otherwise last until the sender's loop runs out.
  sending = false;
  flood.join();
}

TEST(EventFlow, FramesAndControlMessagesComeOutAsBundles) {
  BundleListener bundles;
  Running r;
  ControlSender control;
  // Settles after each firing because a frame fired while another waits is dropped, which would
  // upset the count of two per picture.
  auto pass = [&](VuoImage image) {
    VuoImage_retain(image);
    r.frame(image);
    r.settle();
    r.frame(image);
    r.settle();
    VuoImage_release(image);
  };
  pass(picture(320, 180, 100));
  Bundle b;
  ASSERT_TRUE(bundles.next(b));
  ASSERT_EQ(b.messages.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b.messages[i], std::make_pair(std::string(kAddresses[i]), 0.f));

  control.send("/kesu/amp", 0.99f);
  // settle() alone is not enough: until the datagram arrives there is no event to wait for.
  ASSERT_TRUE(r.waitForMessages(1));
  r.settle();
  // Fills the four-frame delay with the plain picture, so the changed one is measured against it.
  for (int i = 0; i < 4; ++i) pass(picture(320, 180, 100));
  bundles.drain();
  pass(picture(320, 180, 100, 32, 255));
  ASSERT_TRUE(bundles.next(b));
  EXPECT_GT(b.value("/kesu/x1"), 0.05f);
  EXPECT_EQ(b.value("/kesu/x5"), 0.f);

  // A bigger gain scales what is measured.
  const float x1 = b.value("/kesu/x1");
  // Raises the gain from 1 to 2, as 0.99 gave 1. No frame follows, so the next bundle comes from
  // the message alone, measuring the same pictures again.
  control.send("/kesu/amp", 1.99f);
  ASSERT_TRUE(bundles.next(b));
  EXPECT_NEAR(b.value("/kesu/x1"), 2 * x1, 1e-4);
}

}  // namespace
}  // namespace road
