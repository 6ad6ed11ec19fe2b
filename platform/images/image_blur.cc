// Blur. Two separable forms share the band split and the edge rule (edge pixels
// repeat): integer running sums for the box and the linear shape, whose weights are a
// box and a box convolved with itself, and weighted taps for the rest. Each pass
// rounds to 8 bits, first along x and then along y. The disc is a 2D mean.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

constexpr size_t kStripRows = 8;           // rows that the x pass filters together
constexpr size_t kLanes = kStripRows * 4;  // their channels, interleaved
constexpr size_t kBlockBytes = 2048;       // columns (in bytes) of one tile
// Rows of one tile at the least, so that starting the sums stays a small part.
constexpr size_t kMinChunkRows = 64;

// ---- Running sums -------------------------------------------------------------------
//
// Order 1 is the box of taps |i| <= m: y[x] = y[x-1] + in[x+m] - in[x-m-1].
// Order 2 is the triangle of weights n - |i| for |i| < n (a box of n taps convolved
// with itself): its second difference is in[x+n-1] - 2 in[x-1] + in[x-n-1].
// The accumulators wrap modulo their width; only the final sum, which always fits,
// must be exact, so 16-bit lanes serve every triangle up to n = 16.

struct RunningKernel {
  int order;
  int size;          // m for the box, n for the triangle
  uint64_t divisor;  // the sum of the weights
  uint64_t largest;  // the largest sum: divisor × 255
  // How far outside a row the recurrence reads.
  int reach() const { return order == 1 ? size + 1 : size; }
  int weight(int i) const {
    if (order == 1) return std::abs(i) <= size ? 1 : 0;
    return std::max(0, size - std::abs(i));
  }
};

// floor((v + divisor / 2) / divisor) as a multiply and a shift, exact for every sum
// the kernel can reach (found once per kernel; Granlund and Montgomery's bound).
template <typename Acc>
struct Divider {
  uint64_t divisor, half;
  // For 16-bit sums: the high half of a 16-bit product, then a shift.
  uint16_t half16 = 0, multiplier16 = 0;
  int shift = 0;
  explicit Divider(const RunningKernel &k) : divisor(k.divisor), half(k.divisor / 2) {
    if constexpr (sizeof(Acc) <= 2) {
      uint64_t most = k.largest + half;
      for (int s = 16; s < 32 && !fast(); ++s) {
        uint64_t m = ((uint64_t(1) << s) + divisor - 1) / divisor;
        uint64_t excess = m * divisor - (uint64_t(1) << s);
        if (m <= 0xffff && most <= 0xffff && most * excess < (uint64_t(1) << s))
          half16 = uint16_t(half), multiplier16 = uint16_t(m), shift = s - 16;
      }
    }
  }
  bool fast() const { return multiplier16 != 0; }
  uint8_t operator()(Acc v) const {
    if constexpr (sizeof(Acc) <= 2) {
      uint16_t t = uint16_t(v + half16), m = multiplier16;
      return uint8_t(uint16_t((uint32_t(t) * uint32_t(m)) >> 16) >> shift);
    } else {
      return uint8_t((uint64_t(v) + half) / divisor);
    }
  }
};

// out[l] = divide(sums[l]) for `count` lanes, on a private copy of the divider that no
// store can alias.
template <typename Acc>
[[gnu::always_inline]] inline void divideInto(const Divider<Acc> &divider,
                                              const Acc *__restrict sums, uint8_t *__restrict out,
                                              size_t count) {
  const Divider<Acc> divide = divider;
  for (size_t l = 0; l < count; ++l) out[l] = divide(sums[l]);
}

