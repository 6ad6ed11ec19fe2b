// Blur: the weights, the pass-through rules and the quality's taps and shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"
#include "tests/images/image_fixtures.h"

namespace kesu::images {
namespace {

using testing::Bgra;
using testing::bgraAt;
using testing::Held;
using testing::makeImage;
using testing::makeNoise;
using testing::makeUniform;
using testing::pixelAt;

// Quality 1 takes every tap, which is what the exact forms below compute.
VuoImage blurNode(VuoImage image, double radius, VuoBlurShape shape = VuoBlurShape_Linear,
                  double quality = 1) {
  VuoInstanceData instance = vuo_image_blur__nodeInstanceInit();
  VuoImage out = nullptr;
  vuo_image_blur__nodeInstanceEvent(&instance, image, nullptr, shape, radius, false, quality, &out);
  VuoRetain(instance);
  VuoRelease(instance);
  return out;
}

TEST(Blur, PassThroughRules) {
  Held image(makeNoise(16, 16, 1));
  // These compare pointers, not pixels: a radius of zero, near zero or below must hand back the
  // input image itself, so even a perfect copy would fail.
  EXPECT_EQ(blurNode(image, 0), image.image);
  EXPECT_EQ(blurNode(image, 0.00009), image.image);
  EXPECT_EQ(blurNode(image, -4), image.image);
  EXPECT_EQ(blurNode(nullptr, 10), nullptr);
}

// A bright column spreads along x by exactly the normalised weights (15 - |i|) / 225
// and stays constant along y; a bright row likewise along y.
TEST(Blur, ALineSpreadsByTheLinearWeights) {
  for (bool vertical : {true, false}) {
    // The line sits at 20 of 0..40 and the kernel reaches 14 pixels, so its whole spread fits
    // inside the image and clamping at the borders cannot add to it.
    Held image(makeImage(41, 41, [&](size_t x, size_t y) {
      uint8_t v = (vertical ? x : y) == 20 ? 255 : 0;
      return Bgra{v, v, v, 255};
    }));
    Held out(blurNode(image, 10));
    ASSERT_NE(out.image, nullptr);
    EXPECT_EQ(out->pixelsWide, 41u);
    for (int i = -20; i <= 20; ++i) {
      // The weights sum to 15 * 15 = 225. The centre gives 255 * 15 / 225 = 17, offset 1 gives
      // 15.87, rounded to 16, offset 14 gives 1.13, rounded to 1, and from offset 15 on the result
      // is 0.
      auto expected = uint8_t(std::lround(255.0 * std::max(0, 15 - std::abs(i)) / 225));
      // The fixed coordinate, 30 or 7, lies less than 14 pixels from a border. The pass along the
      // line therefore reads clamped pixels too, and must still leave the line constant.
      size_t x = vertical ? 20 + i : 7, y = vertical ? 30 : 20 + i;
      EXPECT_EQ(pixelAt(out, x, y)[1], expected)
          << (vertical ? "column" : "row") << " offset " << i;
      EXPECT_EQ(pixelAt(out, x, y)[3], 255);
    }
  }
}

TEST(Blur, ABrightPixelSpreadsByTheProductOfTheWeights) {
  Held image(makeImage(41, 41, [](size_t x, size_t y) {
    uint8_t v = x == 20 && y == 20 ? 255 : 0;
    return Bgra{v, v, v, v};
  }));
  Held out(blurNode(image, 10));
  for (int j = -20; j <= 20; ++j)
    for (int i = -20; i <= 20; ++i) {
      // At the centre this is 225 / 50625, so 255 * w is 1.13. The blur gets there in two steps,
      // 17 after one pass and 17 * 15 / 225 after the other, rounded to 1.
      double w = std::max(0, 15 - std::abs(i)) * std::max(0, 15 - std::abs(j)) / (225.0 * 225.0);
      // Each pass may round by half a level, and averaging in the second pass cannot enlarge the
      // error of the first, so one level is the most they can differ.
      EXPECT_NEAR(pixelAt(out, 20 + i, 20 + j)[0], 255 * w, 1.0) << i << "," << j;
    }
}

// The triangle of half-width n (or box of half-width m) straight from its definition,
// in integers, each pass rounded: what the running sums must reproduce exactly.
VuoImage directBlur(VuoImage in, int order, int size) {
  auto weight = [&](int i) {
    // The box counts both ends, giving 2 * size + 1 equal taps. The triangle is already 0 at
    // ±size, giving 2 * size - 1 taps that matter.
    return order == 1 ? (std::abs(i) <= size) : std::max(0, size - std::abs(i));
  };
  int64_t total = 0;
  for (int i = -size; i <= size; ++i) total += weight(i);
  int w = int(in->pixelsWide), h = int(in->pixelsHigh);
  // The first pass is stored as bytes, so its rounding feeds the second pass. Keeping wider values
  // here would give other results than two separately rounded passes.
  std::vector<uint8_t> between(size_t(w) * h * 4);
  VuoImage out = VuoImage_makeUninitialised(w, h);
  auto pass = [&](auto read, auto write, bool alongX) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          int64_t sum = 0;
          // Taps beyond the border repeat the edge pixel, so the divisor stays the same
          // everywhere, even on an image smaller than the kernel.
          for (int i = -size; i <= size; ++i)
            sum += weight(i) * read(alongX ? std::clamp(x + i, 0, w - 1) : x,
                                    alongX ? y : std::clamp(y + i, 0, h - 1), c);
          // Adding half the divisor rounds to nearest. The totals used below, 225, 841, 7 and 401,
          // are odd, so no sum falls exactly halfway and the rounding of ties never matters.
          write(x, y, c, uint8_t((sum + total / 2) / total));
        }
  };
  // Rows first, then columns. With a rounding step between them the order can change a byte, so it
  // has to match the blur under test.
  pass([&](int x, int y, int c) { return pixelAt(in, x, y)[c]; },
       [&](int x, int y, int c, uint8_t v) { between[(size_t(y) * w + x) * 4 + c] = v; }, true);
  pass([&](int x, int y, int c) { return between[(size_t(y) * w + x) * 4 + c]; },
       [&](int x, int y, int c, uint8_t v) { out->pixels[y * out->bytesPerRow + x * 4 + c] = v; },
       false);
  return out;
}

