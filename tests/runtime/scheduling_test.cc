#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/runtime/vuo_runtime_control.h"
#include "tests/runtime/fake_plan.h"

namespace {

using kesu::test::Plan;
using kesu::test::PlanRunner;
using kesu::test::RunOptions;

constexpr dispatch_time_t kPatience = 30 * NSEC_PER_SEC;

// Counts the events that the runtime reports finished, and catches one reported
// twice.
struct FinishedEvents {
  std::mutex mutex;
  std::set<unsigned long> ids;
  long duplicates = 0;

  VuoTelemetrySink sink() {
    VuoTelemetrySink s{};
    s.context = this;
    s.eventFinished = [](void *c, unsigned long id) {
      auto *self = static_cast<FinishedEvents *>(c);
      std::lock_guard lock(self->mutex);
      if (!self->ids.insert(id).second) ++self->duplicates;
    };
    return s;
  }
};

class SchedulingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = vuoRuntimeStateMake();
    VuoTelemetrySink s = finished.sink();
    vuoRuntimeStateSetTelemetrySink(runtime, &s);
  }
  void TearDown() override {
    EXPECT_EQ(vuoRuntimeStateWaitForEvents(runtime, dispatch_time(DISPATCH_TIME_NOW, kPatience)), 0);
    vuoRuntimeStateFree(runtime);
  }

  // Fires `perThread` events from each of `threads` threads, each thread through a
  // trigger queue of its own, and waits for all of them to finish.
  void fireFromThreads(PlanRunner &runner, int threads, int perThread) {
    std::vector<std::thread> firers;
    for (int t = 0; t < threads; ++t) {
      firers.emplace_back([&] {
        dispatch_queue_t queue = dispatch_queue_create("org.vuo.composition.Test:fired", nullptr);
        for (int i = 0; i < perThread; ++i) runner.fire(queue);
        dispatch_release(queue);
      });
    }
    for (auto &f : firers) f.join();
    ASSERT_EQ(vuoRuntimeStateWaitForEvents(runtime, dispatch_time(DISPATCH_TIME_NOW, kPatience)), 0);
    EXPECT_EQ(vuoRuntimeStateGetEventsInFlight(runtime), 0u);
  }

  VuoRuntimeState *runtime = nullptr;
  FinishedEvents finished;
};

// Every chain starts only after all its upstream chains, whether each chain is
// scheduled by an upstream chain (as the plans do) or every chain is scheduled
// before any of its upstream chains has started.
TEST_F(SchedulingTest, ChainsStartAfterAllTheirUpstreamChains) {
  struct Case {
    const char *name;
    Plan plan;
  };
  const Case cases[] = {{"diamond", kesu::test::diamondPlan()},
                        {"fan-in of ten", kesu::test::fanInPlan(10)},
                        {"OSC plan", kesu::test::oscPlan()}};
  long expected = 0;
  for (const Case &c : cases) {
    for (bool upFront : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (upFront ? ", scheduled up front" : ", scheduled by upstream"));
      PlanRunner runner(runtime, c.plan, RunOptions{upFront, true});
      fireFromThreads(runner, 4, 300);
      EXPECT_EQ(runner.eventsWithFaults(), 0);
      EXPECT_EQ(runner.eventsCompleted(), 4 * 300);
      expected += 4 * 300;
    }
  }
  std::lock_guard lock(finished.mutex);
  EXPECT_EQ(static_cast<long>(finished.ids.size()), expected);
  EXPECT_EQ(finished.duplicates, 0);
}

// Many 41-chain events at once from several threads, with events of different
// threads overlapping in the pool: none is lost, none runs a chain twice.
TEST_F(SchedulingTest, ManyEventsOfFortyOneChainsLoseNothing) {
  PlanRunner runner(runtime, kesu::test::oscPlan());
  fireFromThreads(runner, 6, 2000);
  EXPECT_EQ(runner.eventsWithFaults(), 0);
  EXPECT_EQ(runner.eventsCompleted(), 6 * 2000);
  std::lock_guard lock(finished.mutex);
  EXPECT_EQ(finished.ids.size(), 6u * 2000);
  EXPECT_EQ(finished.duplicates, 0);
}

// More waiting chains than the pool has threads, all waiting for one chain that is
// scheduled last: if waiting chains held threads, that chain could never run.
TEST_F(SchedulingTest, WaitingChainsHoldNoThread) {
  Plan plan{{{{}, kesu::test::kInPlace}, {{}, 0}}};
  for (int c = 2; c < 66; ++c) plan.chains.push_back({{1}, 0});
  PlanRunner runner(runtime, plan, RunOptions{true, false});  // descending: chain 1 last
  fireFromThreads(runner, 2, 20);
  EXPECT_EQ(runner.eventsWithFaults(), 0);
  EXPECT_EQ(runner.eventsCompleted(), 40);
}

// A paused event runs no chain and is reported finished once, by its worker; an
// event of a plan without chains is reported by the runtime.
TEST_F(SchedulingTest, PausedAndChainlessEventsFinish) {
  PlanRunner osc(runtime, kesu::test::oscPlan());
  vuoRuntimeStatePause(runtime);
  fireFromThreads(osc, 2, 50);
  vuoRuntimeStateResume(runtime);
  EXPECT_EQ(osc.eventsPaused(), 100);
  EXPECT_EQ(osc.eventsWithFaults(), 0);

  PlanRunner spunOff(runtime, Plan{});
  fireFromThreads(spunOff, 1, 50);
  EXPECT_EQ(spunOff.eventsCompleted(), 50);

  std::lock_guard lock(finished.mutex);
  EXPECT_EQ(finished.ids.size(), 150u);
  EXPECT_EQ(finished.duplicates, 0);
}

// Calls that name no event in flight, or chains outside the plan, are logged and
// change nothing; a chain that cannot be tracked still runs.
TEST_F(SchedulingTest, UnknownEventsAndChainsAreIgnored) {
  void *state = vuoCreateCompositionState(runtime, "Top");
  vuoReturnThreadsForChainWorker(state, 12345, 0);
  vuoReturnThreadsForTriggerWorker(state, 12345);
  vuoGrantThreadsToChain(state, 1, 1, 12345, 0);

  std::atomic<int> ran{0};
  auto *indices = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
  indices[0] = 0;
  vuoScheduleChainWorker(state, dispatch_get_global_queue(0, 0), &ran,
                         [](void *c) { static_cast<std::atomic<int> *>(c)->fetch_add(1); }, 1, 1,
                         12345, 3, indices, 1);
  for (int i = 0; i < 10000 && ran.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(vuoRuntimeStateGetEventsInFlight(runtime), 0u);
  free(state);
}

TEST(EventIds, StartAtOneAndAreUniqueAcrossThreads) {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  void *state = vuoCreateCompositionState(runtime, "Top");
  EXPECT_EQ(vuoGetNextEventId(state), 1u);
  constexpr int kThreads = 8, kIds = 20000;
  std::vector<std::vector<unsigned long>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIds; ++i) ids[t].push_back(vuoGetNextEventId(state));
    });
  }
  for (auto &t : threads) t.join();
  std::set<unsigned long> all;
  for (auto &v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t{kThreads} * kIds);
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(all.count(0), 0u);
  free(state);
  vuoRuntimeStateFree(runtime);
}

}  // namespace
