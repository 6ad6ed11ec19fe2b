// Resampling: resize, crop and mipmaps.
#include <atomic>
#include <cstdio>

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

// One output position along an axis for bilinear sampling: the two input pixels and
// the weight of the second.
struct LinearTap {
  uint32_t i0, i1;
  float f;
};

void linearTaps(size_t outCount, size_t inCount, double start, double size, LinearTap *taps) {
  for (size_t o = 0; o < outCount; ++o) {
    double p = (start + (o + 0.5) / outCount * size) * inCount - 0.5;
    double base = std::floor(p);
    auto clampIndex = [&](double i) {
      return static_cast<uint32_t>(std::clamp(i, 0.0, double(inCount - 1)));
    };
    taps[o] = {clampIndex(base), clampIndex(base + 1), static_cast<float>(p - base)};
  }
}

void resampleBilinear(VuoImage in, TextureRect rect, VuoImage out) {
  size_t w = out->pixelsWide, h = out->pixelsHigh;
  auto *columns = threadScratch<LinearTap>(0, w);
  auto *rows = threadScratch<LinearTap>(1, h);
  linearTaps(w, in->pixelsWide, rect.u0, rect.su, columns);
  linearTaps(h, in->pixelsHigh, rect.v0, rect.sv, rows);
  forEachRow(h, w * 16, Bound::Memory, [&](size_t y) {
    const uint8_t *r0 = rowOf(in, rows[y].i0), *r1 = rowOf(in, rows[y].i1);
    const Channels fy = Channels{} + rows[y].f;
    uint8_t *o = rowOf(out, y);
    for (size_t x = 0; x < w; ++x) {
      const LinearTap &t = columns[x];
      const Channels fx = Channels{} + t.f;
      const Channels b0 = channelsAt(r0 + t.i0 * 4), b1 = channelsAt(r0 + t.i1 * 4);
      const Channels t0 = channelsAt(r1 + t.i0 * 4), t1 = channelsAt(r1 + t.i1 * 4);
      const Channels bottom = b0 + fx * (b1 - b0);
      const Channels top = t0 + fx * (t1 - t0);
      storeChannels(o + x * 4, bottom + fy * (top - bottom) + 0.5f);
    }
  });
}

// The input pixels behind one output position along an axis, with how much of each
// the output pixel covers: weights[first .. first + count).
struct AreaSpan {
  uint32_t first, count;
  uint32_t weightIndex;
  float total;
};

// Fills `spans` and returns the weights, which live in the calling thread's scratch.
const float *areaSpans(size_t outCount, size_t inCount, double start, double size, AreaSpan *spans,
                       int slot) {
  double step = size / outCount * inCount;
  size_t most = static_cast<size_t>(std::ceil(step)) + 2;
  float *weights = threadScratch<float>(slot, outCount * most);
  for (size_t o = 0; o < outCount; ++o) {
    double lo = (start * inCount) + o * step, hi = lo + step;
    lo = std::clamp(lo, 0.0, double(inCount));
    hi = std::clamp(hi, lo, double(inCount));
    auto first = static_cast<uint32_t>(std::min(std::floor(lo), double(inCount - 1)));
    AreaSpan &s = spans[o];
    s = {first, 0, static_cast<uint32_t>(o * most), 0};
    for (size_t i = first; i < inCount && (i < hi || s.count == 0) && s.count < most; ++i) {
      float covered = static_cast<float>(std::min(hi, i + 1.0) - std::max(lo, double(i)));
      // A span narrower than a pixel still reads the pixel it lies in.
      if (hi <= lo) covered = 1;
      weights[s.weightIndex + s.count++] = covered;
      s.total += covered;
    }
  }
  return weights;
}

