// The "difference" blend.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images {
namespace {

// The formula over a row, written so that the vectoriser takes the whole loop: no
// branches (the alpha-0 case is a factor of 0), and the premultiplication undone by a
// division.
template <bool ReplaceOpacity>
[[gnu::always_inline]] inline void blendRowBody(uint8_t *__restrict out, const uint8_t *__restrict b8,
                                                const uint8_t *__restrict f8, size_t width,
                                                float opacity) {
  for (size_t x = 0; x < width; ++x) {
    const uint8_t *b = b8 + 4 * x, *f = f8 + 4 * x;
    float bAlpha = b[3], fAlpha = f[3];
    float bScale = float(bAlpha > 0) / std::max(bAlpha, 1.0f);
    float fScale = float(fAlpha > 0) / std::max(fAlpha, 1.0f);
    float ba = bAlpha * (1.0f / 255), fa = fAlpha * (1.0f / 255) * opacity;
    float behind = ba * (1 - fa);
    auto channel = [&](int c) __attribute__((always_inline)) {
      float bc = b[c] * bScale, fc = f[c] * fScale;
      float d = std::min(std::fabs(bc - fc), 1.0f);
      if constexpr (ReplaceOpacity) d = fc + (d - fc) * ba;
      out[4 * x + c] = toByte(d * fa + bc * behind);
    };
    // Written out, not looped: an inner loop would keep the pixel loop scalar.
    channel(0), channel(1), channel(2);
    out[4 * x + 3] = toByte(fa + behind);
  }
}

template <bool ReplaceOpacity>
void blendRow(uint8_t *out, const uint8_t *b, const uint8_t *f, size_t width, float opacity) {
  blendRowBody<ReplaceOpacity>(out, b, f, width, opacity);
}
template <bool ReplaceOpacity>
__attribute__((target("avx2"))) void blendRowAvx2(uint8_t *out, const uint8_t *b, const uint8_t *f,
                                                  size_t width, float opacity) {
  blendRowBody<ReplaceOpacity>(out, b, f, width, opacity);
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
    forEachRow(height, width * 12, Bound::Memory, [&](size_t y) {
      uint8_t *o = rowOf(out, y);
      const uint8_t *b = rowOf(background, y), *f = rowOf(foreground, y);
      if (opacity == 1 && opaqueDifference(o, b, f, width)) return;
      auto *row = replaceOpacity ? (hasAvx2() ? blendRowAvx2<true> : blendRow<true>)
                                 : (hasAvx2() ? blendRowAvx2<false> : blendRow<false>);
      row(o, b, f, width, opacity);
    });
  }
  for (VuoImage temporary : {stretched, blank}) {
    VuoImage_retain(temporary);
    VuoImage_release(temporary);
  }
  return out;
}

}  // namespace kesu::images
