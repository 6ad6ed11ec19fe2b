// The blur's weighted taps, for the shapes whose weights the running sums cannot make:
// each pass a sum of taps in doubles, rounded to 8 bits, first along x and then along y.
#include <algorithm>
#include <cstddef>

#include "platform/images/image_blur_forms.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace kesu::images::blurs {


// One pass along x (`alongX`) or y of the taps at ± offset, normalised, from `in` (rows
// `inStride` apart) into `out`. With a spread, each pixel's samples all move by its
// shift and are read with linear filtering, as the running sums' shifted form does.
void tapPass(const uint8_t *in, size_t inStride, uint8_t *outBase, size_t outStride, size_t width,
             size_t height, const std::vector<Tap> &taps, int spread256, bool alongX) {
  const ptrdiff_t reach = taps.back().offset + (spread256 ? spread256 / 512 + 2 : 0);
  forEachRow(height, width * 4 * (alongX ? 1 : size_t(2 * reach + 1)), [&](size_t y) {
    uint8_t *o = outBase + y * outStride;
    const ptrdiff_t last = ptrdiff_t(alongX ? width : height) - 1;
    for (size_t x = 0; x < width; ++x) {
      const ptrdiff_t here = ptrdiff_t(alongX ? x : y);
      const int shift = spread256 ? blurShift256(blurJitter(uint32_t(x), uint32_t(y), !alongX),
                                                 spread256)
                                  : 0;
      const ptrdiff_t whole = shift >> 8;
      const double fraction = (shift & 255) / 256.0;
      auto read = [&](ptrdiff_t i, int c) {
        i = std::clamp<ptrdiff_t>(i, 0, last);
        return double(alongX ? in[y * inStride + size_t(i) * 4 + c]
                             : in[size_t(i) * inStride + x * 4 + c]);
      };
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (const Tap &t : taps)
          for (ptrdiff_t side : {1, -1}) {
            if (side < 0 && t.offset == 0) continue;
            const ptrdiff_t p = here + side * t.offset + whole;
            sum += t.weight * ((1 - fraction) * read(p, c) + fraction * read(p + 1, c));
          }
        o[x * 4 + c] = static_cast<uint8_t>(sum + 0.5);
      }
    }
  });
}

void tapBlur(VuoImage image, std::vector<Tap> taps, int spread256, VuoImage out,
             uint8_t *between) {
  double total = 0;
  for (const Tap &t : taps) total += t.offset ? 2 * t.weight : t.weight;
  for (Tap &t : taps) t.weight /= total;
  size_t width = image->pixelsWide, height = image->pixelsHigh;
  tapPass(image->pixels, image->bytesPerRow, between, width * 4, width, height, taps, spread256,
          true);
  tapPass(between, width * 4, out->pixels, out->bytesPerRow, width, height, taps, spread256,
          false);
}

}  // namespace kesu::images::blurs