// Starts the sums at position 0 of `lanes` interleaved series; at(i) gives series
// element i (any i within reach) as a pointer to its lanes.
template <int Order, typename Acc, typename At>
[[gnu::always_inline]] inline void startSums(const RunningKernel &k, At at, Acc *y, Acc *e,
                                             size_t lanes) {
  for (size_t l = 0; l < lanes; ++l) y[l] = e[l] = 0;
  for (int i = -k.reach(); i < k.reach(); ++i) {
    const uint8_t *p = at(i);
    auto w = static_cast<Acc>(k.weight(i));
    Acc slope = Order == 2 ? static_cast<Acc>(i >= 0 && i < k.size    ? 1
                                              : i < 0 && i >= -k.size ? -1
                                                                      : 0)
                           : 0;
    for (size_t l = 0; l < lanes; ++l) {
      y[l] = static_cast<Acc>(y[l] + w * p[l]);
      e[l] = static_cast<Acc>(e[l] + slope * p[l]);
    }
  }
}

// Advances the sums from position x - 1 to x.
template <int Order, typename Acc, typename At>
[[gnu::always_inline]] inline void stepSums(const RunningKernel &k, At at, ptrdiff_t x,
                                            Acc *__restrict y, Acc *__restrict e, size_t lanes) {
  if constexpr (Order == 1) {
    const uint8_t *add = at(x + k.size), *drop = at(x - k.size - 1);
    for (size_t l = 0; l < lanes; ++l) y[l] = static_cast<Acc>(y[l] + add[l] - drop[l]);
  } else {
    const uint8_t *ahead = at(x + k.size - 1), *mid = at(x - 1), *behind = at(x - k.size - 1);
    for (size_t l = 0; l < lanes; ++l) {
      e[l] = static_cast<Acc>(e[l] + ahead[l] + behind[l] - 2 * mid[l]);
      y[l] = static_cast<Acc>(y[l] + e[l]);
    }
  }
}

// Four pixels (from column x) of each of the strip's rows into four interleaved
// columns of lanes, and back: 4 × 4 transposes of 32-bit pixels.
[[gnu::always_inline]] inline void transposeIn(const uint8_t *const *rows, size_t x,
                                               uint8_t *lanes) {
#ifdef __SSE2__
  for (size_t half = 0; half < kStripRows; half += 4) {
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half] + x * 4));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 1] + x * 4));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 2] + x * 4));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 3] + x * 4));
    __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    __m128i *o = reinterpret_cast<__m128i *>(lanes + half * 4);
    _mm_storeu_si128(o, _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(o + kLanes / 16, _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(o + 2 * kLanes / 16, _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(o + 3 * kLanes / 16, _mm_unpackhi_epi64(t1, t3));
  }
#else
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(lanes + c * kLanes + r * 4, rows[r] + (x + c) * 4, 4);
#endif
}

[[gnu::always_inline]] inline void transposeOut(const uint8_t *lanes, uint8_t *const *rows,
                                                size_t x) {
#ifdef __SSE2__
  for (size_t half = 0; half < kStripRows; half += 4) {
    const __m128i *in = reinterpret_cast<const __m128i *>(lanes + half * 4);
    __m128i c0 = _mm_loadu_si128(in), c1 = _mm_loadu_si128(in + kLanes / 16);
    __m128i c2 = _mm_loadu_si128(in + 2 * kLanes / 16), c3 = _mm_loadu_si128(in + 3 * kLanes / 16);
    __m128i t0 = _mm_unpacklo_epi32(c0, c1), t1 = _mm_unpackhi_epi32(c0, c1);
    __m128i t2 = _mm_unpacklo_epi32(c2, c3), t3 = _mm_unpackhi_epi32(c2, c3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half] + x * 4), _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 1] + x * 4),
                     _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 2] + x * 4),
                     _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 3] + x * 4),
                     _mm_unpackhi_epi64(t1, t3));
  }
#else
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(rows[r] + (x + c) * 4, lanes + c * kLanes + r * 4, 4);
#endif
}

