// Colour sampling: the mean, darkest or lightest colour of a square box of pixels.
//
// The arithmetic is a fixed mix of single and double precision, so that every
// measurement repeats bit for bit: pixel values and comparisons in float, the centre's
// conversion in double. The average's sums are kept in double and the mean rounded to
// float once: float sums drift over a box (88 pixels of 0.8 average to 0.79999977),
// while a uniform box must read back as its pixels' value.
#include <cmath>
#include <cstdint>

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Clamped to 0..1 in double precision; NaN gives 0.
float unitClamp(float v) {
  double d = v;
  if (!(d >= 0)) return 0;
  return static_cast<float>(d > 1 ? 1 : d);
}

float lightness(float r, float g, float b) {
  return (std::fmax(r, std::fmax(g, b)) + std::fmin(r, std::fmin(g, b))) / 2;
}

struct Box {
  int32_t x0, x1, y0, y1;
};

Box boxOf(uint32_t W, uint32_t H, float centerX, float centerY, double width) {
  uint32_t half = W / 2;
  double c = std::fmax(0.0, std::fmin(2.0, width));
  int32_t r = clampi(static_cast<int32_t>(std::trunc(c / 2 * half)), 0, static_cast<int32_t>(half));
  auto fx = static_cast<float>(centerX * 0.5 + 0.5);
  auto fy = static_cast<float>(centerY * 0.5 / (double(H) / double(W)) + 0.5);
  float cx = unitClamp(fx) * static_cast<float>(W);
  float cy = unitClamp(fy) * static_cast<float>(H);
  auto edge = [](float v, uint32_t count) {
    return clampi(static_cast<int32_t>(std::trunc(v)), 0, static_cast<int32_t>(count) - 1);
  };
  auto rf = static_cast<float>(r);
  return {edge(cx - rf, W), edge(cx + rf, W), edge(cy - rf, H), edge(cy + rf, H)};
}

// The average of the box, each pixel un-premultiplied in float and the sums kept in
// double; the same arithmetic as the other sample types, four channels at a time.
void averageOf(VuoImage image, Box box, float rgba[4]) {
  constexpr float k = 0.0039215684f;
  typedef double Sums __attribute__((vector_size(32)));
  Sums sum = {0, 0, 0, 0};
  for (int32_t y = box.y0; y <= box.y1; ++y) {
    const uint8_t *row = rowOf(image, y);
    for (int32_t x = box.x0; x <= box.x1; ++x) {
      const uint8_t *p = row + x * 4;
      const float a = p[3] * k;
      if (!(std::fabs(double(a)) > 0.000001)) continue;  // adds 0 to every sum
      const Channels bgra = channelsAt(p) * k / a;
      sum += Sums{bgra[2], bgra[1], bgra[0], a};
    }
  }
  const double n = double(box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1);
  for (int i = 0; i < 4; ++i) rgba[i] = static_cast<float>(sum[i] / n);
}

}  // namespace

bool sampleColor(VuoImage image, float centerX, float centerY, double width, ColorSample sampleType,
                 float rgba[4]) {
  if (!image || !image->pixels) return false;
  auto W = static_cast<uint32_t>(image->pixelsWide), H = static_cast<uint32_t>(image->pixelsHigh);
  Box box = boxOf(W, H, centerX, centerY, width);
  if (sampleType == ColorSample::Average) {
    averageOf(image, box, rgba);
    return true;
  }
  constexpr float k = 0.0039215684f;

  float lowest[4] = {1, 1, 1, 1}, highest[4] = {0, 0, 0, 0};
  float chosen[4] = {0, 0, 0, 0};
  float darkest = 1, lightest = 0;
  for (int32_t y = box.y0; y <= box.y1; ++y) {
    const uint8_t *row = rowOf(image, y);
    for (int32_t x = box.x0; x <= box.x1; ++x) {
      const uint8_t *p = row + x * 4;
      float a = p[3] * k;
      float c[4] = {0, 0, 0, 0};
      if (std::fabs(double(a)) > 0.000001)
        c[0] = (p[2] * k) / a, c[1] = (p[1] * k) / a, c[2] = (p[0] * k) / a, c[3] = a;
      switch (sampleType) {
        case ColorSample::DarkestComponents:
          for (int i = 0; i < 4; ++i) lowest[i] = std::fmin(lowest[i], c[i]);
          break;
        case ColorSample::LightestComponents:
          for (int i = 0; i < 4; ++i) highest[i] = std::fmax(highest[i], c[i]);
          break;
        case ColorSample::Average:  // averageOf
          break;
        case ColorSample::DarkestColor:
        case ColorSample::LightestColor: {
          float l = lightness(c[0], c[1], c[2]);
          bool better = sampleType == ColorSample::DarkestColor ? l < darkest : l > lightest;
          if (better) {
            (sampleType == ColorSample::DarkestColor ? darkest : lightest) = l;
            for (int i = 0; i < 4; ++i) chosen[i] = c[i];
          }
          break;
        }
      }
    }
  }
  const float *result = chosen;
  switch (sampleType) {
    case ColorSample::DarkestComponents:
      result = lowest;
      break;
    case ColorSample::LightestComponents:
      result = highest;
      break;
    default:
      break;
  }
  for (int i = 0; i < 4; ++i) rgba[i] = result[i];
  return true;
}

}  // namespace kesu::images
