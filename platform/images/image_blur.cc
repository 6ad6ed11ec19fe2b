// Blur. Two separable forms share the band split and the edge rule (edge pixels
// repeat): integer running sums for the box and the linear shape, whose weights are a
// box and a box convolved with itself, and weighted taps for the rest. Each pass
// rounds to 8 bits, first along x and then along y. The disc is a 2D mean.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

constexpr size_t kStripRows = 8;               // rows that the x pass filters together
constexpr size_t kLanes = kStripRows * 4;      // their channels, interleaved
constexpr size_t kBlockBytes = 256;            // columns (in bytes) of one y-pass band

// ---- Running sums -------------------------------------------------------------------
//
// Order 1 is the box of taps |i| <= m: y[x] = y[x-1] + in[x+m] - in[x-m-1].
// Order 2 is the triangle of weights n - |i| for |i| < n (a box of n taps convolved
// with itself): its second difference is in[x+n-1] - 2 in[x-1] + in[x-n-1].
// The accumulators wrap modulo their width; only the final sum, which always fits,
// must be exact, so 16-bit lanes serve every triangle up to n = 16.

struct RunningKernel {
  int order;
  int size;        // m for the box, n for the triangle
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
  using Wide = std::conditional_t<sizeof(Acc) <= 2, uint32_t, uint64_t>;
  Wide half, multiplier = 0;
  int shift = 0;
  uint64_t divisor;
  explicit Divider(const RunningKernel &k) : half(k.divisor / 2), divisor(k.divisor) {
    if constexpr (sizeof(Acc) <= 2) {
      uint64_t most = k.largest + half;
      for (int s = 16; s < 32 && !multiplier; ++s) {
        uint64_t m = ((uint64_t(1) << s) + divisor - 1) / divisor;
        uint64_t excess = m * divisor - (uint64_t(1) << s);
        if (m <= 0xffff && most * excess < (uint64_t(1) << s)) multiplier = Wide(m), shift = s;
      }
    }
  }
  bool fast() const { return multiplier != 0; }
  uint8_t operator()(Acc v) const {
    if constexpr (sizeof(Acc) <= 2)
      return uint8_t(((Wide(v) + half) * multiplier) >> shift);
    else
      return uint8_t((uint64_t(v) + half) / divisor);
  }
};

// Starts the sums at position 0 of `lanes` interleaved series; at(i) gives series
// element i (any i within reach) as a pointer to its lanes.
template <int Order, typename Acc, size_t Lanes, typename At>
inline void startSums(const RunningKernel &k, At at, Acc *y, Acc *e, size_t lanes) {
  for (size_t l = 0; l < lanes; ++l) y[l] = e[l] = 0;
  for (int i = -k.reach(); i < k.reach(); ++i) {
    const uint8_t *p = at(i);
    auto w = static_cast<Acc>(k.weight(i));
    Acc slope = Order == 2 ? static_cast<Acc>(i >= 0 && i < k.size ? 1 : i < 0 && i >= -k.size ? -1 : 0) : 0;
    for (size_t l = 0; l < lanes; ++l) {
      y[l] = static_cast<Acc>(y[l] + w * p[l]);
      e[l] = static_cast<Acc>(e[l] + slope * p[l]);
    }
  }
}