// Rows wholly behind an output row (weight 1, all but the edge rows) are summed in
// integers, which vectorises, 16 bits wide for up to 257 rows at a time; only the
// partly covered edge rows are weighted in float.
constexpr uint32_t kRowsIn16Bits = 257;  // 257 × 255 = 65535
void sumRows(const uint8_t *__restrict in, size_t count, uint16_t *__restrict sums) {
  for (size_t i = 0; i < count; ++i) sums[i] = uint16_t(sums[i] + in[i]);
}
void flushSums(uint16_t *__restrict sums, size_t count, uint32_t *__restrict whole) {
  for (size_t i = 0; i < count; ++i) whole[i] += sums[i], sums[i] = 0;
}
void sumRowsWeighted(const uint8_t *__restrict in, size_t count, float weight,
                     float *__restrict part) {
  for (size_t i = 0; i < count; ++i) part[i] += weight * in[i];
}

void resampleArea(VuoImage in, TextureRect rect, VuoImage out) {
  size_t w = out->pixelsWide, h = out->pixelsHigh;
  auto *columns = threadScratch<AreaSpan>(0, w);
  auto *rows = threadScratch<AreaSpan>(1, h);
  const float *wx = areaSpans(w, in->pixelsWide, rect.u0, rect.su, columns, 2);
  const float *wy = areaSpans(h, in->pixelsHigh, rect.v0, rect.sv, rows, 3);
  // A shrink to a few rows still keeps the threads that memory bandwidth can use busy:
  // each output row is cut into groups of columns. Every output pixel is summed the
  // same way whatever the grouping.
  size_t threads = std::min(bandThreads(), kMemoryThreads);
  size_t groups = std::clamp<size_t>((2 * threads + h - 1) / h, 1, w);
  size_t groupWidth = (w + groups - 1) / groups;
  size_t spanBytes = (columns[w - 1].first + columns[w - 1].count - columns[0].first) * 4;
  runBands(h * groups, rows[0].count * spanBytes / groups, 1, Bound::Memory,
           [&](size_t begin, size_t end) {
    for (size_t unit = begin; unit < end; ++unit) {
      size_t y = unit / groups, c0 = (unit % groups) * groupWidth;
      size_t c1 = std::min(w, c0 + groupWidth);
      if (c0 >= c1) continue;
      size_t x0 = columns[c0].first;
      size_t count = (columns[c1 - 1].first + columns[c1 - 1].count - x0) * 4;
      uint32_t *whole = threadScratch<uint32_t>(0, count);
      uint16_t *sums = threadScratch<uint16_t>(0, count);
      float *part = threadScratch<float>(0, count);
      std::fill(whole, whole + count, 0u);
      std::fill(sums, sums + count, uint16_t(0));
      std::fill(part, part + count, 0.0f);
      const AreaSpan &ry = rows[y];
      uint32_t pending = 0;
      for (uint32_t k = 0; k < ry.count; ++k) {
        const uint8_t *row = rowOf(in, ry.first + k) + x0 * 4;
        float weight = wy[ry.weightIndex + k];
        if (weight != 1.0f) {
          sumRowsWeighted(row, count, weight, part);
          continue;
        }
        if (pending == kRowsIn16Bits) flushSums(sums, count, whole), pending = 0;
        sumRows(row, count, sums);
        ++pending;
      }
      flushSums(sums, count, whole);
      uint8_t *o = rowOf(out, y);
      for (size_t x = c0; x < c1; ++x) {
        const AreaSpan &cx = columns[x];
        float total[4] = {0, 0, 0, 0};
        for (uint32_t k = 0; k < cx.count; ++k) {
          size_t i = (cx.first + k - x0) * 4;
          float weight = wx[cx.weightIndex + k];
          for (int c = 0; c < 4; ++c) total[c] += weight * (float(whole[i + c]) + part[i + c]);
        }
        float area = cx.total * ry.total;
        for (int c = 0; c < 4; ++c) o[x * 4 + c] = static_cast<uint8_t>(total[c] / area + 0.5f);
      }
    }
  });
}

}  // namespace

namespace {
Simd processorSimd() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    return Simd::Avx512;
  return __builtin_cpu_supports("avx2") ? Simd::Avx2 : Simd::Baseline;
}
std::atomic<Simd> &simdInUse() {
  static std::atomic<Simd> inUse{processorSimd()};
  return inUse;
}
}  // namespace

Simd simd() { return simdInUse().load(std::memory_order_relaxed); }

