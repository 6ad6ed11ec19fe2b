// The disc blur: a 2D mean, each row of the disc a run of columns.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/images/image_blur_forms.h"
#include "platform/images/image_internal.h"

namespace kesu::images::blurs {

// The mean over the pixels within r of each pixel, each row of the disc a run of
// columns summed from the row's prefix sums.
void discBlur(VuoImage image, double r, VuoImage out) {
  auto radius = static_cast<ptrdiff_t>(std::floor(r));
  auto width = static_cast<ptrdiff_t>(image->pixelsWide);
  auto height = static_cast<ptrdiff_t>(image->pixelsHigh);
  std::vector<ptrdiff_t> halfWidth(radius + 1);
  size_t count = 0;
  for (ptrdiff_t j = 0; j <= radius; ++j) {
    halfWidth[j] = static_cast<ptrdiff_t>(std::floor(std::sqrt(r * r - double(j * j))));
    count += (2 * halfWidth[j] + 1) * (j ? 2 : 1);
  }
  forEachRow(height, width * 4 * (2 * radius + 1), [&](size_t y) {
    uint64_t *prefix = threadScratch<uint64_t>(0, (width + 2 * radius + 1) * 4);
    uint64_t *sum = threadScratch<uint64_t>(1, width * 4);
    std::fill(sum, sum + width * 4, 0);
    for (ptrdiff_t j = -radius; j <= radius; ++j) {
      const uint8_t *row = rowOf(image, std::clamp<ptrdiff_t>(ptrdiff_t(y) + j, 0, height - 1));
      // prefix[i] sums padded columns below i - radius (edges repeated).
      for (int c = 0; c < 4; ++c) prefix[c] = 0;
      for (ptrdiff_t i = 0; i < width + 2 * radius; ++i) {
        const uint8_t *p = row + std::clamp<ptrdiff_t>(i - radius, 0, width - 1) * 4;
        for (int c = 0; c < 4; ++c) prefix[(i + 1) * 4 + c] = prefix[i * 4 + c] + p[c];
      }
      ptrdiff_t hw = halfWidth[std::abs(j)];
      for (ptrdiff_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
          sum[x * 4 + c] +=
              prefix[(x + radius + hw + 1) * 4 + c] - prefix[(x + radius - hw) * 4 + c];
    }
    uint8_t *o = rowOf(out, y);
    for (ptrdiff_t i = 0; i < width * 4; ++i)
      o[i] = static_cast<uint8_t>((sum[i] + count / 2) / count);
  });
}

}  // namespace kesu::images::blurs
