// Helpers shared by the image library's own files; not for other libraries.
//
// Thread safety: everything here may be called from any thread; threadScratch hands
// out memory of the calling thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/images/VuoImage.h"
#include "platform/images/image_bands.h"

// A new image at count 0 with `source`'s size and attributes that shares its pixels
// (the new image holds a reference to `source` until it is freed). Null for null.
VuoImage kesu_images_makeSharingPixels(VuoImage source);

namespace kesu::images {

inline uint8_t *rowOf(VuoImage image, size_t y) { return image->pixels + y * image->bytesPerRow; }

// The four channels of a pixel (in memory order) side by side, so that a pixel loop
// does each step as one vector operation with exactly the arithmetic, lane by lane,
// of the channel-by-channel form.
typedef float Channels __attribute__((vector_size(16)));
typedef int32_t ChannelInts __attribute__((vector_size(16)));

inline Channels channelsAt(const uint8_t *pixel) {
#if defined(__SSE2__)
  // Widened in integer lanes and converted at once: four scalar conversions each
  // wait on the register they partly write, which made this loop several times slower.
  int32_t packed;
  std::memcpy(&packed, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero), zero);
  return reinterpret_cast<Channels>(_mm_cvtepi32_ps(wide));
#else
  return Channels{float(pixel[0]), float(pixel[1]), float(pixel[2]), float(pixel[3])};
#endif
}

// Stores the channels (each from 0 to 255.5) truncated to bytes.
inline void storeChannels(uint8_t *pixel, Channels value) {
#if defined(__SSE2__)
  const __m128i v = _mm_cvttps_epi32(reinterpret_cast<__m128>(value));
  const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v));
  std::memcpy(pixel, &packed, 4);
#else
  const ChannelInts v = __builtin_convertvector(value, ChannelInts);
  for (int c = 0; c < 4; ++c) pixel[c] = static_cast<uint8_t>(v[c]);
#endif
}


// A new image at count 0 of the given size with `like`'s scale factor, target and
// colour depth (and no mipmaps); null when the size is 0 or too large.
VuoImage makeLike(VuoImage like, size_t width, size_t height);

// The instruction sets that the hot loops are compiled for as well, picked at run time
// (not through ifunc resolvers, which run before sanitizers start), in order.
enum class Simd { Baseline, Avx2, Avx512 };
// What the processor runs, unless a test has limited it.
Simd simd();
// Tests: uses no more than `most` from now on, so that every form can be checked on
// one machine.
void limitSimd(Simd most);
inline bool hasAvx2() { return simd() >= Simd::Avx2; }
inline bool hasAvx512() { return simd() >= Simd::Avx512; }

// A channel value in 0..1 as a byte, rounded to nearest.
inline uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// The libvips-style row loop: body(y) writes output row y; the rows run in bands on
// as many cores as `costPerRow` (bytes touched per output row) and `bound` make
// worthwhile.
template <typename F>
void forEachRow(size_t rows, size_t costPerRow, Bound bound, F &&body) {
  runBands(rows, costPerRow, 1, bound, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) body(y);
  });
}
template <typename F>
void forEachRow(size_t rows, size_t costPerRow, F &&body) {
  forEachRow(rows, costPerRow, Bound::Compute, std::forward<F>(body));
}

// Working memory that belongs to the calling thread and grows but never shrinks, so a
// pixel loop allocates only the first time it meets a size. `slot` (0 to 3) tells
// apart the buffers of one type that a thread uses at the same time; a later call
// with the same type and slot may move the buffer.
template <typename T>
T *threadScratch(int slot, size_t count) {
  thread_local std::vector<T> buffers[4];
  std::vector<T> &buffer = buffers[slot];
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

// The part of an image between texture coordinates (u0, v0) and (u0 + su, v0 + sv).
struct TextureRect {
  double u0, v0, su, sv;
};
enum class Filter { Bilinear, AreaMean };

// `rect` of `image` stretched over a new width × height image like `image` (null when
// the size is 0). Bilinear samples at each output pixel's centre, edges repeated;
// AreaMean averages the area behind each output pixel.
VuoImage resample(VuoImage image, TextureRect rect, size_t width, size_t height, Filter filter);

}  // namespace kesu::images
