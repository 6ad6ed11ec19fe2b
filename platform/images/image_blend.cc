// The "difference" blend.
#include <cstring>

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

struct Straight {
  float r, g, b, a;
};

inline Straight unpremultiply(const uint8_t *p) {
  float a = p[3] / 255.0f;
  float scale = p[3] ? 1.0f / (255.0f * a) : 0.0f;
  return {p[2] * scale, p[1] * scale, p[0] * scale, a};
}

// One pixel of the blend; `out`, `b` and `f` are B, G, R, A bytes.
inline void blendPixel(uint8_t *out, const uint8_t *b8, const uint8_t *f8, float opacity,
                       bool replaceOpacity) {
  Straight b = unpremultiply(b8), f = unpremultiply(f8);
  f.a *= opacity;
  auto channel = [&](float bc, float fc) {
    float d = std::clamp(std::fabs(bc - fc), 0.0f, 1.0f);
    if (replaceOpacity) d = fc + (d - fc) * b.a;
    return d * f.a + bc * b.a * (1 - f.a);
  };
  out[2] = toByte(channel(b.r, f.r));
  out[1] = toByte(channel(b.g, f.g));
  out[0] = toByte(channel(b.b, f.b));
  out[3] = toByte(f.a + b.a * (1 - f.a));
}

bool allOpaque(const uint8_t *row, size_t width) {
  uint8_t all = 255;
  for (size_t x = 0; x < width; ++x) all &= row[x * 4 + 3];
  return all == 255;
}

// Where both rows are opaque at full opacity the formula is exactly the per-channel
// absolute difference with alpha 1; this form of it vectorises.
void opaqueDifference(uint8_t *out, const uint8_t *b, const uint8_t *f, size_t width) {
  for (size_t i = 0; i < width * 4; ++i) {
    uint8_t d = b[i] > f[i] ? b[i] - f[i] : f[i] - b[i];
    out[i] = (i & 3) == 3 ? 255 : d;
  }
}

}  // namespace

VuoImage blendDifference(VuoImage background, VuoImage foreground, double foregroundOpacity,
                         bool replaceOpacity) {
  if (!background && !foreground) return nullptr;
  if (!foreground) return background;
  if (!background && foregroundOpacity == 1) return foreground;

  VuoImage like = background ? background : foreground;
  size_t width = like->pixelsWide, height = like->pixelsHigh;
  // A foreground of another size, or a missing background, is first stretched over the
  // output (the 1 × 1 transparent stand-in stretches to transparent black).
  VuoImage stretched = nullptr, blank = nullptr;
  if (foreground->pixelsWide != width || foreground->pixelsHigh != height) {
    stretched = resample(foreground, {0, 0, 1, 1}, width, height, Filter::Bilinear);
    if (!stretched) return nullptr;
    foreground = stretched;
  }
  if (!background) {
    blank = VuoImage_makeUninitialised(width, height);
    if (!blank) return nullptr;
    for (size_t y = 0; y < height; ++y) memset(rowOf(blank, y), 0, width * 4);
    background = blank;
  }

  VuoImage out = makeLike(like, width, height);
  if (out) {
    out->colorDepth = std::max(background->colorDepth, foreground->colorDepth);
    auto opacity = static_cast<float>(foregroundOpacity);
    forEachRow(height, width * 12, [&](size_t y) {
      uint8_t *o = rowOf(out, y);
      const uint8_t *b = rowOf(background, y), *f = rowOf(foreground, y);
      if (opacity == 1 && allOpaque(b, width) && allOpaque(f, width)) {
        opaqueDifference(o, b, f, width);
        return;
      }
      for (size_t x = 0; x < width; ++x)
        blendPixel(o + x * 4, b + x * 4, f + x * 4, opacity, replaceOpacity);
    });
  }
  for (VuoImage temporary : {stretched, blank}) {
    VuoImage_retain(temporary);
    VuoImage_release(temporary);
  }
  return out;
}

}  // namespace kesu::images
