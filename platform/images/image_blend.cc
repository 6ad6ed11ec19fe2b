// The "difference" blend.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

struct Straight {
  float r, g, b, a;
};

// 1 / alpha byte (0 for 0), so that undoing the premultiplication costs a product.
struct Reciprocals {
  float of[256];
  Reciprocals() {
    of[0] = 0;
    for (int a = 1; a < 256; ++a) of[a] = 1.0f / a;
  }
};
const Reciprocals kReciprocals;

inline Straight unpremultiply(const uint8_t *p) {
  float scale = kReciprocals.of[p[3]];
  return {p[2] * scale, p[1] * scale, p[0] * scale, p[3] / 255.0f};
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

// Where both rows are opaque at full opacity the formula is exactly the per-channel
// absolute difference with alpha 1. Writes that into `out` and returns whether both
// rows were opaque (when not, `out` must be written again by the formula).
bool opaqueDifference(uint8_t *__restrict out, const uint8_t *b, const uint8_t *f, size_t width) {
  size_t i = 0, bytes = width * 4;
#ifdef __SSE2__
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  __m128i opaque = alpha;
  for (; i + 16 <= bytes; i += 16) {
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    __m128i vf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + i));
    opaque = _mm_and_si128(opaque, _mm_and_si128(vb, vf));
    __m128i d = _mm_or_si128(_mm_subs_epu8(vb, vf), _mm_subs_epu8(vf, vb));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(d, alpha));
  }
  bool all = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(opaque, alpha), alpha)) == 0xffff;
#else
  bool all = true;
#endif
  for (; i < bytes; ++i) {
    if ((i & 3) == 3) {
      all = all && b[i] == 255 && f[i] == 255;
      out[i] = 255;
    } else {
      out[i] = b[i] > f[i] ? b[i] - f[i] : f[i] - b[i];
    }
  }
  return all;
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
      if (opacity == 1 && opaqueDifference(o, b, f, width)) return;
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
