// The node claim and everything that waits on a node's semaphore, across threads.
// Every wait here is bounded: a fault fails the test instead of hanging it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"

namespace graphtest {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = 5s;          // a bound that only a fault reaches
constexpr auto kQuiet = 50ms;       // how long a waiter must stay waiting

bool claim(void *state, unsigned long node, unsigned long event, bool block = true) {
  return Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(state, node, event, block);
}

// Runs f on its own thread; ready() tells whether it has returned.
struct Background {
  std::future<void> done;
  explicit Background(std::function<void()> f) : done(std::async(std::launch::async, f)) {}
  bool finishedWithin(std::chrono::milliseconds d) {
    return done.wait_for(d) == std::future_status::ready;
  }
  bool ready() { return finishedWithin(0ms); }
  // A thread still stuck here is a fault: fail loudly rather than hang the run.
  ~Background() {
    if (!finishedWithin(kLong)) {
      std::fprintf(stderr, "background call did not return\n");
      std::abort();
    }
  }
};

class Claims : public ::testing::Test {
 protected:
  unsigned long newEvent() { return vuoGetNextEventId(c.state); }
  Composition c;
};

TEST_F(Claims, EventHoldingTheNodeReclaimsAtOnceFromAnyThread) {
  const unsigned long e = newEvent();
  ASSERT_TRUE(claim(c.state, 40, e));
  EXPECT_EQ(c.claimingEventId(40), e);
  // Another thread of the same event finds the node held, without touching the
  // semaphore (the node stays taken for everyone else).
  Background other([&] { EXPECT_TRUE(claim(c.state, 40, e)); });
  EXPECT_TRUE(other.finishedWithin(kLong));
  EXPECT_FALSE(claim(c.state, 40, newEvent(), false));
  EXPECT_EQ(c.claimingEventId(40), e);

  // Released on a thread other than the one that claimed.
  Background releaser([&] { releaseNode(c.state, 40); });
  ASSERT_TRUE(releaser.finishedWithin(kLong));
  EXPECT_EQ(c.claimingEventId(40), 0u);
  const unsigned long next = newEvent();
  EXPECT_TRUE(claim(c.state, 40, next, false));
  EXPECT_EQ(c.claimingEventId(40), next);
  releaseNode(c.state, 40);
}

TEST_F(Claims, BlockingClaimWaitsForTheHolderToRelease) {
  const unsigned long holder = newEvent(), waiter = newEvent();
  ASSERT_TRUE(claim(c.state, 7, holder));
  std::atomic<bool> got{false};
  Background b([&] {
    got = claim(c.state, 7, waiter);
    // After a release the id reads 0 or the new holder's, never the old one.
    EXPECT_EQ(c.claimingEventId(7), waiter);
  });
  EXPECT_FALSE(b.finishedWithin(kQuiet));
  EXPECT_EQ(c.claimingEventId(7), holder);
  releaseNode(c.state, 7);
  ASSERT_TRUE(b.finishedWithin(kLong));
  EXPECT_TRUE(got);
  releaseNode(c.state, 7);
}

TEST_F(Claims, WaitingClaimNoticesWhenItsEventCameToHoldTheNode) {
  const unsigned long holder = newEvent(), waiter = newEvent();
  ASSERT_TRUE(claim(c.state, 9, holder));
  Background b([&] { EXPECT_TRUE(claim(c.state, 9, waiter)); });
  EXPECT_FALSE(b.finishedWithin(kQuiet));
  // Hand the node to the waiting event the way another of its threads would hold it:
  // the semaphore stays taken, only the claiming id changes. The waiter looks again
  // at least once per slice and must return without the semaphore.
  vuoSetNodeContextClaimingEventId(c.node(9), waiter);
  EXPECT_TRUE(b.finishedWithin(1s));
  releaseNode(c.state, 9);
}

TEST_F(Claims, NonBlockingClaimOfAHeldNodeFailsAtOnce) {
  const unsigned long holder = newEvent(), other = newEvent();
  ASSERT_TRUE(claim(c.state, 100, holder, false));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(claim(c.state, 100, other, false));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(c.claimingEventId(100), holder);
  releaseNode(c.state, 100);
}

TEST_F(Claims, LockedReadAndSetWaitWhileAnEventHoldsTheNode) {
  const unsigned long e = newEvent();
  ASSERT_TRUE(claim(c.state, 14, e));
  std::string read;
  Background reader([&] { read = c.text("BlurImage:radius", 1, 1); });
  Background writer([&] { c.set("BlurImage:quality", "0.5"); });
  EXPECT_FALSE(reader.finishedWithin(kQuiet));
  EXPECT_FALSE(writer.ready());
  // Ports without data take no lock at all.
  Background refresh([&] {
    c.set("BlurImage:refresh", "1");
    EXPECT_EQ(c.text("BlurImage:refresh", 1, 1), "(null)");
  });
  EXPECT_TRUE(refresh.finishedWithin(kLong));

  releaseNode(c.state, 14);
  ASSERT_TRUE(reader.finishedWithin(kLong));
  ASSERT_TRUE(writer.finishedWithin(kLong));
  EXPECT_EQ(read, "10");
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("BlurImage:quality"), 0.5);
  // Neither recorded an event id, and both gave the semaphore back.
  EXPECT_EQ(c.claimingEventId(14), 0u);
  EXPECT_TRUE(claim(c.state, 14, newEvent(), false));
  releaseNode(c.state, 14);
}

