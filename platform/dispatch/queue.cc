// Queues: the global concurrent pool and serial queues with threads of their own.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_object.h"

namespace {

struct WorkItem {
  dispatch_function_t work;
  void *context;
};

// FIFO ring that doubles when full; once it has grown to the peak backlog it no
// longer allocates. Not synchronised: its owner's mutex guards it.
class WorkRing {
 public:
  bool empty() const { return count_ == 0; }
  void push(WorkItem item) {
    if (count_ == items_.size()) grow();
    items_[(head_ + count_) & (items_.size() - 1)] = item;
    ++count_;
  }
  WorkItem pop() {
    WorkItem item = items_[head_];
    head_ = (head_ + 1) & (items_.size() - 1);
    --count_;
    return item;
  }

 private:
  void grow() {
    std::vector<WorkItem> bigger(items_.empty() ? 64 : items_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = items_[(head_ + i) & (items_.size() - 1)];
    items_.swap(bigger);
    head_ = 0;
  }
  std::vector<WorkItem> items_;
  size_t head_ = 0;
  size_t count_ = 0;
};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct dispatch_queue_s : kesu::dispatch::Object {
  explicit dispatch_queue_s(const char *label) : label(label ? label : "") {}
  virtual void enqueue(WorkItem item) = 0;
  virtual void runAndWait(WorkItem item) = 0;
  const std::string label;
};

namespace {

// The serial queue whose item this thread is running, if any.
thread_local dispatch_queue_s *currentSerialQueue = nullptr;

// The global concurrent queue: one pool of threads sharing one FIFO. An idle
// worker spins briefly before it sleeps, since chains of an event tend to arrive
// a few microseconds apart and a futex wake costs more than that.
class GlobalQueue final : public dispatch_queue_s {
 public:
  GlobalQueue() : dispatch_queue_s("com.apple.root.default-qos") {
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) std::thread([this] { workerLoop(); }).detach();
  }

  void enqueue(WorkItem item) override {
    int sleeping;
    {
      std::lock_guard lock(mutex_);
      ring_.push(item);
      pending_.fetch_add(1, std::memory_order_relaxed);
      sleeping = sleepers_;
    }
    if (sleeping) wake_.notify_one();
  }

  // Any thread may stand in for a pool thread.
  void runAndWait(WorkItem item) override { item.work(item.context); }

 protected:
  void dispose() override {}  // never freed

 private:
  static constexpr int kSpins = 2000;

  void workerLoop() {
    for (;;) {
      WorkItem item = take();
      item.work(item.context);
    }
  }

  bool tryTake(WorkItem &out) {
    std::lock_guard lock(mutex_);
    if (ring_.empty()) return false;
    out = ring_.pop();
    pending_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  WorkItem take() {
    WorkItem item;
    for (int spin = 0; spin < kSpins; ++spin) {
      if (pending_.load(std::memory_order_relaxed) > 0 && tryTake(item)) return item;
      cpuRelax();
    }
    std::unique_lock lock(mutex_);
    ++sleepers_;  // counted under the lock that enqueue reads it under: no lost wake
    wake_.wait(lock, [this] { return !ring_.empty(); });
    --sleepers_;
    item = ring_.pop();
    pending_.fetch_sub(1, std::memory_order_relaxed);
    return item;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  WorkRing ring_;          // guarded by mutex_
  int sleepers_ = 0;       // guarded by mutex_
  std::atomic<long> pending_{0};  // a hint for spinning workers; the ring decides
};

// A serial queue starts its thread when work arrives and lets it end once the
// queue has been idle for kLinger, so a steady stream of items reuses one thread.
// The memory outlives the last reference while the thread is still draining.
class SerialQueue final : public dispatch_queue_s {
 public:
  using dispatch_queue_s::dispatch_queue_s;

  void enqueue(WorkItem item) override {
    std::unique_lock lock(mutex_);
    ring_.push(item);
    // Notified under the lock: once it is released, the thread may end and free the
    // queue.
    if (threadRunning_) {
      wake_.notify_one();
      return;
    }
    try {
      std::thread([this] { threadLoop(); }).detach();
      threadRunning_ = true;
    } catch (const std::system_error &e) {
      // The item stays queued; the next item tries again.
      fprintf(stderr, "dispatch: cannot start a thread for queue \"%s\": %s\n", label.c_str(),
              e.what());
    }
  }

  void runAndWait(WorkItem item) override {
    if (currentSerialQueue == this) {
      fprintf(stderr, "dispatch_sync_f: called from queue \"%s\" itself; running inline\n",
              label.c_str());
      item.work(item.context);
      return;
    }
    SyncWaiter waiter;
    waiter.item = item;
    enqueue({&SyncWaiter::run, &waiter});
    std::unique_lock lock(waiter.mutex);
    waiter.doneChanged.wait(lock, [&] { return waiter.done; });
  }

 protected:
  void dispose() override {
    std::unique_lock lock(mutex_);
    released_ = true;
    if (threadRunning_) {
      wake_.notify_one();  // no lingering: end as soon as the queue is drained
      return;
    }
    lock.unlock();
    delete this;
  }

 private:
  static constexpr std::chrono::milliseconds kLinger{100};

  // The waiter is on the caller's stack; it is signalled under its mutex so that
  // the caller cannot return before the signal is complete.
  struct SyncWaiter {
    WorkItem item;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    static void run(void *context) {
      auto *self = static_cast<SyncWaiter *>(context);
      self->item.work(self->item.context);
      std::lock_guard lock(self->mutex);
      self->done = true;
      self->doneChanged.notify_one();
    }
  };

  void threadLoop() {
    currentSerialQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (ring_.empty()) {
        if (!released_) wake_.wait_for(lock, kLinger, [this] { return !ring_.empty() || released_; });
        if (ring_.empty()) break;
      }
      WorkItem item = ring_.pop();
      lock.unlock();
      item.work(item.context);
      lock.lock();
    }
    threadRunning_ = false;
    bool freeQueue = released_;
    lock.unlock();
    currentSerialQueue = nullptr;
    if (freeQueue) delete this;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  WorkRing ring_;               // guarded by mutex_
  bool threadRunning_ = false;  // guarded by mutex_
  bool released_ = false;       // guarded by mutex_
};

bool checkQueue(dispatch_queue_t queue, const char *function) {
  if (queue) return true;
  fprintf(stderr, "%s: null queue; the work is dropped\n", function);
  return false;
}

}  // namespace

extern "C" dispatch_queue_t dispatch_queue_create(const char *label, void *attr) {
  return new SerialQueue(label);
}

extern "C" dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags) {
  static GlobalQueue *global = new GlobalQueue;
  return global;
}

extern "C" const char *dispatch_queue_get_label(dispatch_queue_t queue) {
  return queue ? queue->label.c_str() : "";
}

extern "C" void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  if (checkQueue(queue, __func__)) queue->enqueue({work, context});
}

extern "C" void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  if (checkQueue(queue, __func__)) queue->runAndWait({work, context});
}
