// Row bands: how an image operation spreads its rows over the cores.
//
// An operation describes its work as `rows` rows of roughly `costPerRow` units (a unit
// is about one byte touched), says what bounds it, and supplies the body that does rows
// [begin, end). Small work runs as one band on the calling thread; larger work is split
// into bands that the caller and a fixed pool of threads (made once, on first use) take
// in turn, and runBands returns when every band is done. The pool never waits for
// anything but work, and the caller works too, so nested or concurrent calls always
// progress.
//
// A step takes only the threads it gains from: one per kWorkPerThread of its work, and
// when it is bound by memory bandwidth, no more than kMemoryThreads (or one per
// kMemoryWorkPerThread of a larger step); beyond that a thread adds its wake-up and
// its waits on memory to the CPU the step costs, and little to its speed. Only those
// threads are woken.
//
// Bodies must not depend on how the rows are split: every band writes only its own
// rows and computes them exactly as a single band would, so results repeat exactly
// whatever the thread count.
//
// Thread safety: runBands may be called from any number of threads at once.
// Memory ordering: everything a body wrote happens-before runBands returns.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kesu::images {

using BandBody = void (*)(void *context, size_t begin, size_t end);

// What a step's speed is bound by. Compute: its arithmetic, which every core adds to.
// Memory: the bytes it moves (a copy, a blend, a resample), which a few threads
// already move as fast as memory takes them.
enum class Bound { Compute, Memory };

// Work below two of these runs on the caller alone; see above.
inline constexpr size_t kWorkPerThread = 512 * 1024;
// A memory-bound step takes kMemoryThreads, and one thread per kMemoryWorkPerThread
// when it has more work than that: one core moves about 10 GB/s, a fraction of what
// the memory takes, so a frame of 3840 x 2160 still gains from more threads where one
// of 1920 x 1080 gains only a few hundred microseconds.
inline constexpr unsigned kMemoryThreads = 3;
inline constexpr size_t kMemoryWorkPerThread = 8 * 1024 * 1024;

// `alignment` (at least 1) is the multiple of rows that every band but the last holds.
void runBandsRaw(size_t rows, size_t costPerRow, size_t alignment, Bound bound, void *context,
                 BandBody body);

template <typename F>
void runBands(size_t rows, size_t costPerRow, size_t alignment, Bound bound, F &&body) {
  using Body = std::remove_reference_t<F>;
  runBandsRaw(
      rows, costPerRow, alignment, bound, const_cast<void *>(static_cast<const void *>(&body)),
      [](void *context, size_t begin, size_t end) { (*static_cast<Body *>(context))(begin, end); });
}
template <typename F>
void runBands(size_t rows, size_t costPerRow, size_t alignment, F &&body) {
  runBands(rows, costPerRow, alignment, Bound::Compute, std::forward<F>(body));
}
template <typename F>
void runBands(size_t rows, size_t costPerRow, F &&body) {
  runBands(rows, costPerRow, 1, Bound::Compute, std::forward<F>(body));
}

// The threads (the caller included) that runBands would use for this work.
unsigned threadsFor(size_t rows, size_t costPerRow, size_t alignment, Bound bound);

// How many threads (the caller included) bands may use: 0 restores the default, one
// per core. For benchmarks and tests; takes effect for later calls.
void setBandThreads(unsigned threads);
unsigned bandThreads();

}  // namespace kesu::images
