// The image node classes: thin adapters from ports to the image operations.
//
// Every output image is either null, one of the inputs, or new at count 0; the node
// step retains what it stores (see vuo_node_classes.h). Instance data is a plain
// record on the Vuo heap, freed by the lifecycle's last release.
#include <atomic>
#include <cstdio>
#include <new>

#include "platform/images/image_ops.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"

namespace {

namespace img = kesu::images;

// Allocates a value-initialised T without throwing and registers it with a deleter that knows the
// type, so members such as the blur scratch are destroyed properly. When memory runs out nothing
// is registered and the result is null, which instanceOf passes on to the event functions.
template <typename T>
VuoInstanceData makeInstance() {
  T *record = new (std::nothrow) T{};
  if (record) VuoRegister(record, [](void *p) { delete static_cast<T *>(p); });
  return record;
}

// Gives null both for a missing cell and for a cell whose init failed, so one test by the caller
// covers the two cases.
template <typename T>
T *instanceOf(VuoInstanceData *cell) {
  return cell ? static_cast<T *>(*cell) : nullptr;
}

// Unsupported settings are reported once per process, not once per frame.
void reportOnce(std::atomic<bool> &reported, const char *message) {
  // The exchange sets the flag and returns its old value in one step, so when several threads
  // arrive together only the one that saw false prints. Relaxed order is enough because the flag
  // guards no other data.
  if (!reported.exchange(true, std::memory_order_relaxed)) fprintf(stderr, "%s\n", message);
}

struct BlurInstance {
  // Kept in the instance so that it lasts from one event to the next; each node has its own.
  img::BlurScratch scratch;
};

struct BlendInstance {
  int mode = -1;  // the mode of the last call; none yet
};

struct ResizeInstance {};
struct CropInstance {};

}  // namespace

extern "C" VuoInstanceData vuo_image_blur__nodeInstanceInit(void) {
  return makeInstance<BlurInstance>();
}

extern "C" void vuo_image_blur__nodeInstanceEvent(VuoInstanceData *instance, VuoImage image,
                                                  VuoImage mask, VuoBlurShape shape, VuoReal radius,
                                                  VuoBoolean expandBounds, VuoReal quality,
                                                  VuoImage *blurredImage) {
  // Function-local statics are shared by all blur nodes. There is one flag per setting, so a
  // report about masks does not silence the one about bounds.
  static std::atomic<bool> maskReported, boundsReported;
  if (mask) reportOnce(maskReported, "vuo.image.blur: masks are not supported; blurring evenly");
  if (expandBounds)
    reportOnce(boundsReported,
               "vuo.image.blur: expanded bounds are not supported; keeping the size");
  auto *self = instanceOf<BlurInstance>(instance);
  // Without a record there is no scratch to hand to the blur, so the output is set to null rather
  // than left as it was.
  if (!self) {
    *blurredImage = nullptr;
    return;
  }
  *blurredImage =
      img::blur(image, static_cast<img::BlurShape>(shape), radius, quality, self->scratch);
}

extern "C" VuoInstanceData vuo_image_blend__nodeInstanceInit(void) {
  return makeInstance<BlendInstance>();
}

extern "C" void vuo_image_blend__nodeInstanceEvent(VuoInstanceData *instance, VuoImage background,
                                                   VuoImage foreground, VuoBlendMode blendMode,
                                                   VuoReal foregroundOpacity,
                                                   VuoBoolean replaceOpacity, VuoImage *blended) {
  static std::atomic<bool> modeReported;
  // Recorded before the mode is checked, so an unsupported mode is stored too. A null record does
  // not stop the blend, which needs no instance data.
  if (auto *self = instanceOf<BlendInstance>(instance)) self->mode = blendMode;
  // Any other mode yields null on every call, even after the single report; the background is not
  // passed through.
  if (blendMode != VuoBlendMode_Difference) {
    reportOnce(modeReported, "vuo.image.blend: only the \"difference\" mode is supported");
    *blended = nullptr;
    return;
  }
  *blended = img::blendDifference(background, foreground, foregroundOpacity, replaceOpacity);
}

extern "C" void vuo_image_blend__nodeInstanceFini(VuoInstanceData *) {}

extern "C" VuoInstanceData vuo_image_crop__nodeInstanceInit(void) {
  return makeInstance<CropInstance>();
}

extern "C" void vuo_image_crop__nodeInstanceEvent(VuoInstanceData *, VuoImage image,
                                                  VuoPoint2d center, VuoReal width, VuoReal height,
                                                  VuoImage *croppedImage) {
  *croppedImage =
      img::crop(image, center.x, center.y, static_cast<float>(width), static_cast<float>(height));
}

extern "C" void vuo_image_crop__nodeInstanceFini(VuoInstanceData *) {}

extern "C" void vuo_image_mipmap__nodeEvent(VuoImage image, VuoImage *outputImage) {
  *outputImage = img::withMipmaps(image);
}

extern "C" VuoInstanceData vuo_image_resize__nodeInstanceInit(void) {
  return makeInstance<ResizeInstance>();
}

extern "C" void vuo_image_resize__nodeInstanceEvent(VuoInstanceData *, VuoImage image,
                                                    VuoSizingMode sizingMode, VuoInteger width,
                                                    VuoInteger height, VuoImage *resizedImage) {
  static std::atomic<bool> modeReported;
  // Unlike blend, an unsupported mode does not end the call: the image is still stretched to the
  // given width and height.
  if (sizingMode != VuoSizingMode_Stretch)
    reportOnce(modeReported, "vuo.image.resize: only the \"stretch\" sizing mode is supported");
  *resizedImage = img::resizeStretch(image, width, height);
}

extern "C" void vuo_image_resize__nodeInstanceFini(VuoInstanceData *) {}

extern "C" void vuo_image_sample_color__nodeEvent(VuoImage image, VuoPoint2d center, VuoReal width,
                                                  VuoColorSample sampleType, VuoColor *color) {
  float rgba[4];
  // The output is written only on success; otherwise the caller's colour stays as it was and the
  // uninitialised rgba is not read. The cast carries the number over unchanged, so both enums must
  // agree in their values.
  if (img::sampleColor(image, center.x, center.y, width, static_cast<img::ColorSample>(sampleType),
                       rgba))
    *color = VuoColor_makeWithRGBA(rgba[0], rgba[1], rgba[2], rgba[3]);
}
