// VuoImage: an immutable, reference-counted image in memory.
//
// Pixels are 8-bit B, G, R, A with premultiplied alpha, rows bottom first (row 0 is
// the bottom edge of the picture), `bytesPerRow` apart. An image is made at count 0
// on the Vuo heap and freed when its count returns to 0. Once an image has been
// handed to anyone else its pixels never change, so concurrent readers share them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

typedef enum VuoImageTarget {
  VuoImageTarget_Ordinary,   // GL_TEXTURE_2D in the platform's terms
  VuoImageTarget_Rectangle,  // GL_TEXTURE_RECTANGLE
} VuoImageTarget;

typedef enum VuoImageColorDepth {
  VuoImageColorDepth_8,
  VuoImageColorDepth_16,
  VuoImageColorDepth_32,
} VuoImageColorDepth;

typedef struct _VuoImage {
  unsigned long pixelsWide;
  unsigned long pixelsHigh;
  float scaleFactor;  // 1 unless made otherwise
  VuoImageTarget target;
  VuoImageColorDepth colorDepth;
  bool hasMipmaps;
  size_t bytesPerRow;
  uint8_t *pixels;  // owned by the image (or by what it shares them with)
} *VuoImage;

// A new image with uninitialised pixels, at count 0; null when a side is 0 or the
// size does not fit in memory. The maker writes the pixels before it hands it on.
// Its rows follow each other without gaps (bytesPerRow is 4 × pixelsWide).
VuoImage VuoImage_makeUninitialised(unsigned long pixelsWide, unsigned long pixelsHigh);
// A new image at count 0 holding a copy of `pixels` (BGRA premultiplied, bottom row
// first, `bytesPerRow` apart).
VuoImage VuoImage_makeFromBuffer(const uint8_t *pixels, unsigned long pixelsWide,
                                 unsigned long pixelsHigh, size_t bytesPerRow);

VuoImage VuoImage_makeFromString(const char *text);
VuoImage VuoImage_makeFromJson(struct json_object *js);
struct json_object *VuoImage_getJson(VuoImage value);
char *VuoImage_getString(VuoImage value);
char *VuoImage_getSummary(VuoImage value);
// A text that another process of the same user can turn back into the image with
// VuoImage_makeFromString (made by the frame-sharing layer).
char *VuoImage_getInterprocessString(VuoImage value);
struct json_object *VuoImage_getInterprocessJson(VuoImage value);
void VuoImage_retain(VuoImage value);

// The interprocess form is the frame-sharing layer's; it installs its codec here once
// at start-up. Without a codec the interprocess form is the in-process pointer form,
// and an interprocess text reads back as no image (logged).
typedef struct VuoImageInterprocessCodec {
  // JSON naming a shared copy of the image (a new json-c value), or null.
  struct json_object *(*encode)(VuoImage image);
  // The image that the JSON names, at count 0, or null. `js` is borrowed.
  VuoImage (*decode)(struct json_object *js);
  // Whether `js` is in the interprocess form at all.
  bool (*recognises)(struct json_object *js);
} VuoImageInterprocessCodec;
void VuoImage_setInterprocessCodec(const VuoImageInterprocessCodec *codec);
void VuoImage_release(VuoImage value);

#ifdef __cplusplus
}
#endif