// The x pass over one strip of kStripRows rows, columns [c0, c1) of a row `width`
// pixels wide, gathered into a padded, interleaved copy so that the lanes of all the
// rows advance together. outRows[r] receives columns c0 .. c1 - 1 from its byte 0.
// (The kernel and divider are copied into locals: the byte stores below could alias
// them, which would reload them on every pixel and keep the loops scalar.)
template <int Order, typename Acc>
[[gnu::always_inline]] inline void runningStripX(const RunningKernel &kernel,
                                                 const Divider<Acc> &divider,
                                                 const uint8_t *const *rows,
                                                 uint8_t *const *outRows, size_t width, size_t c0,
                                                 size_t c1) {
  const RunningKernel k = kernel;
  const Divider<Acc> divide = divider;
  const ptrdiff_t pad = k.reach();
  const size_t span = c1 - c0, padded = span + 2 * pad;
  uint8_t *gathered = threadScratch<uint8_t>(0, padded * kLanes);
  uint8_t *filtered = threadScratch<uint8_t>(1, span * kLanes);
  for (size_t i = 0; i < padded;) {
    ptrdiff_t x = ptrdiff_t(c0 + i) - pad;
    if (x >= 0 && x + 4 <= ptrdiff_t(width) && i + 4 <= padded) {
      transposeIn(rows, size_t(x), gathered + i * kLanes);
      i += 4;
      continue;
    }
    x = std::clamp<ptrdiff_t>(x, 0, ptrdiff_t(width) - 1);
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(gathered + i * kLanes + r * 4, rows[r] + x * 4, 4);
    ++i;
  }
  auto at = [&](ptrdiff_t x) { return gathered + (x + pad) * kLanes; };
  alignas(64) Acc y[kLanes], e[kLanes];
  startSums<Order, Acc>(k, at, y, e, kLanes);
  for (size_t x = 0; x < span; ++x) {
    if (x) stepSums<Order, Acc>(k, at, x, y, e, kLanes);
    divideInto<Acc>(divide, y, filtered + x * kLanes, kLanes);
  }
  size_t x = 0;
  for (; x + 4 <= span; x += 4) transposeOut(filtered + x * kLanes, outRows, x);
  for (size_t r = 0; r < kStripRows; ++r)
    for (size_t xr = x; xr < span; ++xr)
      memcpy(outRows[r] + xr * 4, filtered + xr * kLanes + r * 4, 4);
}

