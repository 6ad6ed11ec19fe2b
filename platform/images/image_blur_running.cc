// The blur's running sums, for the box and the linear shape, whose weights are a box
// and a box convolved with itself. The quality of the linear shape leaves taps out,
// which the sums subtract again, and below 0.75 shifts each pixel's samples, which
// reads the sums at the two whole positions around the shifted one. Each pass rounds
// to 8 bits, first along x and then along y.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "platform/images/image_blur_forms.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images::blurs {
namespace {

constexpr size_t kStripRows = 8;           // rows that the x pass filters together
constexpr size_t kLanes = kStripRows * 4;  // their channels, interleaved
constexpr size_t kBlockBytes = 2048;       // columns (in bytes) of one tile
// Rows of one tile at the least, so that starting the sums stays a small part.
constexpr size_t kMinChunkRows = 64;

// ---- Running sums -------------------------------------------------------------------
//
// Order 1 is the box of taps |i| <= m: y[x] = y[x-1] + in[x+m] - in[x-m-1].
// Order 2 is the triangle of weights n - |i| for |i| < n (a box of n taps convolved
// with itself): its second difference is in[x+n-1] - 2 in[x-1] + in[x-n-1].
// The accumulators wrap modulo their width; only the final sum, which always fits,
// must be exact, so 16-bit lanes serve every triangle up to n = 16.

// floor((v + divisor / 2) / divisor) as a multiply and a shift, exact for every sum
// the kernel can reach (found once per kernel; Granlund and Montgomery's bound).
template <typename Acc>
struct Divider {
  uint64_t divisor, half;
  // For 16-bit sums: the high half of a 16-bit product, then a shift.
  uint16_t half16 = 0, multiplier16 = 0;
  int shift = 0;
  explicit Divider(const RunningKernel &k) : divisor(k.divisor), half(k.divisor / 2) {
    if constexpr (sizeof(Acc) <= 2) {
      uint64_t most = k.largest + half;
      for (int s = 16; s < 32 && !fast(); ++s) {
        uint64_t m = ((uint64_t(1) << s) + divisor - 1) / divisor;
        uint64_t excess = m * divisor - (uint64_t(1) << s);
        if (m <= 0xffff && most <= 0xffff && most * excess < (uint64_t(1) << s))
          half16 = uint16_t(half), multiplier16 = uint16_t(m), shift = s - 16;
      }
    }
  }
  bool fast() const { return multiplier16 != 0; }
  uint8_t operator()(Acc v) const {
    if constexpr (sizeof(Acc) <= 2) {
      uint16_t t = uint16_t(v + half16), m = multiplier16;
      return uint8_t(uint16_t((uint32_t(t) * uint32_t(m)) >> 16) >> shift);
    } else {
      return uint8_t((uint64_t(v) + half) / divisor);
    }
  }
};

// out[l] = divide(sums[l]) for `count` lanes, on a private copy of the divider that no
// store can alias.
template <typename Acc>
[[gnu::always_inline]] inline void divideInto(const Divider<Acc> &divider,
                                              const Acc *__restrict sums, uint8_t *__restrict out,
                                              size_t count) {
  const Divider<Acc> divide = divider;
  for (size_t l = 0; l < count; ++l) out[l] = divide(sums[l]);
}

// Starts the sums at position 0 of `lanes` interleaved series; at(i) gives series
// element i (any i within reach) as a pointer to its lanes.
template <int Order, typename Acc, typename At>
[[gnu::always_inline]] inline void startSums(const RunningKernel &k, At at, Acc *y, Acc *e,
                                             size_t lanes) {
  for (size_t l = 0; l < lanes; ++l) y[l] = e[l] = 0;
  for (int i = -k.reach(); i < k.reach(); ++i) {
    const uint8_t *p = at(i);
    auto w = static_cast<Acc>(k.weight(i));
    Acc slope = Order == 2 ? static_cast<Acc>(i >= 0 && i < k.size    ? 1
                                              : i < 0 && i >= -k.size ? -1
                                                                      : 0)
                           : 0;
    for (size_t l = 0; l < lanes; ++l) {
      y[l] = static_cast<Acc>(y[l] + w * p[l]);
      e[l] = static_cast<Acc>(e[l] + slope * p[l]);
    }
  }
}

// Advances the sums from position x - 1 to x; with Keep, also stores them in `kept`
// from the registers they are made in (copying y afterwards would read it back at
// another width than it was stored, which the processor cannot forward).
template <int Order, bool Keep, typename Acc, typename At>
[[gnu::always_inline]] inline void stepSumsKeeping(const RunningKernel &k, At at, ptrdiff_t x,
                                                   Acc *__restrict y, Acc *__restrict e,
                                                   Acc *__restrict kept, size_t lanes) {
  if constexpr (Order == 1) {
    const uint8_t *add = at(x + k.size), *drop = at(x - k.size - 1);
    for (size_t l = 0; l < lanes; ++l) {
      const auto v = static_cast<Acc>(y[l] + add[l] - drop[l]);
      y[l] = v;
      if constexpr (Keep) kept[l] = v;
    }
  } else {
    const uint8_t *ahead = at(x + k.size - 1), *mid = at(x - 1), *behind = at(x - k.size - 1);
    for (size_t l = 0; l < lanes; ++l) {
      e[l] = static_cast<Acc>(e[l] + ahead[l] + behind[l] - 2 * mid[l]);
      const auto v = static_cast<Acc>(y[l] + e[l]);
      y[l] = v;
      if constexpr (Keep) kept[l] = v;
    }
  }
}

template <int Order, typename Acc, typename At>
[[gnu::always_inline]] inline void stepSums(const RunningKernel &k, At at, ptrdiff_t x, Acc *y,
                                            Acc *e, size_t lanes) {
  stepSumsKeeping<Order, false, Acc>(k, at, x, y, e, nullptr, lanes);
}

// sums[l] = from[l] - Σ w[o] × (ahead[o][l] + behind[o][l]) over Taps taps, in one sweep
// so that each lane's sum stays in a register.
template <int Taps, typename Acc>
[[gnu::always_inline]] inline void subtractTaps(const Acc *from, Acc *sums,
                                                const uint8_t *const *ahead,
                                                const uint8_t *const *behind, const Acc *w,
                                                size_t lanes) {
  const uint8_t *__restrict a[Taps];
  const uint8_t *__restrict b[Taps];
  Acc weight[Taps];
  for (int o = 0; o < Taps; ++o) a[o] = ahead[o], b[o] = behind[o], weight[o] = w[o];
  for (size_t l = 0; l < lanes; ++l) {
    Acc v = from[l];
    for (int o = 0; o < Taps; ++o)
      v = static_cast<Acc>(v - weight[o] * static_cast<Acc>(a[o][l] + b[o][l]));
    sums[l] = v;
  }
}

// sums[l] = y[l] less the omitted taps about position x, four taps a sweep (sums may be
// y). The sums wrap like y; only the result, which is a sum of the kept weights, must
// fit.
template <typename Acc, typename At>
[[gnu::always_inline]] inline void subtractOmitted(const RunningKernel &k, At at, ptrdiff_t x,
                                                   const Acc *y, Acc *sums, size_t lanes) {
  constexpr int kGroup = 4;
  const Omitted *omitted = k.omitted;
  const int count = k.omittedCount;
  const Acc *from = y;
  for (int o = 0; o < count || o == 0; o += kGroup) {
    const uint8_t *ahead[kGroup], *behind[kGroup];
    Acc w[kGroup];
    const int taps = std::min(kGroup, count - o);
    for (int g = 0; g < taps; ++g) {
      ahead[g] = at(x + omitted[o + g].offset), behind[g] = at(x - omitted[o + g].offset);
      w[g] = static_cast<Acc>(omitted[o + g].weight);
    }
    switch (taps) {
      case 4: subtractTaps<4, Acc>(from, sums, ahead, behind, w, lanes); break;
      case 3: subtractTaps<3, Acc>(from, sums, ahead, behind, w, lanes); break;
      case 2: subtractTaps<2, Acc>(from, sums, ahead, behind, w, lanes); break;
      case 1: subtractTaps<1, Acc>(from, sums, ahead, behind, w, lanes); break;
      default: memcpy(sums, from, lanes * sizeof(Acc));
    }
    from = sums;
  }
}

// Shifted samples, divided: pixel i (four lanes from lane 4i) reads candidates[c] + 4i,
// the sums at whole positions c - kLag about it, and mixes the two around its shift by
// the shift's fraction F / 256 as t = a - aF / 256 + bF / 256, each product rounded
// down, so that every form below gives the same bytes.
// shiftOf(i) gives pixel i's shift in 1/256 pixel.
template <typename Acc, typename ShiftOf>
void shiftedDivideScalar(const Divider<Acc> &divide, const Acc *const *candidates,
                         ShiftOf shiftOf, uint8_t *out, size_t begin, size_t pixels) {
  using Wide = std::conditional_t<sizeof(Acc) <= 2, uint32_t, uint64_t>;
  for (size_t i = begin; i < pixels; ++i) {
    const int shift = shiftOf(i);
    const int whole = shift >> 8;
    const Wide fraction = Wide(shift & 255);
    const Acc *a = candidates[whole + kLag] + 4 * i, *b = candidates[whole + kLag + 1] + 4 * i;
    for (int c = 0; c < 4; ++c) {
      const Acc t = static_cast<Acc>(a[c] - ((Wide(a[c]) * fraction) >> 8) +
                                     ((Wide(b[c]) * fraction) >> 8));
      out[4 * i + c] = divide(t);
    }
  }
}

// The shifts from the jitter, as the passes read them.
struct JitterShift {
  const uint8_t *jitter;
  int spread256;
  int operator()(size_t i) const { return blurShift256(jitter[i], spread256); }
};

// The AVX2 kernel's form of a shift: its fraction in the low byte, and the two bits of
// its whole part plus kLag in the high bit of the high byte (odd) and the next (high),
// where byte blends read them.
inline uint16_t shiftCode(int shift) {
  const int whole = (shift >> 8) + kLag;
  return uint16_t((shift & 255) | (whole & 1) << 15 | (whole >> 1) << 14);
}
struct CodedShift {
  const uint16_t *codes;
  int operator()(size_t i) const {
    const int whole = (codes[i] >> 15 & 1) | (codes[i] >> 13 & 2);
    return (whole - kLag) * 256 + (codes[i] & 255);
  }
};

#ifdef __SSE2__
#define KESU_AVX2 __attribute__((target("avx2")))
// The AVX2 kernels keep their 16-bit sums "unpacked": the 32 byte lanes of a group
// widen, as the byte unpacks leave them, into a pair of registers, the first holding
// lanes 0 to 7 and 16 to 23, the second 8 to 15 and 24 to 31, and so lie in memory;
// the word-to-byte pack puts them back in order. The unpacks let one multiply-add of
// byte pairs weigh and add two byte lanes at once. Lanes past the last whole group are
// kept in order, by the portable loops.
struct Pair {
  __m256i lo, hi;
};

[[gnu::always_inline]] KESU_AVX2 inline Pair loadPair(const uint16_t *p) {
  return {_mm256_load_si256(reinterpret_cast<const __m256i *>(p)),
          _mm256_load_si256(reinterpret_cast<const __m256i *>(p + 16))};
}
[[gnu::always_inline]] KESU_AVX2 inline void storePair(uint16_t *p, Pair v) {
  _mm256_store_si256(reinterpret_cast<__m256i *>(p), v.lo);
  _mm256_store_si256(reinterpret_cast<__m256i *>(p + 16), v.hi);
}
[[gnu::always_inline]] KESU_AVX2 inline __m256i loadBytes(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Sums in order (as startSums makes them), 32 lanes a group, unpacked in place.
KESU_AVX2 void unpackSums(uint16_t *sums, size_t lanes) {
  for (size_t l = 0; l + 32 <= lanes; l += 32) {
    const Pair n = loadPair(sums + l);
    storePair(sums + l, {_mm256_permute2x128_si256(n.lo, n.hi, 0x20),
                         _mm256_permute2x128_si256(n.lo, n.hi, 0x31)});
  }
}

// The triangle's step of a group from position x - 1 to x, as stepSums: ahead, mid and
// behind are the lanes at x + n - 1, x - 1 and x - n - 1. aheadMid weighs the byte
// pairs (ahead, mid) by (1, -2).
[[gnu::always_inline]] KESU_AVX2 inline void stepGroup(Pair &y, Pair &e, const uint8_t *ahead,
                                                     const uint8_t *mid, const uint8_t *behind,
                                                     __m256i aheadMid) {
  const __m256i a = loadBytes(ahead), m = loadBytes(mid), b = loadBytes(behind);
  const __m256i zero = _mm256_setzero_si256();
  e.lo = _mm256_add_epi16(e.lo, _mm256_add_epi16(_mm256_maddubs_epi16(
                                                     _mm256_unpacklo_epi8(a, m), aheadMid),
                                                 _mm256_unpacklo_epi8(b, zero)));
  e.hi = _mm256_add_epi16(e.hi, _mm256_add_epi16(_mm256_maddubs_epi16(
                                                     _mm256_unpackhi_epi8(a, m), aheadMid),
                                                 _mm256_unpackhi_epi8(b, zero)));
  y.lo = _mm256_add_epi16(y.lo, e.lo);
  y.hi = _mm256_add_epi16(y.hi, e.hi);
}

// The most omitted taps of a triangle in 16-bit lanes (n <= 16).
constexpr int kMostOmitted = 16;

// The omitted taps about position x, each side, as pointers, and their weights in
// every byte.
struct OmittedTaps {
  const uint8_t *taps[2 * kMostOmitted];
  __m256i w[kMostOmitted];
  int count;
};
template <typename At>
[[gnu::always_inline]] KESU_AVX2 inline void omittedAbout(const RunningKernel &k, At at,
                                                          ptrdiff_t x, OmittedTaps &o) {
  o.count = k.omittedCount;
  for (int j = 0; j < o.count; ++j) {
    o.taps[2 * j] = at(x + k.omitted[j].offset);
    o.taps[2 * j + 1] = at(x - k.omitted[j].offset);
    o.w[j] = _mm256_set1_epi8(int8_t(k.omitted[j].weight));
  }
}

// The omitted taps of Taps pairs (o.count of them when Taps is -1) off a group, as
// subtractOmitted: v less w[j] × (taps[2j][at] + taps[2j + 1][at]), each product a
// multiply-add of the two sides' byte pair (at most 2 × 15 × 255, which fits).
template <int Taps>
[[gnu::always_inline]] KESU_AVX2 inline Pair lessOmitted(Pair v, const OmittedTaps &o, size_t at) {
  const int n = Taps >= 0 ? Taps : o.count;
  for (int j = 0; j < n; ++j) {
    const __m256i ahead = loadBytes(o.taps[2 * j] + at);
    const __m256i behind = loadBytes(o.taps[2 * j + 1] + at);
    const __m256i low = _mm256_unpacklo_epi8(ahead, behind);
    const __m256i high = _mm256_unpackhi_epi8(ahead, behind);
    v.lo = _mm256_sub_epi16(v.lo, _mm256_maddubs_epi16(low, o.w[j]));
    v.hi = _mm256_sub_epi16(v.hi, _mm256_maddubs_epi16(high, o.w[j]));
  }
  return v;
}

[[gnu::always_inline]] KESU_AVX2 inline __m256i aheadMidWeights() {
  return _mm256_set1_epi16(int16_t(uint16_t(0xfe01)));  // bytes 1, -2
}

// One row of the y pass: y and e (unpacked) stepped to row x (with Step), and sums = y
// less the omitted taps, in one sweep over the lanes.
template <int Taps, bool Step, typename At>
KESU_AVX2 void stepLessOmittedRow(const RunningKernel &k, At at, ptrdiff_t x, uint16_t *y,
                                  uint16_t *e, uint16_t *sums, size_t lanes) {
  OmittedTaps o;
  omittedAbout(k, at, x, o);
  const uint8_t *ahead = at(x + k.size - 1), *mid = at(x - 1), *behind = at(x - k.size - 1);
  const __m256i aheadMid = aheadMidWeights();
  size_t l = 0;
  for (; l + 32 <= lanes; l += 32) {
    Pair yv = loadPair(y + l);
    if constexpr (Step) {
      Pair ev = loadPair(e + l);
      stepGroup(yv, ev, ahead + l, mid + l, behind + l, aheadMid);
      storePair(e + l, ev);
      storePair(y + l, yv);
    }
    const Pair v = lessOmitted<Taps>(yv, o, l);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + l), v.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + l + 16), v.hi);
  }
  auto tail = [&](ptrdiff_t i) { return at(i) + l; };
  if (l < lanes) {
    if constexpr (Step) stepSums<2, uint16_t>(k, tail, x, y + l, e + l, lanes - l);
    subtractOmitted<uint16_t>(k, tail, x, y + l, sums + l, lanes - l);
  }
}

