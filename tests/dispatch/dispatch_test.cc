#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

dispatch_time_t after(milliseconds ms) {
  return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ms.count() * NSEC_PER_MSEC));
}

// Runs a std::function through the C callback; the function lives on the heap
// until the item has run.
void asyncLambda(dispatch_queue_t queue, std::function<void()> f) {
  dispatch_async_f(queue, new std::function<void()>(std::move(f)), [](void *c) {
    auto *fn = static_cast<std::function<void()> *>(c);
    (*fn)();
    delete fn;
  });
}

// Whether thread `id` of this process is asleep (state S), looking until `limit`.
bool asleep(pid_t id, milliseconds limit) {
  const std::string path = "/proc/self/task/" + std::to_string(id) + "/stat";
  for (auto end = steady_clock::now() + limit; steady_clock::now() < end;) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses and may hold spaces.
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
      return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(DispatchTime, MarksAndArithmetic) {
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(100, 23), 123u);
  EXPECT_EQ(dispatch_time(100, -23), 77u);
  EXPECT_EQ(dispatch_time(100, INT64_MIN), 1u) << "never 0, which means now";
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER - 10, 20), DISPATCH_TIME_FOREVER)
      << "an unrepresentable deadline is no deadline";
  dispatch_time_t a = dispatch_time(DISPATCH_TIME_NOW, 0);
  dispatch_time_t b = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(NSEC_PER_SEC));
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a + NSEC_PER_SEC);
}

TEST(Semaphore, CountsAndTimesOut) {
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
  dispatch_semaphore_t s = dispatch_semaphore_create(2);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
  EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);

  auto start = steady_clock::now();
  EXPECT_NE(dispatch_semaphore_wait(s, after(milliseconds(30))), 0);
  EXPECT_GE(steady_clock::now() - start, milliseconds(29));

  // The timed-out waits gave their decrements back: one signal makes one success.
  EXPECT_EQ(dispatch_semaphore_signal(s), 0) << "nobody was waiting";
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  dispatch_release(s);
}

TEST(Semaphore, SignalWakesWaiterAndPublishesWrites) {
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  int payload = 0;
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = gettid();
    ASSERT_EQ(dispatch_semaphore_wait(s, after(milliseconds(10000))), 0);
    EXPECT_EQ(payload, 42);
  });
  // Once it has its id, the thread's next sleep is the wait: the signal must find it
  // asleep, however long a loaded machine takes to get it there.
  while (!waiterId) std::this_thread::yield();
  EXPECT_TRUE(asleep(waiterId, milliseconds(10000))) << "the waiter never went to sleep";
  payload = 42;
  EXPECT_NE(dispatch_semaphore_signal(s), 0) << "a waiter was asleep";
  waiter.join();
  dispatch_release(s);
}

// Threads claim a count-1 semaphore the way nodes are claimed: waits with short
// deadlines that often expire, retried until they succeed. Mutual exclusion must
// hold, and expired waits must leave the count exactly as it was.
TEST(Semaphore, ClaimWithDeadlines) {
  dispatch_semaphore_t claim = dispatch_semaphore_create(1);
  constexpr int kThreads = 8, kClaims = 2000;
  std::atomic<int> holders{0}, timeouts{0};
  long unguarded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kClaims; ++i) {
        while (dispatch_semaphore_wait(claim, dispatch_time(DISPATCH_TIME_NOW, 2000)) != 0)
          timeouts.fetch_add(1, std::memory_order_relaxed);
        EXPECT_EQ(holders.fetch_add(1), 0);
        ++unguarded;
        holders.fetch_sub(1);
        dispatch_semaphore_signal(claim);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(unguarded, long{kThreads} * kClaims);
  EXPECT_EQ(dispatch_semaphore_wait(claim, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(claim, DISPATCH_TIME_NOW), 0) << "count grew past 1";
  dispatch_release(claim);
}

TEST(Group, WaitNotifyAndUnbalancedLeave) {
  dispatch_group_t g = dispatch_group_create();
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_NOW), 0);
  dispatch_group_leave(g);  // logged and ignored
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_NOW), 0);

  dispatch_group_enter(g);
  dispatch_group_enter(g);
  EXPECT_NE(dispatch_group_wait(g, after(milliseconds(20))), 0);

  dispatch_semaphore_t notified = dispatch_semaphore_create(0);
  std::atomic<int> leavesBeforeNotify{-1}, leaves{0};
  dispatch_queue_t q = dispatch_queue_create("test.notify", DISPATCH_QUEUE_SERIAL);
  struct Ctx {
    std::atomic<int> *leaves, *seen;
    dispatch_semaphore_t done;
  } ctx{&leaves, &leavesBeforeNotify, notified};
  dispatch_group_notify_f(g, q, &ctx, [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    x->seen->store(x->leaves->load());
    dispatch_semaphore_signal(x->done);
  });
  dispatch_release(q);  // the pending notification keeps it alive

  leaves = 1;
  dispatch_group_leave(g);
  EXPECT_NE(dispatch_semaphore_wait(notified, after(milliseconds(20))), 0);
  leaves = 2;
  std::thread leaver([g] { dispatch_group_leave(g); });
  EXPECT_EQ(dispatch_group_wait(g, after(milliseconds(10000))), 0);
  ASSERT_EQ(dispatch_semaphore_wait(notified, after(milliseconds(10000))), 0);
  EXPECT_EQ(leavesBeforeNotify, 2);
  leaver.join();

  // Notification on an empty group is submitted at once.
  dispatch_group_notify_f(g, dispatch_get_global_queue(0, 0), notified,
                          [](void *s) { dispatch_semaphore_signal(static_cast<dispatch_semaphore_t>(s)); });
  EXPECT_EQ(dispatch_semaphore_wait(notified, after(milliseconds(10000))), 0);
  dispatch_release(notified);
  dispatch_release(g);
}

