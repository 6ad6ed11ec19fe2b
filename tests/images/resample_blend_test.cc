// Crop, resize, mipmaps and the difference blend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
using testing::samePixels;

// ---- Crop --------------------------------------------------------------------------

TEST(Crop, TopTenthOfTheSquareImageIsItsTopEightRows) {
  Held image(makeNoise(80, 80, 1));
  VuoImage cropped = nullptr;
  VuoInstanceData instance = vuo_image_crop__nodeInstanceInit();
  // Coordinates run from -1 to 1 across the width, so one unit is 40 pixels here. Centre 0.9 and
  // height 0.2 span 0.8 to 1.0, which is rows 72 to 80 counted from the bottom, where pixel row 0
  // lies.
  vuo_image_crop__nodeInstanceEvent(&instance, image, VuoPoint2d_make(0, 0.9f), 2, 0.2, &cropped);
  ASSERT_NE(cropped, nullptr);
  Held held(cropped);
  ASSERT_EQ(cropped->pixelsWide, 80u);
  ASSERT_EQ(cropped->pixelsHigh, 8u);
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 80; ++x)
      ASSERT_EQ(bgraAt(cropped, x, y), bgraAt(image, x, 72 + y)) << x << "," << y;
  // Retaining and then releasing takes the instance's count up to one and back to zero, which
  // frees it.
  VuoRetain(instance);
  VuoRelease(instance);
}

TEST(Crop, TheWholeImageIsItsPixels) {
  Held image(makeNoise(64, 48, 2));
  // The height is in units of half the width too: 48 rows of a 64-pixel-wide image make 2 * 48 /
  // 64 = 1.5.
  Held cropped(crop(image, 0, 0, 2, 1.5f));
  ASSERT_NE(cropped.image, nullptr);
  EXPECT_TRUE(samePixels(cropped, image));
}

TEST(Crop, RectanglesThatGiveNoImage) {
  Held image(makeNoise(80, 80, 3));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // On 80 pixels one unit is 40 pixels, so 0.02 covers 0.8 of a pixel. The rectangle that touches
  // the edge starts at 1.5 - 0.5 = 1, exactly where the image ends, and so shares no area with it.
  struct Case {
    const char *what;
    float x, y, w, h;
  } cases[] = {
      {"entirely to the right", 3, 0, 1, 1},
      {"entirely above", 0, 2, 1, 0.5f},
      {"touching the edge only", 1.5f, 0, 1, 1},
      {"less than a pixel wide", 0, 0, 0.02f, 1},
      {"less than a pixel high", 0, 0, 1, 0.02f},
      {"negative size", 0, 0, -1, 1},
      {"NaN centre", nan, 0, 1, 1},
      {"NaN size", 0, 0, 1, nan},
  };
  for (const Case &c : cases) EXPECT_EQ(crop(image, c.x, c.y, c.w, c.h), nullptr) << c.what;
  EXPECT_EQ(crop(nullptr, 0, 0, 1, 1), nullptr);
}

TEST(Crop, PartlyOutsideKeepsTheIntersection) {
  // The right half of the picture, requested as a rectangle that overhangs it.
  Held image(makeNoise(40, 20, 4));
  // The request spans 0 to 2 across and -2 to 2 up, while the image spans -1 to 1 and -0.5 to 0.5.
  // What they share is columns 20 to 39 and all 20 rows.
  Held cropped(crop(image, 1, 0, 2, 4));
  ASSERT_NE(cropped.image, nullptr);
  EXPECT_EQ(cropped->pixelsWide, 20u);
  EXPECT_EQ(cropped->pixelsHigh, 20u);
  EXPECT_EQ(bgraAt(cropped, 0, 0), bgraAt(image, 20, 0));
  EXPECT_EQ(bgraAt(cropped, 19, 19), bgraAt(image, 39, 19));
}

// ---- Resize and mipmaps ----------------------------------------------------------------

