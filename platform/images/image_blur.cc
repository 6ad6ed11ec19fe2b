// Blur. Two separable forms share the band split and the edge rule (edge pixels
// repeat): integer running sums for the box and the linear shape, whose weights are a
// box and a box convolved with itself (image_blur_running.cc), and weighted taps for
// the rest (image_blur_taps.cc). The disc is a 2D mean (image_blur_disc.cc). Here:
// which form and which taps each shape and quality takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/images/image_blur_forms.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

using blurs::discBlur;
using blurs::Omitted;
using blurs::RunningKernel;
using blurs::Tap;
using blurs::tapBlur;

// The most weights a side: the linear shape's n = ceil(1.4 r + 1) stops here.
constexpr double kMaxTaps = 16384;
constexpr double kMaxRadius = (kMaxTaps - 1) / 1.4;

// The linear shape's taps at a quality: the centre, then ± int(k / quality) for k = 1
// to ceil(n × quality) - 1.
std::vector<int> linearOffsets(int n, double quality) {
  std::vector<int> offsets{0};
  const int kept = int(std::ceil(n * quality)) - 1;
  for (int k = 1; k <= kept; ++k) offsets.push_back(int(k / quality));
  return offsets;
}

// The first pass's whole result, for the weighted taps; the running sums need none.
uint8_t *between(BlurScratch &scratch, VuoImage image) {
  const size_t size = image->pixelsWide * image->pixelsHigh * 4;
  if (scratch.between.size() < size) scratch.between.resize(size);
  return scratch.between.data();
}

void linearBlur(VuoImage image, double r, double quality, VuoImage out, BlurScratch &scratch) {
  const double length = 1.4 * r + 1;
  const int n = int(std::ceil(length));
  const std::vector<int> offsets = linearOffsets(n, quality);
  const int spread256 = quality < 0.75 ? blurSpread256(n, quality) : 0;
  const double whole = std::round(length);
  if (std::fabs(length - whole) < 1e-6 && spread256 <= blurs::kMaxFastSpread256) {
    // Whole weights n - i: the full triangle less the taps that the quality skips.
    std::vector<Omitted> omitted;
    uint64_t divisor = uint64_t(n) * n;
    for (int i = 1, next = 1; i < n; ++i) {
      if (next < int(offsets.size()) && offsets[next] == i) {
        ++next;
        continue;
      }
      omitted.push_back({i, n - i});
      divisor -= 2 * uint64_t(n - i);
    }
    RunningKernel k{2, n, divisor, divisor * 255};
    k.omitted = omitted.data();
    k.omittedCount = int(omitted.size());
    k.lag = spread256 ? blurs::kLag : 0;
    k.spread256 = spread256;
    blurs::runningSumsBlur(image, k, out, scratch);
    return;
  }
  std::vector<Tap> taps;
  for (int offset : offsets) taps.push_back({offset, 1 - offset / length});
  tapBlur(image, std::move(taps), spread256, out, between(scratch, image));
}

}  // namespace

int blurSpread256(int n, double quality) {
  return int(std::lround(2.0 * n / (1 + std::ceil(n * quality)) * 256));
}

VuoImage blur(VuoImage image, BlurShape shape, double radius, double quality,
              BlurScratch &scratch) {
  if (!image) return nullptr;
  if (!(radius >= 0.0001)) return image;
  double r = std::min(radius * image->scaleFactor, kMaxRadius);
  // Quality 1 takes every tap, which is also what an unset (NaN) quality gets.
  quality = std::isnan(quality) ? 1 : std::clamp(quality, 0.0, 1.0);
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  VuoImage out = makeLike(image, width, height);
  if (!out) return nullptr;

  switch (shape) {
    case BlurShape::Box: {
      int m = static_cast<int>(std::floor(r));
      uint64_t divisor = 2 * uint64_t(m) + 1;
      blurs::runningSumsBlur(image, {1, m, divisor, divisor * 255}, out, scratch);
      break;
    }
    case BlurShape::Linear:
      linearBlur(image, r, quality, out, scratch);
      break;
    case BlurShape::Gaussian: {
      double sigma = r / 2;
      std::vector<Tap> taps;
      for (int i = 0; i <= int(std::ceil(3 * sigma)); ++i)
        taps.push_back({i, std::exp(-double(i * i) / (2 * sigma * sigma))});
      tapBlur(image, std::move(taps), 0, out, between(scratch, image));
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