// One tile of the blur: output rows [first, last) of the columns [c0, c1). The x pass
// fills a ring of rows just ahead of the y pass, so the x-filtered rows never leave
// the cache; the tile reads its input and writes its output once.
template <int Order, typename Acc>
[[gnu::always_inline]] inline void runningTile(const RunningKernel &kernel,
                                               const Divider<Acc> &divider, VuoImage in,
                                               VuoImage out, size_t c0, size_t c1, size_t first,
                                               size_t last) {
  const RunningKernel k = kernel;
  const auto height = ptrdiff_t(in->pixelsHigh);
  const size_t bytes = (c1 - c0) * 4;
  // The y pass reads x rows from `row - reach - 1` to `row + reach - 1`, and the x pass
  // runs up to a strip ahead of that. A ring that can hold every row of the image (and
  // a strip past it) never wraps, which bounds it for kernels taller than the image.
  const ptrdiff_t ringRows =
      std::min(2 * k.reach() + 2 * ptrdiff_t(kStripRows), height + ptrdiff_t(kStripRows));
  uint8_t *ring = threadScratch<uint8_t>(2, size_t(ringRows) * bytes);
  auto ringRow = [&](ptrdiff_t t) { return ring + size_t(t % ringRows) * bytes; };
  auto at = [&](ptrdiff_t t) { return ringRow(std::clamp<ptrdiff_t>(t, 0, height - 1)); };

  // Filters the strips of x rows up to row `wanted` (or the last row) into the ring.
  ptrdiff_t produced = std::max<ptrdiff_t>(0, ptrdiff_t(first) - k.reach());
  const uint8_t *rows[kStripRows];
  uint8_t *outRows[kStripRows];
  const size_t prefetchFrom = size_t(std::max<ptrdiff_t>(0, ptrdiff_t(c0) - k.reach())) * 4;
  const size_t prefetchTo = std::min(in->pixelsWide, c1 + size_t(k.reach())) * 4;
  auto produceThrough = [&](ptrdiff_t wanted) __attribute__((always_inline)) {
    wanted = std::min(wanted, height - 1);
    for (; produced <= wanted; produced += kStripRows) {
      for (size_t r = 0; r < kStripRows; ++r) {
        ptrdiff_t t = produced + ptrdiff_t(r);
        rows[r] = rowOf(in, size_t(std::min(t, height - 1)));
        // Rows past the bottom edge are filtered too, into ring rows nobody reads.
        outRows[r] = ringRow(t);
      }
      runningStripX<Order, Acc>(kernel, divider, rows, outRows, in->pixelsWide, c0, c1);
      // The next strip's rows lie a stride apart, which the hardware prefetcher does
      // not follow across pages: ask for them while this strip's sums run.
      for (size_t r = 0; r < kStripRows; ++r) {
        const uint8_t *next =
            rowOf(in, size_t(std::min(produced + ptrdiff_t(kStripRows + r), height - 1)));
        for (size_t b = prefetchFrom; b < prefetchTo; b += 64) __builtin_prefetch(next + b);
      }
    }
  };

  alignas(64) Acc y[kBlockBytes], e[kBlockBytes];
  produceThrough(ptrdiff_t(first) + k.reach());
  startSums<Order, Acc>(
      k, [&](ptrdiff_t i) { return at(ptrdiff_t(first) + i); }, y, e, bytes);
  for (size_t row = first; row < last; ++row) {
    produceThrough(ptrdiff_t(row) + k.reach());
    if (row > first) stepSums<Order, Acc>(k, at, row, y, e, bytes);
    uint8_t *o = rowOf(out, row) + c0 * 4;
    divideInto<Acc>(divider, y, o, bytes);
  }
}

// The hot 16-bit instances are compiled for AVX2 as well and picked at run time by
// the processor (not through ifunc resolvers, which run before sanitizers start).
#define KESU_RUNNING_TILE(NAME, TARGET, ORDER)                                                    \
  TARGET void NAME(const RunningKernel &k, const Divider<uint16_t> &d, VuoImage in, VuoImage out, \
                   size_t c0, size_t c1, size_t first, size_t last) {                             \
    runningTile<ORDER, uint16_t>(k, d, in, out, c0, c1, first, last);                             \
  }
#define KESU_AVX2 __attribute__((target("avx2")))
KESU_RUNNING_TILE(runningTile1, , 1)
KESU_RUNNING_TILE(runningTile2, , 2)
KESU_RUNNING_TILE(runningTile1Avx2, KESU_AVX2, 1)
KESU_RUNNING_TILE(runningTile2Avx2, KESU_AVX2, 2)
#undef KESU_AVX2
#undef KESU_RUNNING_TILE

template <int Order, typename Acc>
void runTile(const RunningKernel &k, const Divider<Acc> &d, VuoImage in, VuoImage out, size_t c0,
             size_t c1, size_t first, size_t last) {
  if constexpr (std::is_same_v<Acc, uint16_t>) {
    auto *tile = hasAvx2() ? (Order == 1 ? runningTile1Avx2 : runningTile2Avx2)
                           : (Order == 1 ? runningTile1 : runningTile2);
    tile(k, d, in, out, c0, c1, first, last);
  } else {
    runningTile<Order, Acc>(k, d, in, out, c0, c1, first, last);
  }
}

