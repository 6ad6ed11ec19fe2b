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
};

// A blur of `radius` (in points; times the image's scale factor in pixels), output
// at the input's size and colour depth. A radius below 0.0001 (or NaN) gives `image`
// itself. Edges repeat the edge pixels.
//
// "linear": weights w(i) = 1 - i / (1.4 r + 1) for |i| < n = ceil(1.4 r + 1), every
// tap used, first along x and then along y with each pass rounded to 8 bits. When
// 1.4 r + 1 is a whole number these weights are a box of n taps convolved with
// itself, which running sums compute exactly in integers at constant cost per pixel
// whatever the radius. "box": equal weights for |i| <= r. "gaussian": exp(-i² / 2σ²)
// with σ = r / 2, for |i| <= ceil(3σ). "disc": the mean over the disc of radius r.
VuoImage blur(VuoImage image, BlurShape shape, double radius, BlurScratch &scratch);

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
