// Row bands on the pool: coverage under concurrent callers, and results that do not
// depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/images/image_bands.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"
#include "tests/images/image_fixtures.h"

namespace kesu::images {
namespace {

using testing::Held;
using testing::makeNoise;
using testing::samePixels;

TEST(Bands, ConcurrentCallersEachGetEveryRowOnce) {
  // Being prime, 997 leaves an uneven last band for any band height between 1 and the full count.
  constexpr size_t kRows = 997;  // not a multiple of any band size
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Fresh counters for each round, all starting at 0.
        std::vector<std::atomic<int>> seen(kRows);
        // The large second argument makes this big work, unlike the small case in the next test.
        // The last size argument cycles through 1, 2 and 3 over the six callers.
        runBands(kRows, 1 << 20, size_t(1 + t % 3), [&](size_t begin, size_t end) {
          for (size_t y = begin; y < end; ++y) seen[y].fetch_add(1, std::memory_order_relaxed);
        });
        // Anything but 1 is a failure: 0 is a skipped row, 2 or more a repeated one.
        for (auto &s : seen)
          if (s.load() != 1) failures.fetch_add(1);
      }
    });
  for (auto &c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Bands, SmallWorkRunsOnTheCaller) {
  // A default-constructed id belongs to no thread, so the test also fails if the callback never
  // runs.
  std::thread::id caller = std::this_thread::get_id(), ran;
  runBands(8, 80 * 4, [&](size_t, size_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, caller);
}

// Runs work of `rows` rows of `costPerRow` and says how many bands ran at once at
// most, and on how many threads in all.
struct Spread {
  int mostAtOnce = 0;
  size_t threads = 0;
};
Spread spreadOf(size_t rows, size_t costPerRow, size_t alignment, Bound bound) {
  std::atomic<int> running{0}, most{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runBands(rows, costPerRow, alignment, bound, [&](size_t, size_t) {
    int now = running.fetch_add(1) + 1;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    running.fetch_sub(1);
  });
  return {most.load(), threads.size()};
}

TEST(Bands, AStepRunsOnNoMoreThreadsThanTheLimitItsWorkAndItsBoundAllow) {
  const unsigned cores = bandThreads();
  constexpr size_t kLarge = 1 << 20;  // per row: 64 rows are work for 128 threads
  struct Case {
    unsigned limit;
    size_t rows, costPerRow, alignment;
    Bound bound;
    unsigned most;  // before the limit of the machine's cores
  } cases[] = {
      {1, 64, kLarge, 1, Bound::Compute, 1},
      {2, 64, kLarge, 1, Bound::Compute, 2},
      {3, 64, kLarge, 1, Bound::Compute, 3},
      {0, 64, kLarge, 1, Bound::Compute, 64},
      {0, 64, 2 * kMemoryWorkPerThread / 64, 1, Bound::Memory, kMemoryThreads},
      {2, 64, 2 * kMemoryWorkPerThread / 64, 1, Bound::Memory, 2},
      {0, 64, 12 * kMemoryWorkPerThread / 64, 1, Bound::Memory, 12},
      // The work, not the rows, sets how many threads a step is worth.
      {0, 64, 2 * kWorkPerThread / 64, 1, Bound::Compute, 2},
      {0, 64, 3 * kWorkPerThread / 64, 1, Bound::Compute, 3},
      {0, 64, kWorkPerThread / 64, 1, Bound::Compute, 1},
      // And no more threads than there are rows, or units of rows.
      {0, 3, kLarge * 64, 1, Bound::Compute, 3},
      {0, 10, kLarge * 64, 4, Bound::Compute, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << c.rows << " rows of "
                                      << c.costPerRow << " in units of " << c.alignment
                                      << ", memory-bound " << (c.bound == Bound::Memory));
    setBandThreads(c.limit);
    unsigned allowed = std::min(c.most, c.limit ? std::min(c.limit, cores) : cores);
    EXPECT_EQ(threadsFor(c.rows, c.costPerRow, c.alignment, c.bound), allowed);
    Spread spread = spreadOf(c.rows, c.costPerRow, c.alignment, c.bound);
    EXPECT_LE(spread.mostAtOnce, int(allowed));
    EXPECT_LE(spread.threads, size_t(allowed));
  }
  setBandThreads(0);
}

// The per-frame image work of the composition, from one frame and a delayed one.
struct FrameWork {
  Held blurred, motion, mipmapped, boxes, square, strip, stripResized;
  FrameWork(VuoImage frame, VuoImage delayed, BlurScratch &scratch)
      : blurred(blur(frame, BlurShape::Linear, 10, 0.7, scratch)),
        motion(blendDifference(blurred, delayed, 1, true)),
        mipmapped(withMipmaps(motion)),
        boxes(resizeStretch(mipmapped, 80, 8)),
        square(resizeStretch(motion, 80, 80)),
        strip(crop(square, 0, 0.9f, 2, 0.2f)),
        stripResized(resizeStretch(strip, 40, 40)) {}
};

// The mipmapped image and the strip are covered through the images resized from them.
void expectSame(const FrameWork &a, const FrameWork &b) {
  EXPECT_TRUE(samePixels(a.blurred, b.blurred));
  EXPECT_TRUE(samePixels(a.motion, b.motion));
  EXPECT_TRUE(samePixels(a.boxes, b.boxes));
  EXPECT_TRUE(samePixels(a.square, b.square));
  EXPECT_TRUE(samePixels(a.stripResized, b.stripResized));
}

TEST(Bands, ResultsDoNotDependOnTheThreadCount) {
  Held frame(makeNoise(1280, 720, 1)), delayed(makeNoise(1280, 720, 2, true));
  // Under every instruction set this processor runs: each has kernels, row chunks and
  // shift tables of its own, and most processors run a narrower one than the widest.
  for (Simd most : {Simd::Baseline, Simd::Avx2, Simd::Avx512}) {
    limitSimd(most);
    if (simd() != most) continue;  // not on this processor
    SCOPED_TRACE(::testing::Message() << "instruction set " << int(most));
    // Each run makes its shift table afresh, under its own thread limit.
    setBandThreads(1);
    BlurScratch first;
    FrameWork single(frame, delayed, first);
    // Limits below and above the few threads that a memory-bound step takes, which
    // split those steps differently.
    for (unsigned limit : {2u, 3u, kMemoryThreads + 1, 0u}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit);
      setBandThreads(limit);
      BlurScratch scratch;
      FrameWork threaded(frame, delayed, scratch);
      expectSame(single, threaded);
    }
    setBandThreads(0);
    // And several pipelines at once, as chains of different events would run them.
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
      callers.emplace_back([&] {
        BlurScratch own;
        FrameWork concurrent(frame, delayed, own);
        expectSame(single, concurrent);
      });
    for (auto &c : callers) c.join();
  }
  limitSimd(Simd::Avx512);
}

}  // namespace
}  // namespace kesu::images
