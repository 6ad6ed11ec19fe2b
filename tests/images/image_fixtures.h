// Small images for the image tests, made from a function of the pixel position.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "platform/images/VuoImage.h"

namespace kesu::images::testing {

struct Bgra {
  uint8_t b, g, r, a;
  bool operator==(const Bgra &) const = default;
};

inline const uint8_t *pixelAt(VuoImage image, size_t x, size_t y) {
  return image->pixels + y * image->bytesPerRow + x * 4;
}
inline Bgra bgraAt(VuoImage image, size_t x, size_t y) {
  const uint8_t *p = pixelAt(image, x, y);
  return {p[0], p[1], p[2], p[3]};
}

// A new image at count 0 whose pixel (x, y) is colour(x, y).
template <typename F>
VuoImage makeImage(size_t width, size_t height, F colour) {
  VuoImage image = VuoImage_makeUninitialised(width, height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      Bgra c = colour(x, y);
      memcpy(image->pixels + y * image->bytesPerRow + x * 4, &c, 4);
    }
  return image;
}

inline VuoImage makeUniform(size_t width, size_t height, Bgra c) {
  return makeImage(width, height, [&](size_t, size_t) { return c; });
}

// Opaque noise, or (with `translucent`) premultiplied pixels of every alpha.
inline VuoImage makeNoise(size_t width, size_t height, uint32_t seed, bool translucent = false) {
  std::mt19937 random(seed);
  return makeImage(width, height, [&](size_t, size_t) {
    uint8_t a = translucent ? uint8_t(random() % 256) : 255;
    auto channel = [&] { return uint8_t(a ? random() % (a + 1u) : 0); };
    return Bgra{channel(), channel(), channel(), a};
  });
}

inline bool samePixels(VuoImage a, VuoImage b) {
  if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  for (size_t y = 0; y < a->pixelsHigh; ++y)
    if (memcmp(pixelAt(a, 0, y), pixelAt(b, 0, y), a->pixelsWide * 4) != 0) return false;
  return true;
}

// Holds one reference for the test's scope.
struct Held {
  VuoImage image;
  explicit Held(VuoImage i) : image(i) { VuoImage_retain(image); }
  ~Held() { VuoImage_release(image); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  VuoImage operator->() const { return image; }
  operator VuoImage() const { return image; }
};

}  // namespace kesu::images::testing
