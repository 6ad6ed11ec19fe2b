// The image operations of the image node classes, on images in memory.
//
// Every operation takes its input images borrowed (it neither retains nor releases
// them) and returns either null (no image), one of its inputs itself (where stated),
// or a new image at count 0 that the caller retains. Operations are pure: the same
// inputs give the same pixels, whatever the thread count. They may be called from
// any thread at once; full-size images are processed in row bands on every core.
//
// Coordinates: texture coordinates run from 0 to 1 across an image, (0, 0) being the
// bottom-left corner; a pixel's centre in an image W wide is at (x + 0.5) / W.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/images/VuoImage.h"

namespace kesu::images {

// In the order of the platform's blur-shape enumeration.
enum class BlurShape { Gaussian, Linear, Box, Disc };

// Per-caller working memory of the blur, reused from call to call so that blurring
// frame after frame of one size allocates only the output. Not shareable between
// threads at once.
struct BlurScratch {
  std::vector<uint8_t> between;  // the first pass's result
  // The linear blur's per-pixel shifts of both passes at the last size it shifted (they
  // depend on the position alone), made once, in the form that its kernels read.
  std::vector<uint16_t> shifts;
  size_t shiftsWide = 0, shiftsHigh = 0;
  int shiftsForm = -1;  // 0: jitter bytes; otherwise the spread of the coded shifts
};

// A blur of `radius` (in points; times the image's scale factor in pixels), output
// at the input's size and colour depth. A radius below 0.0001 (or NaN) gives `image`
// itself. Edges repeat the edge pixels. Each pass rounds to 8 bits, first along x and
// then along y.
//
// "linear": weights w(i) = 1 - i / (1.4 r + 1) for i < n = ceil(1.4 r + 1). `quality`
// (0 to 1) thins the taps: a pass takes the centre and, for k = 1 to ceil(n × quality)
// - 1, the taps at ± int(k / quality), dividing by the sum of the weights it took.
// Below quality 0.75 every sample position of a pixel moves along the pass by the same
// shift, blurShift256(blurJitter(x, y, pass), blurSpread256(n, quality)) / 256 pixels,
// read with linear filtering; the jitter is a hash of the position, so the same
// picture always blurs the same way. When 1.4 r + 1 is a whole number the weights are
// integers times one divisor: running sums of the full triangle (a box of n taps
// convolved with itself), less the taps that the quality leaves out, compute them
// exactly at constant cost per pixel whatever the radius.
// "box": equal weights for |i| <= r. "gaussian": exp(-i² / 2σ²) with σ = r / 2, for
// |i| <= ceil(3σ). "disc": the mean over the disc of radius r. These use every tap.
VuoImage blur(VuoImage image, BlurShape shape, double radius, double quality,
              BlurScratch &scratch);

// The linear blur's per-pixel jitter: a byte that a hash makes of the pixel's position
// and the pass (0 along x, 1 along y), standing for rho = (jitter + 1/2) / 256.
inline uint8_t blurJitter(uint32_t x, uint32_t y, uint32_t pass) {
  uint32_t h = x * 0x9e3779b1u ^ (y * 0x85ebca77u + pass * 0xc2b2ae3du);
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return uint8_t(h >> 24);
}

// The shift's full range, 2n / (1 + ceil(n × quality)) pixels, in 1/256 pixel.
int blurSpread256(int n, double quality);

// The shift (rho - 1/2) × spread in 1/256 pixel, rounded down.
inline int blurShift256(uint8_t jitter, int spread256) {
  return ((2 * int(jitter) - 255) * spread256) >> 9;
}

// The "difference" blend: per pixel, with b and f un-premultiplied and f's alpha
// times `foregroundOpacity`, d = clamp(|b - f|, 0, 1), with `replaceOpacity`
// d = mix(f, d, b.a), and the result d·f.a + b·b.a·(1 - f.a), alpha f.a + b.a·(1 - f.a).
// A missing image stands for transparent black; the output has the background's size
// (the foreground's when there is no background) and the foreground is stretched over
// it. Both missing gives null; a missing foreground gives `background` itself, and a
// missing background at opacity 1 gives `foreground` itself (the formula's results).
VuoImage blendDifference(VuoImage background, VuoImage foreground, double foregroundOpacity,
                         bool replaceOpacity);

// A new image that shares `image`'s pixels and carries mipmaps; null for null.
VuoImage withMipmaps(VuoImage image);

// The whole of `image` stretched to width × height. The same image when it already
// has that size; null for no image, a size below 1 or an unknown texture target.
// From an image with mipmaps each output pixel is the mean of the area behind it;
// otherwise the input is sampled bilinearly at each output pixel's centre.
VuoImage resizeStretch(VuoImage image, long long width, long long height);

// The part of `image` inside the rectangle centred at (centerX, centerY) of the given
// size, in Vuo coordinates (x from -1 to 1, y from -H/W to H/W), stretched over an
// output of trunc(su·W) × trunc(sv·H) pixels; null when the rectangles do not meet or
// either side is below one pixel.
VuoImage crop(VuoImage image, float centerX, float centerY, float width, float height);

// In the order of the platform's colour-sample enumeration.
enum class ColorSample {
  Average,
  DarkestComponents,
  DarkestColor,
  LightestComponents,
  LightestColor
};

// The colour (straight r, g, b, a) of the square box of `width` (Vuo coordinates)
// centred at (centerX, centerY). False (and `rgba` untouched) when there is no image.
bool sampleColor(VuoImage image, float centerX, float centerY, double width, ColorSample sampleType,
                 float rgba[4]);

}  // namespace kesu::images