// The x pass's sums at every position p of a strip, unpacked and less the omitted
// taps: from(i) gives position i's kLanes lanes, and y and e hold position 0's sums in
// order. y and e stay in registers along the strip.
template <int Taps, typename From>
KESU_AVX2 void stepLessOmittedStrip(const RunningKernel &k, From from, uint16_t *y, uint16_t *e,
                                    uint16_t *sums, size_t positions) {
  static_assert(kLanes == 32, "one group a position");
  OmittedTaps o;
  omittedAbout(k, from, 0, o);
  const uint8_t *ahead = from(k.size - 1), *mid = from(-1), *behind = from(-k.size - 1);
  const __m256i aheadMid = aheadMidWeights();
  unpackSums(y, kLanes);
  unpackSums(e, kLanes);
  Pair yv = loadPair(y), ev = loadPair(e);
  for (size_t p = 0; p < positions; ++p) {
    const size_t at = p * kLanes;
    if (p) stepGroup(yv, ev, ahead + at, mid + at, behind + at, aheadMid);
    const Pair v = lessOmitted<Taps>(yv, o, at);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + at), v.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + at + 16), v.hi);
  }
}

// The 16-bit divider's multiply and shift on sixteen sums.
[[gnu::always_inline]] KESU_AVX2 inline __m256i divideSixteen(__m256i v, __m256i half,
                                                              __m256i multiplier, __m128i shift) {
  return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(v, half), multiplier), shift);
}