TEST(Resize, TheTargetSizeIsPassedOnAsTheSameImage) {
  Held image(makeNoise(80, 8, 5));
  VuoImage resized = nullptr;
  vuo_image_resize__nodeInstanceEvent(nullptr, image, VuoSizingMode_Stretch, 80, 8, &resized);
  // Pointer equality: an image already at the target size is handed on, neither resampled nor
  // copied.
  EXPECT_EQ(resized, image.image);
  EXPECT_EQ(resizeStretch(nullptr, 80, 8), nullptr);
  // A target side of zero or less gives no image.
  EXPECT_EQ(resizeStretch(image, 0, 8), nullptr);
  EXPECT_EQ(resizeStretch(image, 80, -1), nullptr);
}

// 160 × 80 shrunk to 80 × 8: each output pixel stands for a block of 2 × 10 pixels.
// With mipmaps it is the mean of the block; without, the bilinear sample at its
// centre, the mean of the block's middle 2 × 2.
TEST(Resize, MipmapsAverageTheAreaWhileBilinearSamplesTheCentre) {
  Held image(makeNoise(160, 80, 6));
  Held mipmapped(withMipmaps(image));
  EXPECT_TRUE(mipmapped->hasMipmaps);
  EXPECT_EQ(mipmapped->pixels, image->pixels);  // a copy that shares the pixels
  // Both calls ask for the same size from the same pixels, so the mipmap flag on the input alone
  // selects between averaging and sampling.
  Held area(resizeStretch(mipmapped, 80, 8));
  Held bilinear(resizeStretch(image, 80, 8));
  ASSERT_NE(area.image, nullptr);
  ASSERT_NE(bilinear.image, nullptr);
  // The flag belongs to the input and is not carried over to the shrunken result.
  EXPECT_FALSE(area->hasMipmaps);
  auto mean = [&](size_t x0, size_t y0, size_t w, size_t h, int c) {
    double sum = 0;
    for (size_t y = y0; y < y0 + h; ++y)
      for (size_t x = x0; x < x0 + w; ++x) sum += testing::pixelAt(image, x, y)[c];
    return sum / (w * h);
  };
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 80; ++x)
      for (int c = 0; c < 4; ++c) {
        // Half a level is what rounding to a byte can cost, and the extra 0.0001 leaves room for
        // floating-point error.
        EXPECT_NEAR(testing::pixelAt(area, x, y)[c], mean(2 * x, 10 * y, 2, 10, c), 0.5001);
        // Output row y has its centre at 10y + 5, the border between input rows 10y + 4 and 10y +
        // 5; across, it is the border between columns 2x and 2x + 1. The bilinear sample thus
        // weighs four pixels equally.
        EXPECT_NEAR(testing::pixelAt(bilinear, x, y)[c], mean(2 * x, 10 * y + 4, 2, 2, c), 0.5001);
      }
}

TEST(Resize, StretchingUpInterpolatesBetweenPixelCentres) {
  // 80 × 8 to 40 × 40: each output row's centre lies between two input rows.
  Held image(makeNoise(80, 8, 7));
  Held resized(resizeStretch(image, 40, 40));
  ASSERT_NE(resized.image, nullptr);
  for (size_t y = 0; y < 40; ++y)
    for (size_t x = 0; x < 40; ++x) {
      // Maps an output pixel's centre back to input pixels. Across, px is 2x + 0.5, an even mix of
      // two columns. Upwards, row 3 gives 3.5 / 5 - 0.5 = 0.2, so input row 0 counts 0.8 and row 1
      // counts 0.2.
      double px = (x + 0.5) * 2 - 0.5, py = (y + 0.5) / 5 - 0.5;
      double fx = px - std::floor(px), fy = py - std::floor(py);
      auto at = [&](double i, double j, int c) {
        // Row 0 maps to -0.4, so its lower neighbour is row -1 and repeats row 0; row 39 likewise
        // reads row 7 twice. Clamping has to come before the cast, because a negative double has
        // no size_t value.
        return double(testing::pixelAt(image, size_t(std::clamp(i, 0.0, 79.0)),
                                       size_t(std::clamp(j, 0.0, 7.0)))[c]);
      };
      for (int c = 0; c < 4; ++c) {
        double x0 = std::floor(px), y0 = std::floor(py);
        double v = (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x0 + 1, y0, c)) +
                   fy * ((1 - fx) * at(x0, y0 + 1, c) + fx * at(x0 + 1, y0 + 1, c));
        ASSERT_NEAR(testing::pixelAt(resized, x, y)[c], v, 0.5001) << x << "," << y;
      }
    }
}