TEST(Blur, RunningSumsEqualTheDirectSumsAtEveryPixel) {
  // For order 2, size is 1.4 * radius * scale + 1: 15 for radius 10, and again for radius 5 at
  // scale 2. The sum widths follow from the totals: 255 * 225 = 57375 fits in 16 bits, while 255 *
  // 841 = 214455 and the wide box's 255 * 401 = 102255 do not.
  struct Case {
    const char *what;
    size_t w, h;
    VuoBlurShape shape;
    double radius;
    float scale;
    int order, size;
  } cases[] = {
      {"linear, radius 10 (16-bit sums)", 50, 37, VuoBlurShape_Linear, 10, 1, 2, 15},
      {"linear, radius 20 (32-bit sums)", 45, 23, VuoBlurShape_Linear, 20, 1, 2, 29},
      {"linear, radius 5 at scale factor 2", 30, 30, VuoBlurShape_Linear, 5, 2, 2, 15},
      {"linear across the seams of column tiles", 1100, 20, VuoBlurShape_Linear, 10, 1, 2, 15},
      {"linear on an image smaller than the kernel", 7, 3, VuoBlurShape_Linear, 10, 1, 2, 15},
      {"linear on one pixel", 1, 1, VuoBlurShape_Linear, 10, 1, 2, 15},
      {"box, radius 3.5", 50, 37, VuoBlurShape_Box, 3.5, 1, 1, 3},
      {"box, radius 200 (32-bit sums)", 20, 9, VuoBlurShape_Box, 200, 1, 1, 200},
  };
  for (const Case &c : cases) {
    // Translucent noise makes alpha vary as well, so all four channels are really tested.
    Held image(makeNoise(c.w, c.h, 2, true));
    image->scaleFactor = c.scale;
    Held fast(blurNode(image, c.radius, c.shape));
    Held direct(directBlur(image, c.order, c.size));
    ASSERT_NE(fast.image, nullptr) << c.what;
    EXPECT_EQ(fast->scaleFactor, c.scale);
    EXPECT_TRUE(testing::samePixels(fast, direct)) << c.what;
  }
}

TEST(Blur, OtherShapesKeepAUniformImageAndSpreadSymmetrically) {
  for (VuoBlurShape shape : {VuoBlurShape_Gaussian, VuoBlurShape_Disc, VuoBlurShape_Linear}) {
    // Radius 9 makes 1.4 r + 1 fractional, so the linear shape takes the weighted taps.
    Held uniform(makeUniform(30, 20, {40, 80, 120, 200}));
    // A uniform image survives only if the weights are divided by their exact sum and the borders
    // repeat the edge pixel; otherwise the level would shift or the rim would darken.
    Held flat(blurNode(uniform, 9, shape));
    ASSERT_NE(flat.image, nullptr);
    EXPECT_TRUE(testing::samePixels(flat, uniform)) << shape;
    Held dot(makeImage(41, 41, [](size_t x, size_t y) {
      uint8_t v = x == 20 && y == 20 ? 255 : 0;
      return Bgra{v, v, v, v};
    }));
    Held spread(blurNode(dot, 4, shape));
    // Each pass rounds, so only mirror images along one axis need agree exactly.
    for (int i = 1; i <= 6; ++i) {
      EXPECT_EQ(bgraAt(spread, 20 + i, 20), bgraAt(spread, 20 - i, 20)) << shape;
      EXPECT_EQ(bgraAt(spread, 20, 20 + i), bgraAt(spread, 20, 20 - i)) << shape;
    }
    EXPECT_GT(pixelAt(spread, 20, 20)[0], pixelAt(spread, 25, 20)[0]) << shape;
    // Offset 10 must be black for all three shapes. The linear one ends at 1.4 * 4 + 1 = 6.6
    // pixels.
    EXPECT_EQ(pixelAt(spread, 30, 20)[0], 0) << shape;
  }
}