// divideInto for 16-bit sums, 32 lanes at a time: sums in order, or Unpacked.
template <bool Unpacked>
KESU_AVX2 void divideIntoAvx2(const Divider<uint16_t> &divide, const uint16_t *sums, uint8_t *out,
                              size_t count) {
  const __m256i half = _mm256_set1_epi16(int16_t(divide.half16));
  const __m256i multiplier = _mm256_set1_epi16(int16_t(divide.multiplier16));
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  size_t l = 0;
  for (; l + 32 <= count; l += 32) {
    const __m256i *v = reinterpret_cast<const __m256i *>(sums + l);
    __m256i packed = _mm256_packus_epi16(
        divideSixteen(_mm256_loadu_si256(v), half, multiplier, shift),
        divideSixteen(_mm256_loadu_si256(v + 1), half, multiplier, shift));
    if constexpr (!Unpacked) packed = _mm256_permute4x64_epi64(packed, 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + l), packed);
  }
  divideInto<uint16_t>(divide, sums + l, out + l, count - l);
}

// The shifted divide from the pixels' codes (shiftCode) and unpacked sums, eight pixels
// (a group of lanes) at a time: the bytes of shiftedDivideScalar. Each pixel's code is
// spread over its lanes, both bytes of a lane taking the code's high byte, whose top bit
// is the odd bit of the whole part plus kLag and the next its high bit; the fraction
// goes to the lane's high byte, as F × 256. The two bits choose the candidates.
KESU_AVX2 void shiftedDivideAvx2(const Divider<uint16_t> &divide, const uint16_t *const *candidates,
                                 const uint16_t *codes, uint8_t *out, size_t pixels) {
  const __m256i half = _mm256_set1_epi16(int16_t(divide.half16));
  const __m256i multiplier = _mm256_set1_epi16(int16_t(divide.multiplier16));
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  // The eight codes lie in both halves of a register. The first register of a pair
  // holds pixels 0, 1 (low half) and 4, 5 (high half), the second 2, 3 and 6, 7.
  const __m256i oddOf[2] = {
      _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3,  //
                       9, 9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11, 11, 11, 11),
      _mm256_setr_epi8(5, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7,  //
                       13, 13, 13, 13, 13, 13, 13, 13, 15, 15, 15, 15, 15, 15, 15, 15)};
  const __m256i fractionOf[2] = {
      _mm256_setr_epi8(-1, 0, -1, 0, -1, 0, -1, 0, -1, 2, -1, 2, -1, 2, -1, 2,  //
                       -1, 8, -1, 8, -1, 8, -1, 8, -1, 10, -1, 10, -1, 10, -1, 10),
      _mm256_setr_epi8(-1, 4, -1, 4, -1, 4, -1, 4, -1, 6, -1, 6, -1, 6, -1, 6,  //
                       -1, 12, -1, 12, -1, 12, -1, 12, -1, 14, -1, 14, -1, 14, -1, 14)};
  // In locals, which the byte stores below cannot alias.
  const uint16_t *local[kCandidates];
  for (int c = 0; c < kCandidates; ++c) local[c] = candidates[c];
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i eight =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + i)));
    __m256i mixed[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i odd = _mm256_shuffle_epi8(eight, oddOf[h]);
      const __m256i high = _mm256_slli_epi16(odd, 1);
      const __m256i fraction = _mm256_shuffle_epi8(eight, fractionOf[h]);
      __m256i c[kCandidates];
      for (int n = 0; n < kCandidates; ++n)
        c[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(local[n] + 4 * i) + h);
      // Candidates 2 high + 0, 1 and 2, then a = candidate whole + kLag and b the next.
      const __m256i h0 = _mm256_blendv_epi8(c[0], c[2], high);
      const __m256i h1 = _mm256_blendv_epi8(c[1], c[3], high);
      const __m256i h2 = _mm256_blendv_epi8(c[2], c[4], high);
      const __m256i a = _mm256_blendv_epi8(h0, h1, odd), b = _mm256_blendv_epi8(h1, h2, odd);
      const __m256i t = _mm256_add_epi16(_mm256_sub_epi16(a, _mm256_mulhi_epu16(a, fraction)),
                                         _mm256_mulhi_epu16(b, fraction));
      mixed[h] = divideSixteen(t, half, multiplier, shift);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i),
                        _mm256_packus_epi16(mixed[0], mixed[1]));
  }
  shiftedDivideScalar<uint16_t>(divide, candidates, CodedShift{codes}, out, i, pixels);
}
#undef KESU_AVX2

