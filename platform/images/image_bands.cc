// A fixed pool of threads for row bands; see image_bands.h.
#include "platform/images/image_bands.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kesu::images {
namespace {

// Bands per thread: a few, so that a thread delayed by other work does not hold up
// the whole call.
constexpr size_t kBandsPerThread = 4;

struct Job {
  void *context;
  BandBody body;
  size_t rows;
  size_t bandRows;
  size_t bands;
  size_t helpers;       // pool threads that may work on the job at once
  size_t next = 0;      // guarded by Pool::mutex_
  size_t finished = 0;  // guarded by Pool::mutex_
  size_t helping = 0;   // guarded by Pool::mutex_
  std::condition_variable done;
};

unsigned machineCores() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

class Pool {
 public:
  static Pool &instance() {
    static Pool *pool = new Pool;  // never destroyed: threads may outlive static teardown
    return *pool;
  }

  void run(Job &job) {
    std::unique_lock lock(mutex_);
    running_.fetch_add(1, std::memory_order_relaxed);
    if (running_.load(std::memory_order_relaxed) == 1) {
      auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - idleSince_);
      recentGap_ = (3 * recentGap_ + std::min(gap, kLongGap)) / 4;
    }
    jobs_.push_back(&job);
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // Threads watching the queue take the job without a wake-up; the rest of its
    // helpers are woken after the lock is let go, so that they do not wake only to
    // wait for it.
    size_t wanted = std::min(job.bands - 1, job.helpers);
    size_t wakes = wanted - std::min(wanted, watching_);
    lock.unlock();
    for (size_t i = 0; i < wakes; ++i) wake_.notify_one();
    lock.lock();
    size_t band = 0;
    while (takeBand(job, band)) {
      lock.unlock();
      runBand(job, band);
      lock.lock();
      ++job.finished;
    }
    job.done.wait(lock, [&] { return job.finished == job.bands; });
    if (running_.fetch_sub(1, std::memory_order_relaxed) == 1) idleSince_ = Clock::now();
  }

 private:
  Pool() {
    for (unsigned i = 1; i < machineCores(); ++i)
      std::thread([this] {
        pthread_setname_np(pthread_self(), "kesu-bands");
        work();
      }).detach();
  }

  // Takes the next band of `job`; the job leaves the queue with its last band, after
  // which no thread but its caller touches it. Called with mutex_ held.
  bool takeBand(Job &job, size_t &band) {
    if (job.next == job.bands) return false;
    band = job.next++;
    if (job.next == job.bands) {
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
      queued_.store(jobs_.size(), std::memory_order_relaxed);
    }
    return true;
  }

  static void runBand(const Job &job, size_t band) {
    size_t begin = band * job.bandRows;
    job.body(job.context, begin, std::min(job.rows, begin + job.bandRows));
  }

  // The oldest queued job that may take another helper, or null. Called with mutex_ held.
  Job *jobWithRoom() {
    for (Job *job : jobs_)
      if (job->helping < job->helpers) return job;
    return nullptr;
  }

  // Waits for a job that can take this thread. Where jobs have lately come one right
  // after another (a loop of image operations), a wake-up would cost more than the
  // wait, so the thread first watches the queue: while another job runs (one that
  // needs fewer threads, after which the next that needs them all may come) and for a
  // little while after. Where they come tens of microseconds apart or more, as a
  // frame's operations do in the program (the steps between them, and the handing on
  // of the event), watching would only burn every idle core after every operation, so
  // the thread sleeps at once. Called with `lock` held.
  Job *awaitJob(std::unique_lock<std::mutex> &lock) {
    Job *job = jobWithRoom();
    if (job) return job;
    if (recentGap_ < kWatch) {
      // Counted under the lock, so that a caller that counts this thread as watching
      // knows that it will look at the queue again before it sleeps.
      ++watching_;
      lock.unlock();
      auto until = Clock::now() + kWatch;
      for (;;) {
        for (int i = 0; i < 64 && queued_.load(std::memory_order_relaxed) == 0; ++i) pause();
        if (queued_.load(std::memory_order_relaxed) != 0) break;
        auto now = Clock::now();
        if (running_.load(std::memory_order_relaxed) != 0)
          until = now + kWatch;
        else if (now >= until)
          break;
      }
      lock.lock();
      --watching_;
    }
    wake_.wait(lock, [&] { return (job = jobWithRoom()) != nullptr; });
    return job;
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job *job = awaitJob(lock);
      size_t band = 0;
      takeBand(*job, band);  // a queued job always has a band left
      ++job->helping;
      lock.unlock();
      runBand(*job, band);
      lock.lock();
      --job->helping;
      // Notified under the lock: the caller cannot return (and free the job) before
      // this thread lets go of the mutex.
      if (++job->finished == job->bands) job->done.notify_one();
    }
  }

  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::nanoseconds kWatch{50000};
  // Gaps longer than this count as this long, so that the average follows the
  // change from slow to quick jobs in a few jobs.
  static constexpr std::chrono::nanoseconds kLongGap{1000000};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job *> jobs_;                  // guarded by mutex_
  std::atomic<size_t> running_{0};          // jobs not yet returned; changed under mutex_
  Clock::time_point idleSince_;             // guarded by mutex_: when running_ became 0
  std::chrono::nanoseconds recentGap_ = kLongGap;  // guarded by mutex_: average idle time
                                                   // before a job, of the last few
  size_t watching_ = 0;                     // guarded by mutex_: threads in awaitJob's watch
  std::atomic<size_t> queued_{0};           // jobs_.size(), for watching without the lock
};

std::atomic<unsigned> threadLimit{0};

}  // namespace

void setBandThreads(unsigned threads) { threadLimit.store(threads, std::memory_order_relaxed); }

unsigned bandThreads() {
  unsigned limit = threadLimit.load(std::memory_order_relaxed);
  return limit == 0 ? machineCores() : std::min(limit, machineCores());
}

unsigned threadsFor(size_t rows, size_t costPerRow, size_t alignment, Bound bound) {
  alignment = std::max<size_t>(alignment, 1);
  size_t units = (rows + alignment - 1) / alignment;
  size_t work = rows * costPerRow, gain = work / kWorkPerThread;
  size_t most = bandThreads();
  if (bound == Bound::Memory)
    most = std::min<size_t>(most, std::max<size_t>(kMemoryThreads, work / kMemoryWorkPerThread));
  return unsigned(std::clamp<size_t>(std::min(units, gain), 1, most));
}

void runBandsRaw(size_t rows, size_t costPerRow, size_t alignment, Bound bound, void *context,
                 BandBody body) {
  if (rows == 0) return;
  alignment = std::max<size_t>(alignment, 1);
  unsigned threads = threadsFor(rows, costPerRow, alignment, bound);
  if (threads <= 1) {
    body(context, 0, rows);
    return;
  }
  size_t units = (rows + alignment - 1) / alignment;
  size_t bands = std::min<size_t>(units, threads * kBandsPerThread);
  size_t bandRows = (units + bands - 1) / bands * alignment;
  Job job{context,      body, rows, bandRows, (rows + bandRows - 1) / bandRows,
          threads - 1u, 0,    0,    0,        {}};
  Pool::instance().run(job);
}

}  // namespace kesu::images
