// Internal to kesu_dispatch: the reference-counted base that semaphores, groups
// and queues share, and the clock. Not part of the API.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/dispatch/dispatch.h"

namespace kesu::dispatch {

// Every dispatch object starts with one reference, the creator's. The release that
// drops the count to 0 calls dispose(), which decides when the memory goes (a
// queue with work left lives on until its thread is done).
// Memory ordering: retain is relaxed; release is acquire-release, so dispose sees
// every write made before any owner's last release.
class Object {
 public:
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) dispose();
  }

 protected:
  Object() = default;
  virtual ~Object() = default;
  virtual void dispose() { delete this; }

 private:
  std::atomic<long> refs_{1};
};

using Clock = std::chrono::steady_clock;

inline uint64_t nowNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// DISPATCH_TIME_NOW and FOREVER are handled by the callers; any other value is a
// point on the monotonic clock.
inline Clock::time_point toTimePoint(dispatch_time_t when) {
  return Clock::time_point(std::chrono::nanoseconds(when));
}

inline bool deadlinePassed(dispatch_time_t when) {
  return when != DISPATCH_TIME_FOREVER && (when == DISPATCH_TIME_NOW || nowNanoseconds() >= when);
}

}  // namespace kesu::dispatch