#define KESU_AVX512 __attribute__((target("avx512bw,avx512vl")))
// Eight pixels at a time, as shiftedFour, with the bits of the whole part as masks.
KESU_AVX512 void shiftedDivideAvx512(const Divider<uint16_t> &divide,
                                     const uint16_t *const *candidates, const uint8_t *jitter,
                                     int spread256, uint8_t *out, size_t pixels) {
  const __m512i spread = _mm512_set1_epi16(int16_t(spread256 << 3));
  const __m512i centre = _mm512_set1_epi16(255 << 4), lag = _mm512_set1_epi16(kLag << 8);
  const __m512i oddBit = _mm512_set1_epi16(1 << 8), highBit = _mm512_set1_epi16(2 << 8);
  const __m512i half = _mm512_set1_epi16(int16_t(divide.half16));
  const __m512i multiplier = _mm512_set1_epi16(int16_t(divide.multiplier16));
  const __m128i shift = _mm_cvtsi32_si128(divide.shift);
  // Pixel n's jitter into its four lanes.
  alignas(64) int16_t spreadOrder[32];
  for (int l = 0; l < 32; ++l) spreadOrder[l] = int16_t(l / 4);
  const __m512i order = _mm512_load_si512(spreadOrder);
  const uint16_t *local[kCandidates];
  for (int c = 0; c < kCandidates; ++c) local[c] = candidates[c];
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(jitter + i));
    const __m512i j =
        _mm512_permutexvar_epi16(order, _mm512_zextsi128_si512(_mm_cvtepu8_epi16(bytes)));
    const __m512i s =
        _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(j, 5), centre), spread);
    const __m512i whole = _mm512_add_epi16(s, lag);
    const __mmask32 odd = _mm512_test_epi16_mask(whole, oddBit);
    const __mmask32 high = _mm512_test_epi16_mask(whole, highBit);
    const __m512i fraction = _mm512_slli_epi16(s, 8);
    __m512i c[kCandidates];
    for (int n = 0; n < kCandidates; ++n) c[n] = _mm512_loadu_si512(local[n] + 4 * i);
    const __m512i a = _mm512_mask_blend_epi16(high, _mm512_mask_blend_epi16(odd, c[0], c[1]),
                                              _mm512_mask_blend_epi16(odd, c[2], c[3]));
    const __m512i b = _mm512_mask_blend_epi16(high, _mm512_mask_blend_epi16(odd, c[1], c[2]),
                                              _mm512_mask_blend_epi16(odd, c[3], c[4]));
    const __m512i t = _mm512_add_epi16(_mm512_sub_epi16(a, _mm512_mulhi_epu16(a, fraction)),
                                       _mm512_mulhi_epu16(b, fraction));
    const __m512i r =
        _mm512_srl_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(t, half), multiplier), shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i), _mm512_maskz_cvtepi16_epi8(~__mmask32(0), r));
  }
  shiftedDivideScalar<uint16_t>(divide, candidates, JitterShift{jitter, spread256}, out, i, pixels);
}
#undef KESU_AVX512
#endif

