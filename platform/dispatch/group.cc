// Dispatch groups: a count of unfinished work, with waiters and notifications for
// the moment it reaches 0.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch_object.h"

namespace {
struct Notification {
  dispatch_queue_t queue;  // retained until the notification is submitted
  void *context;
  dispatch_function_t work;
};
}  // namespace

struct dispatch_group_s final : kesu::dispatch::Object {
  std::atomic<long> count{0};
  std::mutex mutex;
  std::condition_variable empty;
  std::vector<Notification> notifications;  // guarded by mutex

  // Called by the leave that brought the count to 0. A new enter may have come in
  // since; the notifications then wait for the next time the group is empty.
  void becameEmpty() {
    std::vector<Notification> due;
    {
      std::lock_guard lock(mutex);
      if (count.load(std::memory_order_acquire) == 0) due.swap(notifications);
    }
    empty.notify_all();
    for (const Notification &n : due) submit(n);
  }

  static void submit(const Notification &n) {
    dispatch_async_f(n.queue, n.context, n.work);
    dispatch_release(n.queue);
  }
};

extern "C" dispatch_group_t dispatch_group_create(void) { return new dispatch_group_s; }

extern "C" void dispatch_group_enter(dispatch_group_t group) {
  group->count.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void dispatch_group_leave(dispatch_group_t group) {
  // A waiter may see the count reach 0 and free the group while this leave still
  // wakes it, so the leave holds its own reference until it is done.
  group->retain();
  long before = group->count.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    group->becameEmpty();
  } else if (before <= 0) {
    group->count.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "dispatch_group_leave: more leaves than enters; ignored\n");
  }
  group->release();
}

extern "C" long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout) {
  using namespace kesu::dispatch;
  auto isEmpty = [group] { return group->count.load(std::memory_order_acquire) == 0; };
  if (isEmpty()) return 0;
  if (timeout == DISPATCH_TIME_NOW) return 1;
  std::unique_lock lock(group->mutex);
  if (timeout == DISPATCH_TIME_FOREVER) {
    group->empty.wait(lock, isEmpty);
    return 0;
  }
  return group->empty.wait_until(lock, toTimePoint(timeout), isEmpty) ? 0 : 1;
}

extern "C" void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue,
                                        void *context, dispatch_function_t work) {
  dispatch_retain(queue);
  Notification n{queue, context, work};
  {
    std::lock_guard lock(group->mutex);
    if (group->count.load(std::memory_order_acquire) != 0) {
      group->notifications.push_back(n);
      return;
    }
  }
  dispatch_group_s::submit(n);
}
