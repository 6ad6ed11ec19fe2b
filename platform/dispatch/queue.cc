// Queues: the global concurrent pool and serial queues with threads of their own.
#include <pthread.h>

#include <condition_variable>
#include <memory>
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

// Double-ended ring that doubles when full; once it has grown to the peak backlog it
// no longer allocates. Not synchronised: its owner's lock guards it.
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
  WorkItem popBack() {
    --count_;
    return items_[(head_ + count_) & (items_.size() - 1)];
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

// Spins until `ready()` or until `limit` has passed. Waking a sleeping thread costs
// tens of microseconds on a loaded or virtual machine, more than the gap between
// the work items of one event, so idle threads look for work a while before they
// sleep.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit) {
  auto deadline = kesu::dispatch::Clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      cpuRelax();
    }
    if (kesu::dispatch::Clock::now() >= deadline) return false;
  }
}

// Guards a few loads and stores: a waiting thread spins (then yields) instead of
// sleeping in the kernel, which for so short a hold costs far more than the wait.
class SpinLock {
 public:
  bool try_lock() {
    return !flag_.load(std::memory_order_relaxed) && !flag_.exchange(true, std::memory_order_acquire);
  }
  void lock() {
    for (int spins = 0; !try_lock(); ++spins) {
      if (spins < 64) {
        cpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

// One lock-guarded deque. The owner works at the back (newest first, still in its
// cache); others take from the front.
struct alignas(64) WorkDeque {
  SpinLock lock;
  WorkRing ring;  // guarded by lock
};

// The global concurrent queue: a pool of workers, each with a deque of its own,
// and one shared deque for items submitted from other threads.
//
// An item submitted by a pool worker (a chain readying the next chains of its
// event) goes to that worker's deque and, unless another worker takes it first,
// runs next on the same thread, with no hand-over; an idle worker takes from the
// shared deque, then from the other workers' deques.
//
// At most kMaxSearchers idle workers spin for work; the others sleep. A push wakes
// a sleeper only when nobody is searching, and a searcher that finds work while it
// was the last searcher wakes a sleeper to search in its place if work is left. So
// a burst of items is taken by spinning threads without a wake-up, and an idle pool
// costs two threads spinning for kSearchTime, then nothing. Waking a thread costs
// tens of microseconds on a loaded or virtual machine, more than the gap between
// most items of one event that follow each other closely; most that come later than
// kSearchTime follow a step that took far longer than a wake-up, so a longer search
// would mostly burn the two cores for longer after every event.
//
// No wake-up is lost: a push raises `pending_` and then reads `sleepers_`; a worker
// going to sleep reads the wake epoch, raises `sleepers_`, reads `pending_` and
// then waits only while the epoch is unchanged (all sequentially consistent). So
// either the worker sees the item, or the push sees the sleeper and moves the epoch
// on, which ends or forestalls the wait. No lock is taken on either side.
class GlobalQueue final : public dispatch_queue_s {
 public:
  GlobalQueue()
      : dispatch_queue_s("com.apple.root.default-qos"),
        workerCount_(std::max(4u, std::thread::hardware_concurrency())),
        deques_(std::make_unique<WorkDeque[]>(workerCount_ + 1)) {
    for (unsigned i = 0; i < workerCount_; ++i)
      std::thread([this, i] {
        // Named, so that a profile tells the pool's CPU from that of the thread that
        // happened to start it.
        pthread_setname_np(pthread_self(), "kesu-worker");
        workerLoop(i);
      }).detach();
  }

  void enqueue(WorkItem item) override {
    WorkDeque &deque = currentWorker == this ? deques_[currentWorkerIndex] : shared();
    {
      std::lock_guard lock(deque.lock);
      deque.ring.push(item);
    }
    pending_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0 &&
        searchers_.load(std::memory_order_seq_cst) == 0)
      wakeOne();
  }

  // Any thread may stand in for a pool thread.
  void runAndWait(WorkItem item) override { item.work(item.context); }

 protected:
  void dispose() override {}  // never freed

 private:
  static constexpr int kMaxSearchers = 2;
  static constexpr std::chrono::microseconds kSearchTime{20};

  static thread_local GlobalQueue *currentWorker;
  static thread_local unsigned currentWorkerIndex;

  WorkDeque &shared() { return deques_[workerCount_]; }

  void workerLoop(unsigned index) {
    currentWorker = this;
    currentWorkerIndex = index;
    WorkItem item;
    for (;;) {
      while (!tryTake(index, item) && !search(index, item)) sleep();
      // A thread woken for one item may find more behind it; with nobody searching,
      // the rest would wait for a thread to finish, which an item that blocks (a
      // node claim) may never let happen. So it hands them on before it runs.
      if (pending_.load(std::memory_order_seq_cst) > 0 &&
          searchers_.load(std::memory_order_seq_cst) == 0 &&
          sleepers_.load(std::memory_order_seq_cst) > 0)
        wakeOne();
      item.work(item.context);
    }
  }

  bool takeFrom(WorkDeque &deque, bool own, bool wait, WorkItem &out) {
    if (wait) {
      deque.lock.lock();
    } else if (!deque.lock.try_lock()) {
      return false;
    }
    bool found = !deque.ring.empty();
    if (found) out = own ? deque.ring.popBack() : deque.ring.pop();
    deque.lock.unlock();
    if (found) pending_.fetch_sub(1, std::memory_order_relaxed);
    return found;
  }

  // Own deque, then the shared one, then the others' (skipping any that is busy).
  bool tryTake(unsigned index, WorkItem &out) {
    if (pending_.load(std::memory_order_relaxed) <= 0) return false;
    if (takeFrom(deques_[index], true, true, out) || takeFrom(shared(), false, true, out))
      return true;
    for (unsigned k = 1; k < workerCount_; ++k) {
      if (takeFrom(deques_[(index + k) % workerCount_], false, false, out)) return true;
    }
    return false;
  }

  bool search(unsigned index, WorkItem &out) {
    if (searchers_.fetch_add(1, std::memory_order_seq_cst) >= kMaxSearchers) {
      searchers_.fetch_sub(1, std::memory_order_seq_cst);
      return false;
    }
    bool found = spinUntil([&] { return tryTake(index, out); }, kSearchTime);
    bool lastSearcher = searchers_.fetch_sub(1, std::memory_order_seq_cst) == 1;
    // Work that arrived while this thread was searching woke nobody.
    if (found && lastSearcher && pending_.load(std::memory_order_seq_cst) > 0 &&
        sleepers_.load(std::memory_order_seq_cst) > 0)
      wakeOne();
    return found;
  }

  void sleep() {
    uint32_t epoch = wakeEpoch_.load(std::memory_order_seq_cst);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (pending_.load(std::memory_order_seq_cst) <= 0) wakeEpoch_.wait(epoch, std::memory_order_seq_cst);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

  void wakeOne() {
    wakeEpoch_.fetch_add(1, std::memory_order_seq_cst);
    wakeEpoch_.notify_one();
  }

  const unsigned workerCount_;
  std::unique_ptr<WorkDeque[]> deques_;  // one per worker, then the shared one
  std::atomic<long> pending_{0};         // items pushed and not yet taken
  std::atomic<int> searchers_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<uint32_t> wakeEpoch_{0};
};

thread_local GlobalQueue *GlobalQueue::currentWorker = nullptr;
thread_local unsigned GlobalQueue::currentWorkerIndex = 0;

// A serial queue starts its thread when work arrives and lets it end once the
// queue has been idle for kLinger, so a steady stream of items reuses one thread.
// The memory outlives the last reference while the thread is still draining.
class SerialQueue final : public dispatch_queue_s {
 public:
  using dispatch_queue_s::dispatch_queue_s;

  void enqueue(WorkItem item) override {
    std::unique_lock lock(mutex_);
    ring_.push(item);
    queued_.fetch_add(1, std::memory_order_release);
    // Notified under the lock: once it is released, the thread may end and free the
    // queue.
    if (threadRunning_) {
      wake_.notify_one();
      return;
    }
    try {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "kesu-serial");
        threadLoop();
      }).detach();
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
  static constexpr std::chrono::microseconds kSpinTime{20};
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
      if (ring_.empty() && !released_) {
        lock.unlock();
        spinUntil([this] { return queued_.load(std::memory_order_acquire) > 0; }, kSpinTime);
        lock.lock();
        wake_.wait_for(lock, kLinger, [this] { return !ring_.empty() || released_; });
      }
      if (ring_.empty()) break;
      WorkItem item = ring_.pop();
      queued_.fetch_sub(1, std::memory_order_relaxed);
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
  std::atomic<long> queued_{0};  // items in the ring, for spinning without the lock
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