// The shifted divide of one row or strip, from its codes where k has them (only for the
// AVX2 kernel) or else its jitter.
template <typename Acc>
void shiftedDivide(const Divider<Acc> &divide, const Acc *const *candidates,
                   const RunningKernel &k, const uint8_t *jitter, const uint16_t *codes,
                   uint8_t *out, size_t pixels) {
#ifdef __SSE2__
  if constexpr (std::is_same_v<Acc, uint16_t>) {
    if (codes) return shiftedDivideAvx2(divide, candidates, codes, out, pixels);
    if (k.simd >= Simd::Avx512)
      return shiftedDivideAvx512(divide, candidates, jitter, k.spread256, out, pixels);
  }
#endif
  shiftedDivideScalar<Acc>(divide, candidates, JitterShift{jitter, k.spread256}, out, 0, pixels);
}

// Four pixels (from column x) of each of the strip's rows into four interleaved
// columns of lanes, and back: 4 × 4 transposes of 32-bit pixels.
[[gnu::always_inline]] inline void transposeIn(const uint8_t *const *rows, size_t x,
                                               uint8_t *lanes) {
#ifdef __SSE2__
  for (size_t half = 0; half < kStripRows; half += 4) {
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half] + x * 4));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 1] + x * 4));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 2] + x * 4));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[half + 3] + x * 4));
    __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    __m128i *o = reinterpret_cast<__m128i *>(lanes + half * 4);
    _mm_storeu_si128(o, _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(o + kLanes / 16, _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(o + 2 * kLanes / 16, _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(o + 3 * kLanes / 16, _mm_unpackhi_epi64(t1, t3));
  }
#else
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(lanes + c * kLanes + r * 4, rows[r] + (x + c) * 4, 4);
#endif
}

[[gnu::always_inline]] inline void transposeOut(const uint8_t *lanes, uint8_t *const *rows,
                                                size_t x) {
#ifdef __SSE2__
  for (size_t half = 0; half < kStripRows; half += 4) {
    const __m128i *in = reinterpret_cast<const __m128i *>(lanes + half * 4);
    __m128i c0 = _mm_loadu_si128(in), c1 = _mm_loadu_si128(in + kLanes / 16);
    __m128i c2 = _mm_loadu_si128(in + 2 * kLanes / 16), c3 = _mm_loadu_si128(in + 3 * kLanes / 16);
    __m128i t0 = _mm_unpacklo_epi32(c0, c1), t1 = _mm_unpackhi_epi32(c0, c1);
    __m128i t2 = _mm_unpacklo_epi32(c2, c3), t3 = _mm_unpackhi_epi32(c2, c3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half] + x * 4), _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 1] + x * 4),
                     _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 2] + x * 4),
                     _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[half + 3] + x * 4),
                     _mm_unpackhi_epi64(t1, t3));
  }
#else
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(rows[r] + (x + c) * 4, lanes + c * kLanes + r * 4, 4);
#endif
}

// The hand-written AVX2 kernels, where Avx2 and the lanes are 16 bits; otherwise the
// portable loops, which the compiler vectorises for each instruction set.
template <bool Avx2, typename Acc>
constexpr bool kAvx2Kernels = Avx2 && std::is_same_v<Acc, uint16_t>;

// Sums in order, or (Unpacked) as the AVX2 kernels leave them.
template <bool Avx2, typename Acc, bool Unpacked = false>
[[gnu::always_inline]] inline void divideLanes(const Divider<Acc> &divide, const Acc *sums,
                                               uint8_t *out, size_t count) {
  if constexpr (kAvx2Kernels<Avx2, Acc>)
    divideIntoAvx2<Unpacked>(divide, sums, out, count);
  else
    divideInto<Acc>(divide, sums, out, count);
}

// Calls f with the number of omitted taps as a constant where the kernels unroll them
// (up to four), or -1 for a count known only at run time.
template <typename F>
[[gnu::always_inline]] inline void withTapCount(int count, F &&f) {
  switch (count) {
    case 0: f(std::integral_constant<int, 0>()); break;
    case 1: f(std::integral_constant<int, 1>()); break;
    case 2: f(std::integral_constant<int, 2>()); break;
    case 3: f(std::integral_constant<int, 3>()); break;
    case 4: f(std::integral_constant<int, 4>()); break;
    default: f(std::integral_constant<int, -1>());
  }
}