// Tiles of kBlockBytes columns, each cut into chunks of rows when there are too few
// blocks to keep every core busy. Each tile starts its sums afresh, exactly, so the
// split never shows in the result.
template <int Order, typename Acc>
void runningBlur(VuoImage image, const RunningKernel &k, VuoImage out) {
  Divider<Acc> divide(k);
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  constexpr size_t kBlockPixels = kBlockBytes / 4;
  size_t blocks = (width + kBlockPixels - 1) / kBlockPixels;
  size_t wanted = (2 * bandThreads() + blocks - 1) / blocks;
  size_t most = std::max<size_t>(1, height / std::max<size_t>(kMinChunkRows, 4 * k.reach()));
  size_t chunks = std::clamp<size_t>(wanted, 1, most);
  size_t chunkRows = (height + chunks - 1) / chunks;
  runBands(blocks * chunks, chunkRows * kBlockBytes * 3, [&](size_t begin, size_t end) {
    for (size_t u = begin; u < end; ++u) {
      size_t c0 = (u % blocks) * kBlockPixels, first = (u / blocks) * chunkRows;
      runTile<Order, Acc>(k, divide, image, out, c0, std::min(width, c0 + kBlockPixels), first,
                          std::min(height, first + chunkRows));
    }
  });
}

template <int Order>
void runningBlurAnyWidth(VuoImage image, const RunningKernel &k, VuoImage out) {
  if (k.largest <= std::numeric_limits<uint16_t>::max() && Divider<uint16_t>(k).fast())
    runningBlur<Order, uint16_t>(image, k, out);
  else if (k.largest <= std::numeric_limits<uint32_t>::max())
    runningBlur<Order, uint32_t>(image, k, out);
  else
    runningBlur<Order, uint64_t>(image, k, out);
}

// ---- Weighted taps --------------------------------------------------------------------

// One pass of normalised weights w[|i|], i from -(count-1) to count-1, along x
// (`alongX`) or y, from `in` (rows `inStride` apart) into `out`.
void tapPass(const uint8_t *in, size_t inStride, uint8_t *outBase, size_t outStride, size_t width,
             size_t height, const std::vector<float> &w, bool alongX) {
  auto taps = static_cast<ptrdiff_t>(w.size());
  forEachRow(height, width * 4 * (alongX ? 1 : taps), [&](size_t y) {
    uint8_t *o = outBase + y * outStride;
    for (size_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (ptrdiff_t i = 1 - taps; i < taps; ++i) {
        ptrdiff_t sx = alongX ? std::clamp<ptrdiff_t>(x + i, 0, width - 1) : x;
        ptrdiff_t sy = alongX ? y : std::clamp<ptrdiff_t>(y + i, 0, height - 1);
        const uint8_t *p = in + sy * inStride + sx * 4;
        for (int c = 0; c < 4; ++c) sum[c] += w[std::abs(i)] * p[c];
      }
      for (int c = 0; c < 4; ++c) o[x * 4 + c] = static_cast<uint8_t>(sum[c] + 0.5f);
    }
  });
}

void tapBlur(VuoImage image, std::vector<float> w, VuoImage out, uint8_t *between) {
  float total = w[0];
  for (size_t i = 1; i < w.size(); ++i) total += 2 * w[i];
  for (float &v : w) v /= total;
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  tapPass(image->pixels, image->bytesPerRow, between, width * 4, width, height, w, true);
  tapPass(between, width * 4, out->pixels, out->bytesPerRow, width, height, w, false);
}

// ---- Disc ------------------------------------------------------------------------------