// ---- The quality's taps and shift --------------------------------------------------------
//
// The linear blur sampled tap by tap: the centre and, for k = 1 to ceil(n × quality) - 1,
// the taps at ± int(k / quality) with weight 1 - int(k / quality) / (1.4 r + 1), divided
// by the weights taken; below quality 0.75 every sample of a pixel shifted by
// (rho - 1/2) × 2n / (1 + ceil(n × quality)) pixels and read with linear filtering,
// edges repeated, each pass rounded to nearest. Only rho comes from the blur itself.

double shiftOf(size_t x, size_t y, int pass, int n, double quality) {
  if (quality >= 0.75) return 0;
  const int spread256 = int(std::lround(2.0 * n / (1 + std::ceil(n * quality)) * 256));
  return blurShift256(blurJitter(uint32_t(x), uint32_t(y), uint32_t(pass)), spread256) / 256.0;
}

VuoImage tapSampledBlur(VuoImage in, double radius, double quality) {
  double length = 1.4 * radius + 1;
  int n = int(std::ceil(length));
  int kept = int(std::ceil(n * quality));
  std::vector<std::pair<int, double>> taps{{0, 1.0}};
  for (int k = 1; k < kept; ++k) {
    int at = int(k / quality);
    double w = 1 - at / length;
    taps.push_back({at, w});
    taps.push_back({-at, w});
  }
  double total = 0;
  for (auto &t : taps) total += t.second;
  int w = int(in->pixelsWide), h = int(in->pixelsHigh);
  std::vector<uint8_t> a(size_t(w) * h * 4), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) memcpy(&a[(size_t(y) * w + x) * 4], pixelAt(in, x, y), 4);
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double shift = shiftOf(x, y, pass, n, quality);
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (auto [at, weight] : taps) {
            double p = (pass == 0 ? x : y) + at + shift;
            double base = std::floor(p), f = p - base;
            int limit = (pass == 0 ? w : h) - 1;
            auto read = [&](double i) {
              int q = std::clamp(int(i), 0, limit);
              return double(a[(size_t(pass == 0 ? y : q) * w + (pass == 0 ? q : x)) * 4 + c]);
            };
            sum += weight * ((1 - f) * read(base) + f * read(base + 1));
          }
          b[(size_t(y) * w + x) * 4 + c] = uint8_t(std::lround(sum / total));
        }
      }
    std::swap(a, b);
  }
  VuoImage out = VuoImage_makeFromBuffer(a.data(), w, h, size_t(w) * 4);
  return out;
}

VuoImage makePicture(size_t w, size_t h) {
  std::mt19937 random(7);
  return makeImage(w, h, [&](size_t x, size_t y) {
    double v = 128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07) + (random() % 21) - 10.0;
    if (x > w / 3 && x < w / 2 && y > h / 4 && y < h * 3 / 4) v = 240;  // a hard-edged block
    if ((x / 8 + y / 8) % 2 && y > h * 3 / 4) v = 20;                   // a checkerboard strip
    auto c = uint8_t(std::clamp(v, 0.0, 255.0));
    return Bgra{c, uint8_t(255 - c), uint8_t(c / 2), uint8_t(200 + (random() % 56))};
  });
}