// The x pass over one strip of kStripRows rows (from image row `row0`), columns
// [c0, c1) of a row `width` pixels wide, gathered into a padded, interleaved copy so
// that the lanes of all the rows advance together. outRows[r] receives columns c0 ..
// c1 - 1 from its byte 0. (The kernel and divider are copied into locals: the byte
// stores below could alias them, which would reload them on every pixel and keep the
// loops scalar.)
template <int Order, typename Acc, bool Avx2>
[[gnu::always_inline]] inline void runningStripX(const RunningKernel &kernel,
                                                 const Divider<Acc> &divider,
                                                 const uint8_t *const *rows,
                                                 uint8_t *const *outRows, size_t width, size_t c0,
                                                 size_t c1, size_t row0) {
  const RunningKernel k = kernel;
  const Divider<Acc> divide = divider;
  const ptrdiff_t lag = k.lag, pad = k.reach() + lag;
  const size_t span = c1 - c0, padded = span + 2 * pad, positions = span + 2 * lag;
  uint8_t *gathered = threadScratch<uint8_t>(0, padded * kLanes);
  uint8_t *filtered = threadScratch<uint8_t>(1, span * kLanes);
  for (size_t i = 0; i < padded;) {
    ptrdiff_t x = ptrdiff_t(c0 + i) - pad;
    if (x >= 0 && x + 4 <= ptrdiff_t(width) && i + 4 <= padded) {
      transposeIn(rows, size_t(x), gathered + i * kLanes);
      i += 4;
      continue;
    }
    x = std::clamp<ptrdiff_t>(x, 0, ptrdiff_t(width) - 1);
    for (size_t r = 0; r < kStripRows; ++r)
      memcpy(gathered + i * kLanes + r * 4, rows[r] + x * 4, 4);
    ++i;
  }
  // Position p of the sums stands for column p - lag of the span.
  auto at = [&](ptrdiff_t x) { return gathered + (x + pad) * kLanes; };
  auto from = [&](ptrdiff_t i) { return at(i - lag); };
  alignas(64) Acc y[kLanes], e[kLanes];
  startSums<Order, Acc>(k, from, y, e, kLanes);
  if (k.omittedCount == 0 && lag == 0) {
    for (size_t x = 0; x < span; ++x) {
      if (x) stepSums<Order, Acc>(k, at, x, y, e, kLanes);
      divideLanes<Avx2, Acc>(divide, y, filtered + x * kLanes, kLanes);
    }
  } else {
    // The whole strip's sums first, so that the omitted taps come off in one sweep along
    // it (positions a column apart lie kLanes apart in both).
    Acc *sums = threadScratch<Acc>(0, positions * kLanes);
    if constexpr (kAvx2Kernels<Avx2, Acc> && Order == 2) {
      withTapCount(k.omittedCount, [&](auto taps) {
        stepLessOmittedStrip<taps()>(k, from, y, e, sums, positions);
      });
    } else {
      memcpy(sums, y, sizeof y);
      for (size_t p = 1; p < positions; ++p)
        stepSumsKeeping<Order, true, Acc>(k, from, p, y, e, sums + p * kLanes, kLanes);
      subtractOmitted<Acc>(k, from, 0, sums, sums, positions * kLanes);
    }
    if (!lag) {
      divideLanes<Avx2, Acc, Order == 2>(divide, sums, filtered, span * kLanes);
    } else {
      // Pixel i of the strip is column i / kStripRows, row i % kStripRows: its shifts
      // lie in the table as they are read, for every strip that starts where one of the
      // table's does (runningBlur's chunks see to it); any other are made here.
      const uint8_t *jitter = nullptr;
      const uint16_t *codes = nullptr;
      if (row0 % kStripRows == 0) {
        const size_t at = row0 * width + c0 * kStripRows;
        if (k.codesAlongX) codes = k.codesAlongX + at;
        if (k.jitterAlongX) jitter = k.jitterAlongX + at;
      } else if (k.codesAlongX) {
        uint16_t *made = threadScratch<uint16_t>(3, span * kStripRows);
        for (size_t x = 0; x < span; ++x)
          for (size_t r = 0; r < kStripRows; ++r)
            made[x * kStripRows + r] = shiftCode(blurShift256(
                blurJitter(uint32_t(c0 + x), uint32_t(row0 + r), 0), k.spread256));
        codes = made;
      } else {
        uint8_t *made = threadScratch<uint8_t>(3, span * kStripRows);
        for (size_t x = 0; x < span; ++x)
          for (size_t r = 0; r < kStripRows; ++r)
            made[x * kStripRows + r] = blurJitter(uint32_t(c0 + x), uint32_t(row0 + r), 0);
        jitter = made;
      }
      const Acc *candidates[kCandidates];
      for (int c = 0; c < kCandidates; ++c) candidates[c] = sums + c * kLanes;
      shiftedDivide<Acc>(divide, candidates, k, jitter, codes, filtered, span * kStripRows);
    }
  }
  size_t x = 0;
  for (; x + 4 <= span; x += 4) transposeOut(filtered + x * kLanes, outRows, x);
  for (size_t r = 0; r < kStripRows; ++r)
    for (size_t xr = x; xr < span; ++xr)
      memcpy(outRows[r] + xr * 4, filtered + xr * kLanes + r * 4, 4);
}