// Several producers; each producer's items must run in its order, one at a time.
TEST(SerialQueue, OrderedExclusiveAndDrainsAfterRelease) {
  dispatch_queue_t q = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  EXPECT_STREQ(dispatch_queue_get_label(q), "test.serial");
  constexpr int kProducers = 4, kItems = 2000;
  std::vector<int> lastSeen(kProducers, -1);
  std::atomic<int> running{0}, ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        asyncLambda(q, [&, p, i] {
          EXPECT_EQ(running.fetch_add(1), 0);
          EXPECT_EQ(lastSeen[p], i - 1);
          lastSeen[p] = i;
          running.fetch_sub(1);
          ran.fetch_add(1);
        });
      }
    });
  }
  for (auto &t : producers) t.join();
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  asyncLambda(q, [done] { dispatch_semaphore_signal(done); });
  dispatch_release(q);  // the queue drains what it holds before it goes
  ASSERT_EQ(dispatch_semaphore_wait(done, after(milliseconds(10000))), 0);
  EXPECT_EQ(ran, kProducers * kItems);
  dispatch_release(done);
}

TEST(SerialQueue, SyncWaitsAndReentrantSyncRunsInline) {
  dispatch_queue_t q = dispatch_queue_create("test.sync", DISPATCH_QUEUE_SERIAL);
  std::atomic<bool> firstDone{false};
  asyncLambda(q, [&] {
    std::this_thread::sleep_for(milliseconds(20));
    firstDone = true;
  });
  struct Ctx {
    dispatch_queue_t q;
    std::atomic<bool> *firstDone;
    bool sawFirst = false, innerRan = false;
  } ctx{q, &firstDone};
  dispatch_sync_f(q, &ctx, [](void *c) {
    auto *x = static_cast<Ctx *>(c);
    x->sawFirst = x->firstDone->load();
    // Would deadlock on a real serial queue; here it is logged and run inline.
    dispatch_sync_f(x->q, x, [](void *c2) { static_cast<Ctx *>(c2)->innerRan = true; });
  });
  EXPECT_TRUE(ctx.sawFirst);
  EXPECT_TRUE(ctx.innerRan);
  dispatch_release(q);
}

// Serial queues whose items block must not take pool threads: more blocked serial
// queues than pool threads, all released by one item on the global queue.
TEST(Queues, BlockedSerialQueuesDoNotStarveThePool) {
  int n = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 4;
  dispatch_semaphore_t gate = dispatch_semaphore_create(0);
  dispatch_group_t blocked = dispatch_group_create();
  std::vector<dispatch_queue_t> queues;
  for (int i = 0; i < n; ++i) {
    queues.push_back(dispatch_queue_create("test.blocked", DISPATCH_QUEUE_SERIAL));
    dispatch_group_enter(blocked);
    asyncLambda(queues.back(), [gate, blocked] {
      EXPECT_EQ(dispatch_semaphore_wait(gate, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)), 0);
      dispatch_group_leave(blocked);
    });
  }
  asyncLambda(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [gate, n] {
    for (int i = 0; i < n; ++i) dispatch_semaphore_signal(gate);
  });
  EXPECT_EQ(dispatch_group_wait(blocked, after(milliseconds(20000))), 0);
  for (auto q : queues) dispatch_release(q);
  dispatch_release(blocked);
  dispatch_release(gate);
}

// The global queue runs items at the same time (four items meet at a barrier) and
// never runs one inside dispatch_async_f.
TEST(GlobalQueue, ConcurrentAndNeverInline) {
  dispatch_queue_t global = dispatch_get_global_queue(0, 0);
  dispatch_retain(global);
  dispatch_release(global);
  dispatch_release(global);  // immortal: extra releases are harmless
  std::atomic<int> arrived{0};
  dispatch_group_t g = dispatch_group_create();
  for (int i = 0; i < 4; ++i) {
    dispatch_group_enter(g);
    asyncLambda(global, [&, g] {
      arrived.fetch_add(1);
      auto deadline = steady_clock::now() + milliseconds(10000);
      while (arrived.load() < 4 && steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_EQ(arrived.load(), 4);
      dispatch_group_leave(g);
    });
  }
  std::atomic<bool> inlineRan{false};
  dispatch_semaphore_t go = dispatch_semaphore_create(0);
  dispatch_group_enter(g);
  asyncLambda(global, [&, g, go] {
    dispatch_semaphore_wait(go, DISPATCH_TIME_FOREVER);
    inlineRan = true;
    dispatch_group_leave(g);
  });
  EXPECT_FALSE(inlineRan.load()) << "the item waits for a signal only sent after async returned";
  dispatch_semaphore_signal(go);
  EXPECT_EQ(dispatch_group_wait(g, after(milliseconds(20000))), 0);
  EXPECT_TRUE(inlineRan.load());
  dispatch_release(go);
  dispatch_release(g);
}

}  // namespace