TEST(Blur, EqualsTheTapSampledFormWithinOneLevel) {
  struct Case {
    const char *what;
    size_t w, h;
    double radius, quality;
  } cases[] = {
      {"the composition's: radius 10, quality 0.7, shifted", 200, 120, 10, 0.7},
      {"quality 0.7 across the seams of column tiles", 1100, 24, 10, 0.7},
      {"quality 0.7 on an image smaller than the kernel", 7, 3, 10, 0.7},
      {"quality 0.7 on one pixel", 1, 1, 10, 0.7},
      {"quality 0.5, a wider shift", 90, 60, 10, 0.5},
      {"quality 0.8: taps left out, no shift", 200, 120, 10, 0.8},
      {"quality 1: every tap", 200, 120, 10, 1},
      {"radius 9 (weights that are not whole), quality 0.7", 90, 60, 9, 0.7},
      {"quality 0.3, a shift wider than the running sums serve", 90, 60, 10, 0.3},
      {"radius 20 (32-bit sums), quality 0.7", 90, 60, 20, 0.7},
      {"quality 0: the centre alone, shifted", 40, 30, 10, 0},
  };
  for (const Case &c : cases) {
    Held picture(makePicture(c.w, c.h));
    Held reference(tapSampledBlur(picture, c.radius, c.quality));
    // Every instruction set that this processor runs gives the same bytes.
    std::unique_ptr<Held> first;
    for (Simd most : {Simd::Avx512, Simd::Avx2, Simd::Baseline}) {
      limitSimd(most);
      Held fast(blurNode(picture, c.radius, VuoBlurShape_Linear, c.quality));
      ASSERT_NE(fast.image, nullptr) << c.what;
      int largest = 0;
      for (size_t y = 0; y < c.h; ++y)
        for (size_t x = 0; x < c.w; ++x)
          for (int ch = 0; ch < 4; ++ch)
            largest = std::max(largest,
                               std::abs(pixelAt(fast, x, y)[ch] - pixelAt(reference, x, y)[ch]));
      EXPECT_LE(largest, 1) << c.what << " with " << int(most);
      if (!first)
        first = std::make_unique<Held>(fast.image);
      else
        EXPECT_TRUE(testing::samePixels(fast, *first)) << c.what << " with " << int(most);
    }
    limitSimd(Simd::Avx512);
  }
}

// One instance keeps its shifts from frame to frame: they must follow a change of size,
// of quality (the spread) and of instruction set (the form its kernels read), giving
// every frame the bytes of a fresh instance.
TEST(Blur, AnInstanceFollowsChangesOfSizeQualityAndInstructionSet) {
  struct Frame {
    size_t w, h;
    double quality;
    Simd most;
  } frames[] = {
      {200, 120, 0.7, Simd::Avx512}, {200, 120, 0.7, Simd::Avx512}, {120, 200, 0.7, Simd::Avx512},
      {120, 200, 0.5, Simd::Avx512}, {120, 200, 0.5, Simd::Avx2},   {120, 200, 0.5, Simd::Baseline},
      {120, 200, 0.7, Simd::Avx2},   {600, 90, 0.7, Simd::Avx2},    {600, 90, 0.8, Simd::Avx2},
      {600, 90, 0.7, Simd::Baseline}, {200, 120, 0.7, Simd::Avx2},
  };
  VuoInstanceData instance = vuo_image_blur__nodeInstanceInit();
  for (const Frame &f : frames) {
    limitSimd(f.most);
    Held picture(makePicture(f.w, f.h));
    VuoImage kept = nullptr;
    vuo_image_blur__nodeInstanceEvent(&instance, picture, nullptr, VuoBlurShape_Linear, 10, false,
                                      f.quality, &kept);
    Held reused(kept);
    Held fresh(blurNode(picture, 10, VuoBlurShape_Linear, f.quality));
    EXPECT_TRUE(testing::samePixels(reused, fresh))
        << f.w << "x" << f.h << " quality " << f.quality << " with " << int(f.most);
  }
  limitSimd(Simd::Avx512);
  VuoRetain(instance);
  VuoRelease(instance);
}

// The shift comes from the position alone: the same picture blurs to the same bytes,
// so a still picture shows no motion, and a flat one stays flat, since every pixel
// divides by the weights it took.
TEST(Blur, TheShiftRepeatsAndKeepsAFlatPictureFlat) {
  Held picture(makePicture(300, 200));
  Held once(blurNode(picture, 10, VuoBlurShape_Linear, 0.7));
  Held again(blurNode(picture, 10, VuoBlurShape_Linear, 0.7));
  EXPECT_TRUE(testing::samePixels(once, again));
  Held flat(makeUniform(300, 200, {40, 80, 120, 200}));
  for (double quality : {0.7, 0.5, 0.8}) {
    Held blurred(blurNode(flat, 10, VuoBlurShape_Linear, quality));
    EXPECT_TRUE(testing::samePixels(blurred, flat)) << quality;
  }
  // A quality outside 0 to 1 is held to it.
  Held high(blurNode(picture, 10, VuoBlurShape_Linear, 7));
  Held whole(blurNode(picture, 10, VuoBlurShape_Linear, 1));
  EXPECT_TRUE(testing::samePixels(high, whole));
  Held low(blurNode(picture, 10, VuoBlurShape_Linear, -1));
  Held none(blurNode(picture, 10, VuoBlurShape_Linear, 0));
  EXPECT_TRUE(testing::samePixels(low, none));
}

}  // namespace
}  // namespace kesu::images