// Advances the sums from position x - 1 to x.
template <int Order, typename Acc, typename At>
inline void stepSums(const RunningKernel &k, At at, ptrdiff_t x, Acc *__restrict y,
                     Acc *__restrict e, size_t lanes) {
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

// The x pass over one strip of up to kStripRows rows, gathered into a padded,
// interleaved copy so that the lanes of all the rows advance together.
template <int Order, typename Acc>
inline void runningStripX(const RunningKernel &k, const Divider<Acc> &divide, const uint8_t *const *rows,
                          uint8_t *const *outRows, size_t width) {
  const size_t pad = k.reach();
  uint8_t *gathered = threadScratch<uint8_t>(0, (width + 2 * pad) * kLanes);
  uint8_t *filtered = threadScratch<uint8_t>(1, width * kLanes);
  for (size_t i = 0; i < width + 2 * pad; ++i) {
    size_t x = std::min(width - 1, i < pad ? 0 : i - pad);
    for (size_t r = 0; r < kStripRows; ++r) memcpy(gathered + i * kLanes + r * 4, rows[r] + x * 4, 4);
  }
  auto at = [&](ptrdiff_t x) { return gathered + (x + ptrdiff_t(pad)) * kLanes; };
  alignas(64) Acc y[kLanes], e[kLanes];
  startSums<Order, Acc, kLanes>(k, at, y, e, kLanes);
  for (size_t x = 0; x < width; ++x) {
    if (x) stepSums<Order, Acc>(k, at, x, y, e, kLanes);
    for (size_t l = 0; l < kLanes; ++l) filtered[x * kLanes + l] = divide(y[l]);
  }
  for (size_t r = 0; r < kStripRows; ++r)
    if (outRows[r])
      for (size_t x = 0; x < width; ++x) memcpy(outRows[r] + x * 4, filtered + x * kLanes + r * 4, 4);
}

// The y pass over one block of columns (`bytes` of each row, from byte `offset`).
template <int Order, typename Acc>
inline void runningBlockY(const RunningKernel &k, const Divider<Acc> &divide, const uint8_t *in,
                          size_t inStride, VuoImage out, size_t height, size_t offset, size_t bytes) {
  auto at = [&](ptrdiff_t y) {
    return in + size_t(std::clamp<ptrdiff_t>(y, 0, ptrdiff_t(height) - 1)) * inStride + offset;
  };
  alignas(64) Acc y[kBlockBytes], e[kBlockBytes];
  startSums<Order, Acc, kBlockBytes>(k, at, y, e, bytes);
  for (size_t row = 0; row < height; ++row) {
    if (row) stepSums<Order, Acc>(k, at, row, y, e, bytes);
    uint8_t *o = rowOf(out, row) + offset;
    for (size_t l = 0; l < bytes; ++l) o[l] = divide(y[l]);
  }
}

// The hot instances, compiled for AVX2 as well, picked when the processor has it.
#define KESU_RUNNING_INSTANCES(ORDER)                                                          \
  __attribute__((target_clones("avx2", "default"))) void runningStripX##ORDER(                \
      const RunningKernel &k, const Divider<uint16_t> &d, const uint8_t *const *rows,         \
      uint8_t *const *outRows, size_t width) {                                                 \
    runningStripX<ORDER, uint16_t>(k, d, rows, outRows, width);                                \
  }                                                                                            \
  __attribute__((target_clones("avx2", "default"))) void runningBlockY##ORDER(                \
      const RunningKernel &k, const Divider<uint16_t> &d, const uint8_t *in, size_t inStride, \
      VuoImage out, size_t height, size_t offset, size_t bytes) {                              \
    runningBlockY<ORDER, uint16_t>(k, d, in, inStride, out, height, offset, bytes);            \
  }
KESU_RUNNING_INSTANCES(1)
KESU_RUNNING_INSTANCES(2)
#undef KESU_RUNNING_INSTANCES

template <int Order, typename Acc>
struct RunningPasses {
  static void stripX(const RunningKernel &k, const Divider<Acc> &d, const uint8_t *const *rows,
                     uint8_t *const *outRows, size_t width) {
    if constexpr (std::is_same_v<Acc, uint16_t>) {
      if constexpr (Order == 1) runningStripX1(k, d, rows, outRows, width);
      else runningStripX2(k, d, rows, outRows, width);
    } else {
      runningStripX<Order, Acc>(k, d, rows, outRows, width);
    }
  }
  static void blockY(const RunningKernel &k, const Divider<Acc> &d, const uint8_t *in,
                     size_t inStride, VuoImage out, size_t height, size_t offset, size_t bytes) {
    if constexpr (std::is_same_v<Acc, uint16_t>) {
      if constexpr (Order == 1) runningBlockY1(k, d, in, inStride, out, height, offset, bytes);
      else runningBlockY2(k, d, in, inStride, out, height, offset, bytes);
    } else {
      runningBlockY<Order, Acc>(k, d, in, inStride, out, height, offset, bytes);
    }
  }
};

