// The blur's forms, one file each, and what the dispatcher in image_blur.cc hands them.
// Not for other files than the blur's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/images/VuoImage.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images::blurs {


// A tap that the quality leaves out of the triangle, at ±offset.
struct Omitted {
  int offset, weight;
};

struct RunningKernel {
  int order;
  int size;          // m for the box, n for the triangle
  uint64_t divisor;  // the sum of the weights
  uint64_t largest;  // the largest sum: divisor × 255
  const Omitted *omitted = nullptr;  // subtracted from every sum
  int omittedCount = 0;
  // Positions the shifted samples reach either side (0 or kLag), and the shift's range.
  int lag = 0;
  int spread256 = 0;
  // With a spread, every pixel's shift as the passes read it: along x strip by strip
  // (the x pass's strips of rows, each column by column), along y row by row; as
  // blurJitter's bytes, or coded for the AVX2 kernel. Set by runningSumsBlur, as is the
  // instruction set.
  const uint8_t *jitterAlongX = nullptr, *jitterAlongY = nullptr;
  const uint16_t *codesAlongX = nullptr, *codesAlongY = nullptr;
  Simd simd = Simd::Baseline;
  // How far outside a row the recurrence reads.
  int reach() const { return order == 1 ? size + 1 : size; }
  int weight(int i) const {
    if (order == 1) return std::abs(i) <= size ? 1 : 0;
    return std::max(0, size - std::abs(i));
  }
};

// A shift below 2 pixels either way falls between the whole positions -2 and 2 about the
// pixel, so the sums there are all that a shifted pixel reads.
constexpr int kLag = 2;
constexpr int kCandidates = 2 * kLag + 1;
constexpr int kMaxFastSpread256 = 4 * 256;

// Running sums (image_blur_running.cc): the box (order 1) or the triangle (order 2),
// less k's omitted taps and shifted by its spread, into `out`; the shifts are kept in
// `scratch` from one call to the next.
void runningSumsBlur(VuoImage image, RunningKernel k, VuoImage out, BlurScratch &scratch);

// The taps of one side and the centre: offsets from 0 up, each with its weight.
struct Tap {
  int offset;
  double weight;
};

// Weighted taps (image_blur_taps.cc), normalised here; `between` holds the first pass's
// whole result.
void tapBlur(VuoImage image, std::vector<Tap> taps, int spread256, VuoImage out,
             uint8_t *between);

// The disc (image_blur_disc.cc): the mean over the pixels within r of each pixel.
void discBlur(VuoImage image, double r, VuoImage out);

}  // namespace kesu::images::blurs