// The mean over the pixels within r of each pixel, each row of the disc a run of
// columns summed from the row's prefix sums.
void discBlur(VuoImage image, double r, VuoImage out) {
  auto radius = static_cast<ptrdiff_t>(std::floor(r));
  auto width = static_cast<ptrdiff_t>(image->pixelsWide);
  auto height = static_cast<ptrdiff_t>(image->pixelsHigh);
  std::vector<ptrdiff_t> halfWidth(radius + 1);
  size_t count = 0;
  for (ptrdiff_t j = 0; j <= radius; ++j) {
    halfWidth[j] = static_cast<ptrdiff_t>(std::floor(std::sqrt(r * r - double(j * j))));
    count += (2 * halfWidth[j] + 1) * (j ? 2 : 1);
  }
  forEachRow(height, width * 4 * (2 * radius + 1), [&](size_t y) {
    uint64_t *prefix = threadScratch<uint64_t>(0, (width + 2 * radius + 1) * 4);
    uint64_t *sum = threadScratch<uint64_t>(1, width * 4);
    std::fill(sum, sum + width * 4, 0);
    for (ptrdiff_t j = -radius; j <= radius; ++j) {
      const uint8_t *row = rowOf(image, std::clamp<ptrdiff_t>(ptrdiff_t(y) + j, 0, height - 1));
      // prefix[i] sums padded columns below i - radius (edges repeated).
      for (int c = 0; c < 4; ++c) prefix[c] = 0;
      for (ptrdiff_t i = 0; i < width + 2 * radius; ++i) {
        const uint8_t *p = row + std::clamp<ptrdiff_t>(i - radius, 0, width - 1) * 4;
        for (int c = 0; c < 4; ++c) prefix[(i + 1) * 4 + c] = prefix[i * 4 + c] + p[c];
      }
      ptrdiff_t hw = halfWidth[std::abs(j)];
      for (ptrdiff_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
          sum[x * 4 + c] +=
              prefix[(x + radius + hw + 1) * 4 + c] - prefix[(x + radius - hw) * 4 + c];
    }
    uint8_t *o = rowOf(out, y);
    for (ptrdiff_t i = 0; i < width * 4; ++i)
      o[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
  });
}

// The most weights a side: the linear shape's n = ceil(1.4 r + 1) stops here.
constexpr double kMaxTaps = 16384;
constexpr double kMaxRadius = (kMaxTaps - 1) / 1.4;

}  // namespace

VuoImage blur(VuoImage image, BlurShape shape, double radius, BlurScratch &scratch) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;
  double r = std::min(radius * image->scaleFactor, kMaxRadius);
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  VuoImage out = makeLike(image, width, height);
  if (!out) return nullptr;
  // The weighted taps keep the first pass's whole result; the running sums need none.
  auto between = [&] {
    if (scratch.between.size() < width * height * 4) scratch.between.resize(width * height * 4);
    return scratch.between.data();
  };

  switch (shape) {
    case BlurShape::Box: {
      int m = static_cast<int>(std::floor(r));
      uint64_t divisor = 2 * uint64_t(m) + 1;
      runningBlurAnyWidth<1>(image, {1, m, divisor, divisor * 255}, out);
      break;
    }
    case BlurShape::Linear: {
      double length = 1.4 * r + 1;
      double whole = std::round(length);
      if (std::fabs(length - whole) < 1e-6) {
        auto n = static_cast<int>(whole);
        uint64_t divisor = uint64_t(n) * n;
        runningBlurAnyWidth<2>(image, {2, n, divisor, divisor * 255}, out);
      } else {
        std::vector<float> w(static_cast<size_t>(std::ceil(length)));
        for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(1 - i / length);
        tapBlur(image, std::move(w), out, between());
      }
      break;
    }
    case BlurShape::Gaussian: {
      double sigma = r / 2;
      std::vector<float> w(static_cast<size_t>(std::ceil(3 * sigma)) + 1);
      for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<float>(std::exp(-double(i * i) / (2 * sigma * sigma)));
      tapBlur(image, std::move(w), out, between());
      break;
    }
    case BlurShape::Disc:
      discBlur(image, r, out);
      break;
    default:
      fprintf(stderr, "blur: unknown shape %d\n", static_cast<int>(shape));
      VuoImage_retain(out);
      VuoImage_release(out);
      return nullptr;
  }
  return out;
}

}  // namespace kesu::images
