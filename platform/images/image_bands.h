// Row bands: how an image operation spreads its rows over the cores.
//
// An operation describes its work as `rows` rows of roughly `costPerRow` units (a unit
// is about one byte touched) and supplies the body that does rows [begin, end). Small
// work runs as one band on the calling thread; larger work is split into bands that
// the caller and a fixed pool of threads (made once, on first use) take in turn, and
// runBands returns when every band is done. The pool never waits for anything but
// work, and the caller works too, so nested or concurrent calls always progress.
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

// `alignment` (at least 1) is the multiple of rows that every band but the last holds.
void runBandsRaw(size_t rows, size_t costPerRow, size_t alignment, void *context, BandBody body);

template <typename F>
void runBands(size_t rows, size_t costPerRow, size_t alignment, F &&body) {
  using Body = std::remove_reference_t<F>;
  runBandsRaw(
      rows, costPerRow, alignment, const_cast<void *>(static_cast<const void *>(&body)),
      [](void *context, size_t begin, size_t end) { (*static_cast<Body *>(context))(begin, end); });
}
template <typename F>
void runBands(size_t rows, size_t costPerRow, F &&body) {
  runBands(rows, costPerRow, 1, std::forward<F>(body));
}

// How many threads (the caller included) bands may use: 0 restores the default, one
// per core. For benchmarks and tests; takes effect for later calls.
void setBandThreads(unsigned threads);
unsigned bandThreads();

}  // namespace kesu::images
