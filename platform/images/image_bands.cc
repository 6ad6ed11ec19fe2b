// A fixed pool of threads for row bands; see image_bands.h.
#include "platform/images/image_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kesu::images {
namespace {

// Below this much work a single band on the caller is faster than waking threads.
constexpr size_t kParallelWork = 256 * 1024;
// Bands per thread: a few, so that a thread delayed by other work does not hold up
// the whole call.
constexpr size_t kBandsPerThread = 4;

struct Job {
  void *context;
  BandBody body;
  size_t rows;
  size_t bandRows;
  size_t bands;
  size_t next = 0;      // guarded by Pool::mutex_
  size_t finished = 0;  // guarded by Pool::mutex_
  std::condition_variable done;
};

class Pool {
 public:
  static Pool &instance() {
    static Pool *pool = new Pool;  // never destroyed: threads may outlive static teardown
    return *pool;
  }

  unsigned cores() const { return cores_; }

  void run(Job &job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    size_t band = 0;
    while (takeBand(job, band)) {
      lock.unlock();
      runBand(job, band);
      lock.lock();
      ++job.finished;
    }
    job.done.wait(lock, [&] { return job.finished == job.bands; });
  }

 private:
  Pool() : cores_(std::max(1u, std::thread::hardware_concurrency())) {
    for (unsigned i = 1; i < cores_; ++i) std::thread([this] { work(); }).detach();
  }

  // Takes the next band of `job`; the job leaves the queue with its last band, after
  // which no thread but its caller touches it. Called with mutex_ held.
  bool takeBand(Job &job, size_t &band) {
    if (job.next == job.bands) return false;
    band = job.next++;
    if (job.next == job.bands) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    return true;
  }

  static void runBand(const Job &job, size_t band) {
    size_t begin = band * job.bandRows;
    job.body(job.context, begin, std::min(job.rows, begin + job.bandRows));
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job &job = *jobs_.front();
      size_t band = 0;
      takeBand(job, band);  // a queued job always has a band left
      lock.unlock();
      runBand(job, band);
      lock.lock();
      // Notified under the lock: the caller cannot return (and free the job) before
      // this thread lets go of the mutex.
      if (++job.finished == job.bands) job.done.notify_one();
    }
  }

  const unsigned cores_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job *> jobs_;
};

std::atomic<unsigned> threadLimit{0};

}  // namespace

void setBandThreads(unsigned threads) { threadLimit.store(threads, std::memory_order_relaxed); }

unsigned bandThreads() {
  unsigned limit = threadLimit.load(std::memory_order_relaxed);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return limit == 0 ? cores : std::min(limit, cores);
}

void runBandsRaw(size_t rows, size_t costPerRow, size_t alignment, void *context,
                 BandBody body) {
  if (rows == 0) return;
  alignment = std::max<size_t>(alignment, 1);
  unsigned threads = bandThreads();
  size_t units = (rows + alignment - 1) / alignment;
  if (threads <= 1 || units < 2 || rows * costPerRow < kParallelWork) {
    body(context, 0, rows);
    return;
  }
  size_t bands = std::min<size_t>(units, threads * kBandsPerThread);
  size_t bandRows = (units + bands - 1) / bands * alignment;
  Job job{context, body, rows, bandRows, (rows + bandRows - 1) / bandRows, {}, {}, {}};
  Pool::instance().run(job);
}

}  // namespace kesu::images