TEST_F(Claims, ListMakerUpdateWaitsForTheConsumersHolder) {
  const unsigned long e = newEvent();
  ASSERT_TRUE(claim(c.state, 23, e));  // Add17, the consumer of MakeList35
  Background writer([&] { c.set("MakeList35:1", "3"); });
  EXPECT_FALSE(writer.finishedWithin(kQuiet));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{0, 0.01}));
  releaseNode(c.state, 23);
  ASSERT_TRUE(writer.finishedWithin(kLong));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{3, 0.01}));
  EXPECT_EQ(c.claimingEventId(23), 0u);
}

TEST_F(Claims, DataTriggerRefiresOnceItsNodeIsFree) {
  const unsigned long e = newEvent();
  ASSERT_TRUE(claim(c.state, 0, e));
  Background fire([&] {
    Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(
        c.state, "ReceiveOSCMessages:receivedMessage");
  });
  EXPECT_FALSE(fire.finishedWithin(kQuiet));
  EXPECT_EQ(gFired.message, 0);
  releaseNode(c.state, 0);
  ASSERT_TRUE(fire.finishedWithin(kLong));
  EXPECT_EQ(gFired.message, 1);
  EXPECT_EQ(c.claimingEventId(0), 0u);
}

// ---------------------------------------------------------------------------------
// Trigger stop against events that are still on their way.

class TriggerStop : public Claims {
 protected:
  void SetUp() override {
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(c.state);
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(c.state, nullptr);
    fake::reset();
  }
  void TearDown() override { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(c.state, nullptr); }
  void stop() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(c.state, nullptr); }
};

TEST_F(TriggerStop, WaitsForAnEventHoldingNodesBeforeStoppingTheReceivers) {
  const unsigned long e = newEvent();
  ASSERT_TRUE(claim(c.state, 50, e));
  Background stopper([&] { stop(); });
  EXPECT_FALSE(stopper.finishedWithin(kQuiet));
  EXPECT_TRUE(fake::calls().empty());
  releaseNode(c.state, 50);
  ASSERT_TRUE(stopper.finishedWithin(kLong));
  EXPECT_EQ(fake::calls().size(), 2u);
}

TEST_F(TriggerStop, WaitsForAnAcceptedEventToEnterAndLeaveTheGraph) {
  // An accepted trigger event whose worker has not run yet: it is in the group of
  // scheduled trigger workers, and will claim its nodes only later.
  dispatch_group_t scheduled = vuoGetTriggerWorkersScheduled(c.state);
  dispatch_group_enter(scheduled);
  std::atomic<bool> entered{false}, left{false}, leftWhenStopReturned{false};
  std::promise<void> go;
  std::thread worker([&, started = go.get_future()]() mutable {
    started.wait();
    std::this_thread::sleep_for(kQuiet);
    const unsigned long e = vuoGetNextEventId(c.state);
    for (unsigned long n : {13ul, 14ul, 15ul}) claim(c.state, n, e);
    entered = true;
    dispatch_group_leave(scheduled);  // the event has entered the graph
    std::this_thread::sleep_for(kQuiet);
    // Said before the releases: stop may return as soon as the last one is done.
    left = true;
    for (unsigned long n : {13ul, 14ul, 15ul}) releaseNode(c.state, n);
  });

  Background stopper([&] {
    stop();
    leftWhenStopReturned = left.load();
  });
  go.set_value();
  const bool stopped = stopper.finishedWithin(kLong);
  worker.join();
  ASSERT_TRUE(stopped);
  // Stop returned only after the event went all the way through.
  EXPECT_TRUE(entered);
  EXPECT_TRUE(leftWhenStopReturned);
}

}  // namespace
}  // namespace graphtest