void limitSimd(Simd most) { simdInUse().store(std::min(most, processorSimd())); }

VuoImage makeLike(VuoImage like, size_t width, size_t height) {
  VuoImage image = VuoImage_makeUninitialised(width, height);
  if (!image) return nullptr;
  image->scaleFactor = like->scaleFactor;
  image->target = like->target;
  image->colorDepth = like->colorDepth;
  return image;
}

VuoImage resample(VuoImage image, TextureRect rect, size_t width, size_t height, Filter filter) {
  VuoImage out = makeLike(image, width, height);
  if (!out) return nullptr;
  if (filter == Filter::AreaMean)
    resampleArea(image, rect, out);
  else
    resampleBilinear(image, rect, out);
  return out;
}

VuoImage withMipmaps(VuoImage image) {
  VuoImage out = kesu_images_makeSharingPixels(image);
  if (out) out->hasMipmaps = true;
  return out;
}

namespace {

// With mipmaps a shrink averages the area behind each output pixel, as trilinear
// filtering approximates; growing (on either axis) samples the base level.
Filter filterFor(VuoImage image, double rectPixelsWide, double rectPixelsHigh, size_t width,
                 size_t height) {
  bool shrinks = width <= rectPixelsWide && height <= rectPixelsHigh;
  return image->hasMipmaps && shrinks ? Filter::AreaMean : Filter::Bilinear;
}

}  // namespace

VuoImage resizeStretch(VuoImage image, long long width, long long height) {
  if (!image || width < 1 || height < 1) return nullptr;
  if (image->target != VuoImageTarget_Ordinary && image->target != VuoImageTarget_Rectangle) {
    fprintf(stderr, "resize: the image has an unknown texture target\n");
    return nullptr;
  }
  if (image->pixelsWide == static_cast<unsigned long long>(width) &&
      image->pixelsHigh == static_cast<unsigned long long>(height))
    return image;
  Filter filter = filterFor(image, image->pixelsWide, image->pixelsHigh, width, height);
  return resample(image, {0, 0, 1, 1}, width, height, filter);
}

VuoImage crop(VuoImage image, float centerX, float centerY, float width, float height) {
  if (!image) return nullptr;
  // A NaN would otherwise fall through the edge comparisons as the whole image.
  if (std::isnan(centerX) || std::isnan(centerY) || std::isnan(width) || std::isnan(height))
    return nullptr;
  // Everything in single precision, as the rectangle rules are stated.
  float pixelsWide = image->pixelsWide, pixelsHigh = image->pixelsHigh;
  float imageHalfHeight = pixelsHigh / pixelsWide;
  float left = std::max(-1.0f, centerX - width / 2), right = std::min(1.0f, centerX + width / 2);
  float bottom = std::max(-imageHalfHeight, centerY - height / 2);
  float top = std::min(imageHalfHeight, centerY + height / 2);
  auto apart = [](float lowA, float highA, float lowB, float highB) {
    return lowA + 0.00001f > highB || lowB + 0.00001f > highA;
  };
  if (apart(-1.0f, 1.0f, centerX - width / 2, centerX + width / 2) ||
      apart(-imageHalfHeight, imageHalfHeight, centerY - height / 2, centerY + height / 2))
    return nullptr;
  float x = (left + right) / 2, y = (bottom + top) / 2;
  float w = right - left, h = top - bottom;
  float u = x / 2 + 0.5f, v = y / 2 * pixelsWide / pixelsHigh + 0.5f;
  float su = w / 2, sv = h / 2 * pixelsWide / pixelsHigh;
  float outWide = std::trunc(su * pixelsWide), outHigh = std::trunc(sv * pixelsHigh);
  // NaN sizes fail these tests too.
  if (!(outWide >= 1) || !(outHigh >= 1)) return nullptr;
  auto outW = static_cast<size_t>(outWide), outH = static_cast<size_t>(outHigh);
  TextureRect rect{double(u) - su / 2, double(v) - sv / 2, su, sv};
  return resample(image, rect, outW, outH,
                  filterFor(image, su * pixelsWide, sv * pixelsHigh, outW, outH));
}

}  // namespace kesu::images