// One tile of the blur: output rows [first, last) of the columns [c0, c1). The x pass
// fills a ring of rows just ahead of the y pass, so the x-filtered rows never leave
// the cache; the tile reads its input and writes its output once.
template <int Order, typename Acc, bool Avx2>
[[gnu::always_inline]] inline void runningTile(const RunningKernel &kernel,
                                               const Divider<Acc> &divider, VuoImage in,
                                               VuoImage out, size_t c0, size_t c1, size_t first,
                                               size_t last) {
  const RunningKernel k = kernel;
  const auto height = ptrdiff_t(in->pixelsHigh);
  const size_t bytes = (c1 - c0) * 4;
  // The y pass reads x rows from `row - reach - 1` to `row + reach - 1`, and the x pass
  // runs up to a strip ahead of that. A ring that can hold every row of the image (and
  // a strip past it) never wraps, which bounds it for kernels taller than the image.
  const ptrdiff_t ringRows =
      std::min(2 * k.reach() + 2 * ptrdiff_t(kStripRows), height + ptrdiff_t(kStripRows));
  uint8_t *ring = threadScratch<uint8_t>(2, size_t(ringRows) * bytes);
  auto ringRow = [&](ptrdiff_t t) { return ring + size_t(t % ringRows) * bytes; };
  auto at = [&](ptrdiff_t t) { return ringRow(std::clamp<ptrdiff_t>(t, 0, height - 1)); };

  // Filters the strips of x rows up to row `wanted` (or the last row) into the ring.
  const ptrdiff_t lag = k.lag, start = ptrdiff_t(first) - lag;
  ptrdiff_t produced = std::max<ptrdiff_t>(0, start - k.reach());
  const uint8_t *rows[kStripRows];
  uint8_t *outRows[kStripRows];
  const size_t prefetchFrom =
      size_t(std::max<ptrdiff_t>(0, ptrdiff_t(c0) - k.reach() - lag)) * 4;
  const size_t prefetchTo = std::min(in->pixelsWide, c1 + size_t(k.reach() + lag)) * 4;
  auto produceThrough = [&](ptrdiff_t wanted) __attribute__((always_inline)) {
    wanted = std::min(wanted, height - 1);
    for (; produced <= wanted; produced += kStripRows) {
      for (size_t r = 0; r < kStripRows; ++r) {
        ptrdiff_t t = produced + ptrdiff_t(r);
        rows[r] = rowOf(in, size_t(std::min(t, height - 1)));
        // Rows past the bottom edge are filtered too, into ring rows nobody reads.
        outRows[r] = ringRow(t);
      }
      runningStripX<Order, Acc, Avx2>(kernel, divider, rows, outRows, in->pixelsWide, c0, c1,
                                size_t(produced));
      // The next strip's rows lie a stride apart, which the hardware prefetcher does
      // not follow across pages: ask for them while this strip's sums run.
      for (size_t r = 0; r < kStripRows; ++r) {
        const uint8_t *next =
            rowOf(in, size_t(std::min(produced + ptrdiff_t(kStripRows + r), height - 1)));
        for (size_t b = prefetchFrom; b < prefetchTo; b += 64) __builtin_prefetch(next + b);
      }
    }
  };

  alignas(64) Acc y[kBlockBytes], e[kBlockBytes];
  produceThrough(start + k.reach());
  startSums<Order, Acc>(
      k, [&](ptrdiff_t i) { return at(start + i); }, y, e, bytes);
  if (k.omittedCount == 0 && lag == 0) {
    for (size_t row = first; row < last; ++row) {
      produceThrough(ptrdiff_t(row) + k.reach());
      if (row > first) stepSums<Order, Acc>(k, at, row, y, e, bytes);
      divideLanes<Avx2, Acc>(divider, y, rowOf(out, row) + c0 * 4, bytes);
    }
    return;
  }
  // The sums of the last kCandidates rows, each less the omitted taps; a shifted row is
  // written once the sums kLag rows below it are there.
  Acc *sums = threadScratch<Acc>(1, kCandidates * kBlockBytes);
  auto sumsRow = [&](ptrdiff_t t) { return sums + size_t(t - start) % kCandidates * kBlockBytes; };
  if constexpr (kAvx2Kernels<Avx2, Acc> && Order == 2) unpackSums(y, bytes), unpackSums(e, bytes);
  for (ptrdiff_t t = start; t < ptrdiff_t(last) + lag; ++t) {
    produceThrough(t + k.reach());
    if constexpr (kAvx2Kernels<Avx2, Acc> && Order == 2) {
      withTapCount(k.omittedCount, [&](auto taps) {
        if (t > start)
          stepLessOmittedRow<taps(), true>(k, at, t, y, e, sumsRow(t), bytes);
        else
          stepLessOmittedRow<taps(), false>(k, at, t, y, e, sumsRow(t), bytes);
      });
    } else {
      if (t > start) stepSums<Order, Acc>(k, at, t, y, e, bytes);
      subtractOmitted<Acc>(k, at, t, y, sumsRow(t), bytes);
    }
    if (!lag) {
      divideLanes<Avx2, Acc, Order == 2>(divider, sumsRow(t), rowOf(out, size_t(t)) + c0 * 4,
                                         bytes);
      continue;
    }
    const ptrdiff_t row = t - lag;
    if (row < ptrdiff_t(first)) continue;
    const size_t pixels = c1 - c0;
    const size_t at = size_t(row) * in->pixelsWide + c0;
    const uint8_t *jitter = k.jitterAlongY ? k.jitterAlongY + at : nullptr;
    const uint16_t *codes = k.codesAlongY ? k.codesAlongY + at : nullptr;
    const Acc *candidates[kCandidates];
    for (int c = 0; c < kCandidates; ++c) candidates[c] = sumsRow(row - lag + c);
    shiftedDivide<Acc>(divider, candidates, k, jitter, codes, rowOf(out, size_t(row)) + c0 * 4,
                       pixels);
  }
}

// The hot 16-bit instances are compiled for AVX2 as well and picked at run time by
// the processor (not through ifunc resolvers, which run before sanitizers start).
#define KESU_RUNNING_TILE(NAME, TARGET, ORDER, AVX2)                                              \
  TARGET void NAME(const RunningKernel &k, const Divider<uint16_t> &d, VuoImage in, VuoImage out, \
                   size_t c0, size_t c1, size_t first, size_t last) {                             \
    runningTile<ORDER, uint16_t, AVX2>(k, d, in, out, c0, c1, first, last);                       \
  }
#define KESU_AVX2 __attribute__((target("avx2")))
KESU_RUNNING_TILE(runningTile1, , 1, false)
KESU_RUNNING_TILE(runningTile2, , 2, false)
KESU_RUNNING_TILE(runningTile1Avx2, KESU_AVX2, 1, true)
KESU_RUNNING_TILE(runningTile2Avx2, KESU_AVX2, 2, true)
// The shifted blur's extra sweeps gain from the wider vectors too. Clang takes no
// vector width in a target attribute, so its builds keep their default width.
#ifdef __clang__
#define KESU_AVX512_WIDE __attribute__((target("avx512bw,avx512vl")))
#else
#define KESU_AVX512_WIDE __attribute__((target("avx512bw,avx512vl,prefer-vector-width=512")))
#endif
KESU_RUNNING_TILE(runningTile2Avx512, KESU_AVX512_WIDE, 2, false)
#undef KESU_AVX512_WIDE
#undef KESU_AVX2
#undef KESU_RUNNING_TILE

