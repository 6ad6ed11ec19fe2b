// Counting semaphores. The count is one atomic, so an uncontended wait or signal
// is a single read-modify-write; only a wait that finds the count at 0 takes the
// mutex and sleeps.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/dispatch_object.h"

using kesu::dispatch::Object;

struct dispatch_semaphore_s final : Object {
  explicit dispatch_semaphore_s(long value) : value(value) {}

  // Initial count + signals - waits begun + waits withdrawn. Below 0 it is minus the
  // number of threads in the slow path that no signal has yet answered.
  std::atomic<long> value;
  std::mutex mutex;
  std::condition_variable wake;
  long wakeups = 0;  // guarded by mutex: signals posted to the slow path, not yet taken

  long waitSlow(dispatch_time_t timeout);
  // A waiter whose deadline passed leaves by giving its decrement back, which is
  // only possible while some decrement is still unanswered (value < 0); otherwise a
  // signal has already counted it and its wakeup is on its way.
  bool withdraw() {
    long v = value.load(std::memory_order_relaxed);
    while (v < 0) {
      if (value.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
};

long dispatch_semaphore_s::waitSlow(dispatch_time_t timeout) {
  using namespace kesu::dispatch;
  std::unique_lock lock(mutex);
  for (;;) {
    if (wakeups > 0) {
      --wakeups;
      return 0;
    }
    if (deadlinePassed(timeout)) {
      if (withdraw()) return 1;
      // The signal that answered us is between its increment and its post. Another
      // waiter may take that post, so look again shortly rather than forever.
      wake.wait_for(lock, std::chrono::milliseconds(1));
    } else if (timeout == DISPATCH_TIME_FOREVER) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, toTimePoint(timeout));
    }
  }
}

extern "C" dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  return new dispatch_semaphore_s(value);
}

extern "C" long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  if (semaphore->value.fetch_sub(1, std::memory_order_acquire) > 0) return 0;
  return semaphore->waitSlow(timeout);
}

extern "C" long dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  if (semaphore->value.fetch_add(1, std::memory_order_release) >= 0) return 0;
  // Notified under the lock: the woken waiter may free the semaphore as soon as it
  // has its wakeup.
  std::lock_guard lock(semaphore->mutex);
  ++semaphore->wakeups;
  semaphore->wake.notify_one();
  return 1;
}

extern "C" dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  uint64_t base = when == DISPATCH_TIME_NOW ? kesu::dispatch::nowNanoseconds() : when;
  if (delta >= 0) {
    uint64_t d = static_cast<uint64_t>(delta);
    // A deadline too far to represent is no deadline.
    return base >= DISPATCH_TIME_FOREVER - d ? DISPATCH_TIME_FOREVER : base + d;
  }
  uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
  // 0 would read as "now" in the other sense; the earliest real time is 1.
  return base > d ? base - d : 1;
}