TEST(Mipmap, NoImageGivesNoImage) {
  // Starts as a non-null dummy, so the test passes only if the node really writes null. The
  // pointer is never followed.
  VuoImage out = reinterpret_cast<VuoImage>(1);
  vuo_image_mipmap__nodeEvent(nullptr, &out);
  EXPECT_EQ(out, nullptr);
}

TEST(Mipmap, OutlivesItsSource) {
  VuoImage source = makeNoise(8, 8, 8);
  VuoImage_retain(source);
  // Saved beforehand, because the source must not be read after its release below.
  Bgra corner = bgraAt(source, 7, 7);
  Held mipmapped(withMipmaps(source));
  // Gives up the test's own reference to the source. The mipmapped image shares those pixels, so
  // it has to keep them alive by itself.
  VuoImage_release(source);
  EXPECT_EQ(bgraAt(mipmapped, 7, 7), corner);
}

// ---- Blend -----------------------------------------------------------------------------

VuoImage blendNode(VuoImage background, VuoImage foreground, double opacity = 1,
                   bool replace = true) {
  VuoInstanceData instance = vuo_image_blend__nodeInstanceInit();
  VuoImage out = nullptr;
  vuo_image_blend__nodeInstanceEvent(&instance, background, foreground, VuoBlendMode_Difference,
                                     opacity, replace, &out);
  // Fini needs the instance intact, so it runs before the retain and release that free it.
  vuo_image_blend__nodeInstanceFini(&instance);
  VuoRetain(instance);
  VuoRelease(instance);
  return out;
}

TEST(Blend, IdenticalOpaqueImagesGiveOpaqueBlack) {
  // Equal seeds produce equal noise, so these are two separate images with the same bytes.
  Held a(makeNoise(70, 30, 9)), b(makeNoise(70, 30, 9));
  Held out(blendNode(a, b));
  ASSERT_NE(out.image, nullptr);
  for (size_t y = 0; y < 30; ++y)
    for (size_t x = 0; x < 70; ++x) ASSERT_EQ(bgraAt(out, x, y), (Bgra{0, 0, 0, 255}));
}

