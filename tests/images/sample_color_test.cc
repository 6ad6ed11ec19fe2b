// Colour sampling: the box arithmetic, the float results and the sample types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/images/image_ops.h"
#include "platform/nodes/vuo_node_classes.h"
#include "tests/images/image_fixtures.h"

namespace kesu::images {
namespace {

using testing::Bgra;
using testing::Held;
using testing::makeImage;
using testing::makeUniform;

// Checks colour sampling by painting images whose colours reveal their position, so the returned
// colour tells which pixels were read. boxSampled samples such an image twice, for the smallest
// and the largest components, and turns the two colours back into a box of columns and rows. Other
// tests use uniform or striped images to pin down averages, alpha and ties. Many comparisons are
// exact, which works because straight repeats the float arithmetic expected of the sampler. The
// factor k lies just below 1 / 255, so full alpha comes out as 0.99999994 and not 1.
constexpr float k = 0.0039215684f;

// Column x and row y are readable from the colour: red is 3x and green 30y, so the
// darkest and lightest components give the box's first and last column and row.
VuoImage makeCoordinateImage(size_t w, size_t h) {
  return makeImage(w, h, [](size_t x, size_t y) {
    // Colours repeat once a product passes 255, so positions are unambiguous for at most 86
    // columns (3 * 85 = 255) and 9 rows (30 * 8 = 240). A larger image would make boxSampled
    // report wrong boxes.
    return Bgra{0, uint8_t(30 * y % 256), uint8_t(3 * x % 256), 255};
  });
}
// Dividing by the alpha of an opaque pixel cancels the small error in k, so 255 gives exactly 1.
float straight(int byte) { return (byte * k) / (255 * k); }

struct Box {
  int x0, x1, y0, y1;
  bool operator==(const Box &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Box &b) {
  return o << "columns " << b.x0 << "-" << b.x1 << ", rows " << b.y0 << "-" << b.y1;
}

// The box that sampling reads, recovered from the coordinate image.
Box boxSampled(VuoImage image, float cx, float cy, double width) {
  float low[4], high[4];
  // Red grows with x and green with y, so the smallest components belong to the first column and
  // row, though they may come from different pixels.
  EXPECT_TRUE(sampleColor(image, cx, cy, width, ColorSample::DarkestComponents, low));
  EXPECT_TRUE(sampleColor(image, cx, cy, width, ColorSample::LightestComponents, high));
  auto column = [](float r) {
    for (int x = 0; x < 86; ++x)
      if (straight(3 * x) == r) return x;
    // No column matches, as when a colour was mixed from several pixels. The -1 then makes the
    // comparison with the expected box fail.
    return -1;
  };
  auto row = [](float g) {
    for (int y = 0; y < 9; ++y)
      if (straight(30 * y) == g) return y;
    return -1;
  };
  return {column(low[0]), column(high[0]), row(low[1]), row(high[1])};
}

TEST(SampleColor, TheTenBoxesOnTheShrunkMotionImage) {
  Held image(makeCoordinateImage(80, 8));
  const float centres[] = {-0.9f, -0.7f, -0.5f, -0.3f, -0.1f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  // Centre -0.7 is column 0.3 * 40 = 12 and width 0.25 gives a radius of 5, so the box is 7 to 17,
  // both ends included. At the borders it is cut off: centre 4 would start at -1 and begins at 0.
  // The same radius around row 4 covers all 8 rows.
  const Box boxes[] = {{0, 9, 0, 7},   {7, 17, 0, 7},  {15, 25, 0, 7}, {23, 33, 0, 7},
                       {31, 41, 0, 7}, {39, 49, 0, 7}, {47, 57, 0, 7}, {55, 65, 0, 7},
                       {63, 73, 0, 7}, {71, 79, 0, 7}};
  for (int i = 0; i < 10; ++i) {
    Box box = boxSampled(image, centres[i], 0, 0.25);
    EXPECT_EQ(box, boxes[i]) << "x" << i + 1;
    // The mean over the box's columns tells the pixel count too.
    float mean[4];
    sampleColor(image, centres[i], 0, 0.25, ColorSample::Average, mean);
    double expected = 0;
    for (int x = box.x0; x <= box.x1; ++x) expected += straight(3 * x);
    // Dividing by the columns actually covered matters at the ends, where the first box has 10 and
    // the last 9 in place of 11.
    EXPECT_NEAR(mean[0], expected / (box.x1 - box.x0 + 1), 1e-6) << "x" << i + 1;
  }
}

TEST(SampleColor, WidthTwoOnTheTopStripCoversTheWholeImage) {
  Held image(makeImage(40, 40, [](size_t x, size_t y) {
    return Bgra{0, uint8_t(y * 6), uint8_t(x * 6), 255};
  }));
  float low[4], high[4];
  sampleColor(image, 0, 0, 2, ColorSample::DarkestComponents, low);
  sampleColor(image, 0, 0, 2, ColorSample::LightestComponents, high);
  EXPECT_EQ(low[0], 0);
  EXPECT_EQ(low[1], 0);
  // Column and row 39 carry 39 * 6 = 234, still below 256, so the brightest value can only come
  // from the last column or row.
  EXPECT_EQ(high[0], straight(39 * 6));
  EXPECT_EQ(high[1], straight(39 * 6));
}

TEST(SampleColor, UniformOpaqueAverageIsThePixelsValue) {
  Held image(makeUniform(80, 8, {51, 102, 204, 255}));
  // Boxes of 1, 72, 80, 88 and 640 pixels.
  for (auto [cx, width] :
       {std::pair{0.0f, 0.0}, {-0.9f, 0.25}, {0.1f, 0.25}, {0.9f, 0.25}, {0.0f, 2.0}}) {
    float c[4];
    ASSERT_TRUE(sampleColor(image, cx, 0, width, ColorSample::Average, c));
    // The pixel is written blue first, so red is 204 / 255 = 0.8. Exact equality over 1 to 640
    // pixels means that summing must not let rounding errors build up.
    EXPECT_EQ(c[0], 0.8f);
    EXPECT_EQ(c[1], 0.4f);
    EXPECT_EQ(c[2], 0.2f);
    // Colour is divided by alpha, which cancels the error in k, but alpha itself is not and stays
    // at 255 * k.
    EXPECT_EQ(c[3], 0.99999994f);
  }
}

TEST(SampleColor, TransparentPixelsCountButAddNothing) {
  // Alternate columns of opaque white and of alpha 0 (with stray colour bytes that
  // must be ignored).
  Held image(makeImage(80, 8, [](size_t x, size_t) {
    return x % 2 ? Bgra{255, 255, 255, 255} : Bgra{9, 9, 9, 0};
  }));
  float c[4];
  sampleColor(image, 0, 0, 2, ColorSample::Average, c);
  // Half of the 640 pixels are white and add 1 each, the rest add 0, and the sum is divided by all
  // 640. Dividing by the visible pixels alone would give 1.
  EXPECT_EQ(c[0], 0.5f);
  EXPECT_EQ(c[1], 0.5f);
  EXPECT_EQ(c[2], 0.5f);
  EXPECT_EQ(c[3], 0.49999997f);
}

TEST(SampleColor, WidthsAndCentresAreClamped) {
  Held image(makeCoordinateImage(80, 8));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // Width 2 means a radius of 40 columns, and larger or NaN widths are held to that: centre 60
  // gives 20 to 100, cut to 79, and centre 20 gives 0 to 60. Zero and negative widths leave the
  // centre pixel alone.
  struct Case {
    const char *what;
    float cx, cy;
    double width;
    Box box;
  } cases[] = {
      {"width 0: the single pixel at the centre", -0.9f, 0, 0, {4, 4, 4, 4}},
      {"negative width", 0.1f, 0, -3, {44, 44, 4, 4}},
      {"width 2: r = W/2", 0, 0, 2, {0, 79, 0, 7}},
      {"width above 2", 0.5f, 0, 7, {20, 79, 0, 7}},
      {"NaN width reads as 2", -0.5f, 0, nan, {0, 60, 0, 7}},
      {"beyond the right and top edges", 5, 5, 0, {79, 79, 7, 7}},
      {"beyond the left and bottom edges", -5, -5, 0.25, {0, 5, 0, 5}},
      {"NaN centre reads as the bottom-left corner", fnan, fnan, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) EXPECT_EQ(boxSampled(image, c.cx, c.cy, c.width), c.box) << c.what;
}

TEST(SampleColor, DarkestAndLightestColours) {
  // Pixels are listed blue first, but expected is in red, green, blue, alpha order. The start
  // value is all zeros, alpha included, and remains when no pixel beats the initial lightness.
  struct Case {
    const char *what;
    Bgra even, odd;
    ColorSample type;
    float expected[4];
  } cases[] = {
      {"darkest of all white is the start value",
       {255, 255, 255, 255},
       {255, 255, 255, 255},
       ColorSample::DarkestColor,
       {0, 0, 0, 0}},
      {"lightest of all black is the start value",
       {0, 0, 0, 255},
       {0, 0, 0, 255},
       ColorSample::LightestColor,
       {0, 0, 0, 0}},
      {"lightest of all transparent is the start value",
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       ColorSample::LightestColor,
       {0, 0, 0, 0}},
      {"darkest picks the darker pixel",
       {0, 0, 255, 255},
       {0, 0, 51, 255},
       ColorSample::DarkestColor,
       {straight(51), 0, 0, 255 * k}},
      {"lightest picks the lighter pixel",
       {0, 0, 255, 255},
       {0, 0, 51, 255},
       ColorSample::LightestColor,
       {1, 0, 0, 255 * k}},
      // Pure red and pure blue have the same lightness: the first visited stays.
      {"equal lightness keeps the first",
       {0, 0, 255, 255},
       {255, 0, 0, 255},
       ColorSample::LightestColor,
       {1, 0, 0, 255 * k}},
  };
  for (const Case &c : cases) {
    // Column 0 is even, so the even colour is visited first, which decides the tie between red and
    // blue.
    Held image(makeImage(4, 4, [&](size_t x, size_t) { return x % 2 ? c.odd : c.even; }));
    // Filled with -1, which no case expects, so a channel left unwritten shows up as a failure.
    float got[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(sampleColor(image, 0, 0, 2, c.type, got));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.expected[i]) << c.what << ", channel " << i;
  }
}

TEST(SampleColor, NodeLeavesTheColourAloneWithoutAnImage) {
  // Starts with values the later sample does not produce for red and blue, so both an unwanted
  // write and a missing one would be noticed.
  VuoColor colour = VuoColor_makeWithRGBA(0.25f, 0.5f, 0.75f, 1);
  vuo_image_sample_color__nodeEvent(nullptr, VuoPoint2d_make(0, 0), 0.25, VuoColorSample_Average,
                                    &colour);
  EXPECT_EQ(colour.r, 0.25f);
  EXPECT_EQ(colour.a, 1.0f);
  Held image(makeUniform(80, 8, {51, 102, 204, 255}));
  vuo_image_sample_color__nodeEvent(image, VuoPoint2d_make(-0.9f, 0), 0.25, VuoColorSample_Average,
                                    &colour);
  EXPECT_EQ(colour.r, 0.8f);
  EXPECT_EQ(colour.b, 0.2f);
}

}  // namespace
}  // namespace kesu::images