template <int Order, typename Acc>
void runningBlur(VuoImage image, const RunningKernel &k, VuoImage out, uint8_t *between) {
  using Passes = RunningPasses<Order, Acc>;
  Divider<Acc> divide(k);
  size_t width = image->pixelsWide, height = image->pixelsHigh, stride = width * 4;
  size_t strips = (height + kStripRows - 1) / kStripRows;
  runBands(strips, stride * kStripRows * 3, [&](size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) {
      const uint8_t *rows[kStripRows];
      uint8_t *outRows[kStripRows];
      for (size_t r = 0; r < kStripRows; ++r) {
        size_t y = s * kStripRows + r;
        rows[r] = rowOf(image, std::min(y, height - 1));
        outRows[r] = y < height ? between + y * stride : nullptr;
      }
      Passes::stripX(k, divide, rows, outRows, width);
    }
  });
  size_t blocks = (stride + kBlockBytes - 1) / kBlockBytes;
  runBands(blocks, height * kBlockBytes * 4, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b) {
      size_t offset = b * kBlockBytes;
      Passes::blockY(k, divide, between, stride, out, height, offset,
                     std::min(kBlockBytes, stride - offset));
    }
  });
}

template <int Order>
void runningBlurAnyWidth(VuoImage image, const RunningKernel &k, VuoImage out, uint8_t *between) {
  if (k.largest <= std::numeric_limits<uint16_t>::max() && Divider<uint16_t>(k).fast())
    runningBlur<Order, uint16_t>(image, k, out, between);
  else if (k.largest <= std::numeric_limits<uint32_t>::max())
    runningBlur<Order, uint32_t>(image, k, out, between);
  else
    runningBlur<Order, uint64_t>(image, k, out, between);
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
          sum[x * 4 + c] += prefix[(x + radius + hw + 1) * 4 + c] - prefix[(x + radius - hw) * 4 + c];
    }
    uint8_t *o = rowOf(out, y);
    for (ptrdiff_t i = 0; i < width * 4; ++i) o[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
  });
}

constexpr double kMaxTaps = 16384;

}  // namespace

VuoImage blur(VuoImage image, BlurShape shape, double radius, BlurScratch &scratch) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;
  double r = std::min(radius * image->scaleFactor, kMaxTaps);
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  VuoImage out = makeLike(image, width, height);
  if (!out) return nullptr;
  if (scratch.between.size() < width * height * 4) scratch.between.resize(width * height * 4);
  uint8_t *between = scratch.between.data();

  switch (shape) {
    case BlurShape::Box: {
      int m = static_cast<int>(std::floor(r));
      uint64_t divisor = 2 * uint64_t(m) + 1;
      runningBlurAnyWidth<1>(image, {1, m, divisor, divisor * 255}, out, between);
      break;
    }
    case BlurShape::Linear: {
      double length = 1.4 * r + 1;
      double whole = std::round(length);
      if (std::fabs(length - whole) < 1e-6) {
        auto n = static_cast<int>(whole);
        uint64_t divisor = uint64_t(n) * n;
        runningBlurAnyWidth<2>(image, {2, n, divisor, divisor * 255}, out, between);
      } else {
        std::vector<float> w(static_cast<size_t>(std::ceil(length)));
        for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(1 - i / length);
        tapBlur(image, std::move(w), out, between);
      }
      break;
    }
    case BlurShape::Gaussian: {
      double sigma = r / 2;
      std::vector<float> w(static_cast<size_t>(std::ceil(3 * sigma)) + 1);
      for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(std::exp(-double(i * i) / (2 * sigma * sigma)));
      tapBlur(image, std::move(w), out, between);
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
