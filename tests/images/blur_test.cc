// Blur: the weights, the pass-through rules and the distance from the tap-sampled form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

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

// Runs the blur node on small generated images and checks its pixels against three yardsticks:
// weights worked out by hand, a slow integer sum taken from the definition, and a tap-sampled
// imitation. Each test builds an input with the fixtures, sends it through blurNode, which creates
// a node instance, fires one event and frees the instance, and then compares bytes. Results that
// are new images go into a Held, which takes the reference that keeps them alive while they are
// read. The first two yardsticks allow at most one level of rounding, while the last measures a
// distance and accepts a bounded one.
VuoImage blurNode(VuoImage image, double radius, VuoBlurShape shape = VuoBlurShape_Linear) {
  VuoInstanceData instance = vuo_image_blur__nodeInstanceInit();
  VuoImage out = nullptr;
  vuo_image_blur__nodeInstanceEvent(&instance, image, nullptr, shape, radius, false, 0.7, &out);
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

// ---- The tap-sampled form ----------------------------------------------------------------
//
// The linear blur as a GPU would sample it: quality 0.7 keeps the centre and ten taps a
// side at ± int(k / quality), each pixel's taps shifted by up to 1.25 pixels with linear
// filtering. The running sums use every tap and no shift; this measures how far apart
// the two are on a picture with smooth areas, edges and noise.

float jitter(size_t x, size_t y, int pass) {
  // A hash of position and pass stands in for a random source, so the shifts, and with them the
  // measured distances, are the same on each run. Unsigned overflow simply wraps.
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(pass) * 83492791u;
  h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
  // Keeps 24 bits, which a float holds exactly, so the result is at least 0 and stays below 1.
  return (h & 0xffffff) / float(0x1000000);
}

VuoImage tapSampledBlur(VuoImage in, double radius, double quality, bool shifted) {
  double length = 1.4 * radius + 1;
  int n = int(std::ceil(length));
  // For radius 10 and quality 0.7, length and n are 15 and kept is ceil(10.5) = 11, hence ten taps
  // a side.
  int kept = int(std::ceil(n * quality));
  std::vector<std::pair<int, double>> taps{{0, 1.0}};
  for (int k = 1; k < kept; ++k) {
    // Truncation spaces the taps unevenly: 1, 2, 4, 5, 7, 8, 10, 11, 12, 14. Each weight comes
    // from the tap's true offset, so the last one weighs 1 - 14 / 15.
    int at = int(k / quality);
    double w = 1 - at / length;
    taps.push_back({at, w});
    taps.push_back({-at, w});
  }
  double total = 0;
  for (auto &t : taps) total += t.second;
  // With radius 10 this is 30 / 12 = 2.5, and the centred jitter turns it into a shift between
  // -1.25 and 1.25.
  double spread = 2.0 * n / (1 + kept);
  int w = int(in->pixelsWide), h = int(in->pixelsHigh);
  std::vector<uint8_t> a(size_t(w) * h * 4), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) memcpy(&a[(size_t(y) * w + x) * 4], pixelAt(in, x, y), 4);
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Drawn once per pixel and pass, so all taps and channels of that pixel move together and
        // its colours do not separate.
        double shift = shifted && quality < 0.75 ? (jitter(x, y, pass) - 0.5) * spread : 0;
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (auto [at, weight] : taps) {
            double p = (pass == 0 ? x : y) + at + shift;
            // Splits the position for linear filtering: 5.25 reads pixel 5 at 0.75 and pixel 6 at
            // 0.25. Floor, unlike a plain cast, also works left of 0. Without a shift f is 0.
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
    // The output of one pass becomes the input of the next, and after the second swap the finished
    // picture is in a.
    std::swap(a, b);
  }
  VuoImage out = VuoImage_makeFromBuffer(a.data(), w, h, size_t(w) * 4);
  return out;
}

VuoImage makePicture(size_t w, size_t h) {
  std::mt19937 random(7);
  return makeImage(w, h, [&](size_t x, size_t y) {
    // The waves and noise stay between 58 and 198, so clamping never flattens them. The generator
    // is drawn for each pixel, even where a later line overwrites the value, which keeps the noise
    // pattern independent of the shapes.
    double v = 128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07) + (random() % 21) - 10.0;
    if (x > w / 3 && x < w / 2 && y > h / 4 && y < h * 3 / 4) v = 240;  // a hard-edged block
    if ((x / 8 + y / 8) % 2 && y > h * 3 / 4) v = 20;                   // a checkerboard strip
    auto c = uint8_t(std::clamp(v, 0.0, 255.0));
    return Bgra{c, uint8_t(255 - c), uint8_t(c / 2), 255};
  });
}

TEST(Blur, DistanceFromTheTapSampledForm) {
  Held picture(makePicture(320, 180));
  Held fast(blurNode(picture, 10));
  for (bool shifted : {false, true}) {
    Held reference(tapSampledBlur(picture, 10, 0.7, shifted));
    double total = 0;
    int most = 0;
    size_t count = 0;
    for (size_t y = 0; y < 180; ++y)
      for (size_t x = 0; x < 320; ++x)
        for (int c = 0; c < 3; ++c, ++count) {
          // Alpha is left out: it is 255 throughout the picture, and counting it would pull the
          // mean down.
          int d = std::abs(pixelAt(fast, x, y)[c] - pixelAt(reference, x, y)[c]);
          total += d;
          most = std::max(most, d);
        }
    double mean = total / count;
    printf("running sums vs taps at quality 0.7%s: mean |difference| %.3f, largest %d (of 255)\n",
           shifted ? " with the shift" : "", mean, most);
    RecordProperty(shifted ? "meanDifferenceShifted" : "meanDifference", std::to_string(mean));
    EXPECT_LT(mean, 1.5);
    EXPECT_LE(most, 24);  // at hard edges, where the shift moves taps by a pixel
  }
}

}  // namespace
}  // namespace kesu::images