TEST(Blend, OpaqueImagesGiveTheAbsoluteDifference) {
  // Different seeds this time. With both images opaque at full opacity the formula shrinks to |a -
  // b|, which is exact in bytes and needs no tolerance.
  Held a(makeNoise(33, 9, 10)), b(makeNoise(33, 9, 11));
  Held out(blendNode(a, b));
  for (size_t y = 0; y < 9; ++y)
    for (size_t x = 0; x < 33; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(testing::pixelAt(out, x, y)[c],
                  std::abs(testing::pixelAt(a, x, y)[c] - testing::pixelAt(b, x, y)[c]));
}

TEST(Blend, AMissingImageStandsForTransparentBlack) {
  Held image(makeNoise(20, 10, 12, true));
  // Pointer checks again: where one side is missing and the other passes unchanged, the node
  // returns that very image. A missing foreground leaves the background as it is at opacity 0.3
  // too.
  EXPECT_EQ(blendNode(nullptr, image), image.image);
  EXPECT_EQ(blendNode(image, nullptr), image.image);
  EXPECT_EQ(blendNode(image, nullptr, 0.3), image.image);
  EXPECT_EQ(blendNode(nullptr, nullptr), nullptr);
  // At another opacity the foreground is the formula's: f scaled by the opacity, at the
  // foreground's size.
  Held faded(blendNode(nullptr, image, 0.5));
  ASSERT_NE(faded.image, nullptr);
  EXPECT_EQ(faded->pixelsWide, 20u);
  for (size_t y = 0; y < 10; ++y)
    for (size_t x = 0; x < 20; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_NEAR(testing::pixelAt(faded, x, y)[c], testing::pixelAt(image, x, y)[c] * 0.5,
                    0.5001);
}

// The formula in double precision, for one pair of premultiplied pixels.
Bgra blendReference(Bgra b8, Bgra f8, double opacity, bool replace) {
  // Undoes the premultiplication. A transparent pixel has no colour to recover and reads as 0,
  // which also avoids dividing by zero.
  auto straight = [](uint8_t c, uint8_t a) { return a ? c / double(a) : 0.0; };
  double ba = b8.a / 255.0, fa = f8.a / 255.0 * opacity;
  // The arrays run red, green, blue while Bgra stores blue first, hence the reversed order in the
  // return.
  double b[3] = {straight(b8.r, b8.a), straight(b8.g, b8.a), straight(b8.b, b8.a)};
  double f[3] = {straight(f8.r, f8.a), straight(f8.g, f8.a), straight(f8.b, f8.a)};
  uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    double d = std::clamp(std::fabs(b[i] - f[i]), 0.0, 1.0);
    // Fades the difference in with the background's alpha: over an opaque background it applies in
    // full, over a transparent one the foreground keeps its own colour.
    if (replace) d = f[i] + (d - f[i]) * ba;
    // Composites the foreground over the background and leaves the result premultiplied. For
    // opaque greys 200 and 50 at opacity 0.5, the difference 150 gives 150 * 0.5 + 200 * 0.5 =
    // 175.
    out[i] = uint8_t(std::lround(std::clamp(d * fa + b[i] * ba * (1 - fa), 0.0, 1.0) * 255));
  }
  return {out[2], out[1], out[0], uint8_t(std::lround((fa + ba * (1 - fa)) * 255))};
}

TEST(Blend, EveryPixelFollowsTheFormulaAndAgreesWithItsOwnOnePixelBlend) {
  Held b(makeNoise(37, 11, 13, true)), f(makeNoise(37, 11, 14, true));
  for (double opacity : {1.0, 0.5})
    for (bool replace : {true, false}) {
      Held whole(blendNode(b, f, opacity, replace));
      for (size_t y = 0; y < 11; ++y)
        for (size_t x = 0; x < 37; ++x) {
          // The same two pixels are blended again as images of one pixel. Equal results show that
          // a pixel's value depends neither on its place in the row nor on its neighbours.
          Held b1(makeUniform(1, 1, bgraAt(b, x, y))), f1(makeUniform(1, 1, bgraAt(f, x, y)));
          Held single(blendNode(b1, f1, opacity, replace));
          ASSERT_EQ(bgraAt(whole, x, y), bgraAt(single, 0, 0)) << x << "," << y;
          Bgra expected = blendReference(bgraAt(b, x, y), bgraAt(f, x, y), opacity, replace);
          Bgra got = bgraAt(whole, x, y);
          // One level of slack, since the reference works in doubles and may round the other way.
          ASSERT_LE(std::abs(got.r - expected.r), 1);
          ASSERT_LE(std::abs(got.g - expected.g), 1);
          ASSERT_LE(std::abs(got.b - expected.b), 1);
          ASSERT_LE(std::abs(got.a - expected.a), 1);
        }
    }
}

TEST(Blend, TheOutputHasTheBackgroundsSizeAndDeeperColourDepth) {
  Held b(makeUniform(8, 4, {10, 20, 30, 255})), f(makeUniform(2, 2, {10, 20, 30, 255}));
  // Changes just the depth field, so the test sees the deeper of the two depths chosen even when
  // it comes from the foreground.
  f->colorDepth = VuoImageColorDepth_16;
  Held out(blendNode(b, f));
  ASSERT_NE(out.image, nullptr);
  EXPECT_EQ(out->pixelsWide, 8u);
  EXPECT_EQ(out->pixelsHigh, 4u);
  EXPECT_EQ(out->colorDepth, VuoImageColorDepth_16);
  EXPECT_EQ(bgraAt(out, 5, 3), (Bgra{0, 0, 0, 255}));  // the foreground stretched over it
}

}  // namespace
}  // namespace kesu::images