template <int Order, typename Acc>
void runTile(const RunningKernel &k, const Divider<Acc> &d, VuoImage in, VuoImage out, size_t c0,
             size_t c1, size_t first, size_t last) {
  if constexpr (std::is_same_v<Acc, uint16_t>) {
    auto *tile = Order == 2 && k.simd >= Simd::Avx512 ? runningTile2Avx512
                 : k.simd >= Simd::Avx2 ? (Order == 1 ? runningTile1Avx2 : runningTile2Avx2)
                                        : (Order == 1 ? runningTile1 : runningTile2);
    tile(k, d, in, out, c0, c1, first, last);
  } else {
    runningTile<Order, Acc, false>(k, d, in, out, c0, c1, first, last);
  }
}

// Tiles of kBlockBytes columns, each cut into chunks of rows when there are too few
// blocks to keep every core busy. Each tile starts its sums afresh, exactly, so the
// split never shows in the result.
template <int Order, typename Acc>
void runningBlur(VuoImage image, const RunningKernel &k, VuoImage out) {
  Divider<Acc> divide(k);
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  constexpr size_t kBlockPixels = kBlockBytes / 4;
  size_t blocks = (width + kBlockPixels - 1) / kBlockPixels;
  // As many chunks as finish soonest: the tiles run in rounds over the threads, and each
  // chunk's x pass also filters the rows that its sums start from, above and below it
  // (about half a row's cost each, the y pass being the other half).
  const size_t threads = bandThreads(), extra = size_t(k.reach() + k.lag);
  size_t most = std::max<size_t>(1, height / std::max<size_t>(kMinChunkRows, 4 * k.reach()));
  size_t chunks = 1, soonest = std::numeric_limits<size_t>::max();
  for (size_t c = 1; c <= most; ++c) {
    const size_t rounds = (blocks * c + threads - 1) / threads;
    const size_t cost = rounds * ((height + c - 1) / c + extra);
    if (cost < soonest) chunks = c, soonest = cost;
  }
  size_t chunkRows = (height + chunks - 1) / chunks;
  // A chunk starts where its x pass starts on a whole strip of the shifts' table: up to
  // a strip earlier than an even split.
  const size_t phase = size_t(k.lag + k.reach()) % kStripRows;
  auto chunkStart = [&](size_t c) {
    if (c == 0 || c >= chunks) return c ? height : 0;
    const size_t even = c * chunkRows;
    return std::min(height, even - (even + kStripRows - phase) % kStripRows);
  };
  runBands(blocks * chunks, chunkRows * kBlockBytes * 3, [&](size_t begin, size_t end) {
    for (size_t u = begin; u < end; ++u) {
      size_t c0 = (u % blocks) * kBlockPixels, chunk = u / blocks;
      runTile<Order, Acc>(k, divide, image, out, c0, std::min(width, c0 + kBlockPixels),
                          chunkStart(chunk), chunkStart(chunk + 1));
    }
  });
}

// Whether 16-bit lanes hold k's sums.
bool sixteenBit(const RunningKernel &k) {
  return k.largest <= std::numeric_limits<uint16_t>::max() && Divider<uint16_t>(k).fast();
}

template <int Order>
void runningBlurAnyWidth(VuoImage image, const RunningKernel &k, VuoImage out) {
  if (sixteenBit(k))
    runningBlur<Order, uint16_t>(image, k, out);
  else if (k.largest <= std::numeric_limits<uint32_t>::max())
    runningBlur<Order, uint32_t>(image, k, out);
  else
    runningBlur<Order, uint64_t>(image, k, out);
}

// Points k at every pixel's shift for a width × height image, made in `scratch` when
// the size or the form is new to it: coded for the AVX2 kernel, or else blurJitter's
// bytes, which the other forms read.
void useShifts(RunningKernel &k, BlurScratch &scratch, size_t width, size_t height) {
  const bool coded = k.simd == Simd::Avx2 && sixteenBit(k);
  const int form = coded ? k.spread256 : 0;
  // The x pass filters whole strips, past the last row too.
  const size_t strips = (height + kStripRows - 1) / kStripRows;
  const size_t pixels = width * (strips * kStripRows + height);
  if (scratch.shiftsWide != width || scratch.shiftsHigh != height ||
      scratch.shiftsForm != form) {
    scratch.shifts.resize(coded ? pixels : (pixels + 1) / 2);
    auto make = [&](auto *table, auto value) {
      auto *alongY = table + width * strips * kStripRows;
      forEachRow(strips, width * kStripRows, [&](size_t s) {
        auto *strip = table + s * width * kStripRows;
        for (size_t x = 0; x < width; ++x)
          for (size_t r = 0; r < kStripRows; ++r)
            strip[x * kStripRows + r] = value(x, s * kStripRows + r, 0);
      });
      forEachRow(height, width, [&](size_t y) {
        for (size_t x = 0; x < width; ++x) alongY[y * width + x] = value(x, y, 1);
      });
    };
    if (coded)
      make(scratch.shifts.data(), [&](size_t x, size_t y, uint32_t pass) {
        return shiftCode(blurShift256(blurJitter(uint32_t(x), uint32_t(y), pass), k.spread256));
      });
    else
      make(reinterpret_cast<uint8_t *>(scratch.shifts.data()),
           [](size_t x, size_t y, uint32_t pass) {
             return blurJitter(uint32_t(x), uint32_t(y), pass);
           });
    scratch.shiftsWide = width, scratch.shiftsHigh = height, scratch.shiftsForm = form;
  }
  if (coded) {
    k.codesAlongX = scratch.shifts.data();
    k.codesAlongY = k.codesAlongX + width * strips * kStripRows;
  } else {
    k.jitterAlongX = reinterpret_cast<const uint8_t *>(scratch.shifts.data());
    k.jitterAlongY = k.jitterAlongX + width * strips * kStripRows;
  }
}

}  // namespace

void runningSumsBlur(VuoImage image, RunningKernel k, VuoImage out, BlurScratch &scratch) {
  // One instruction set for the whole blur, whatever a test sets meanwhile.
  k.simd = simd();
  if (k.spread256) useShifts(k, scratch, image->pixelsWide, image->pixelsHigh);
  if (k.order == 1)
    runningBlurAnyWidth<1>(image, k, out);
  else
    runningBlurAnyWidth<2>(image, k, out);
}

}  // namespace kesu::images::blurs
