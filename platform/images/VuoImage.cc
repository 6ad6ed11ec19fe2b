// VuoImage: storage, reference counting and the text forms.
#include "platform/images/VuoImage.h"

#include <json-c/json.h>
#include <sys/mman.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/images/image_internal.h"
#include "platform/runtime/vuo_heap.h"

namespace {

// The public record comes first, so a VuoImage is also a pointer to its Record.
struct Record {
  _VuoImage image;
  VuoImage pixelOwner;  // retained image whose pixels this one shares, or null
  size_t pixelBytes;    // the size of the owned buffer
};

// Every live image, so that the pointer form of the text can never name freed or
// foreign memory.
std::mutex &liveMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void *> &liveImages() {
  static auto *s = new std::unordered_set<const void *>;
  return *s;
}

std::atomic<const VuoImageInterprocessCodec *> interprocessCodec{nullptr};

// Pixel buffers of freed frames, kept for the next image of the same size: a video
// makes and frees images of one size at frame rate, and fresh memory would cost a
// page fault (and the kernel's zeroing) per page of every new frame.
class BufferCache {
 public:
  static BufferCache &instance() {
    static auto *cache = new BufferCache;  // never destroyed: images may outlive statics
    return *cache;
  }
  void *take(size_t bytes) {
    if (bytes >= kSmallest) {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < count_; ++i)
        if (buffers_[i].bytes == bytes) {
          void *p = buffers_[i].pointer;
          held_ -= bytes;
          buffers_[i] = buffers_[--count_];
          return p;
        }
    }
    return allocate(bytes);
  }
  void give(void *pointer, size_t bytes) {
    if (bytes >= kSmallest && bytes <= kMostHeld) {
      std::lock_guard lock(mutex_);
      // Room is made by dropping the oldest buffers.
      while (count_ && (count_ == kSlots || held_ + bytes > kMostHeld)) {
        free(buffers_[0].pointer);
        held_ -= buffers_[0].bytes;
        for (size_t i = 1; i < count_; ++i) buffers_[i - 1] = buffers_[i];
        --count_;
      }
      buffers_[count_++] = {pointer, bytes};
      held_ += bytes;
      return;
    }
    free(pointer);
  }

 private:
  // Frames are walked down their columns as well as along their rows, which touches a
  // page per row: on huge pages that stays within the TLB's reach.
  static void *allocate(size_t bytes) {
    // aligned_alloc takes only sizes that are a multiple of the alignment.
    if (bytes < kHugePage) return aligned_alloc(64, (bytes + 63) / 64 * 64);
    void *p = aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }

  static constexpr size_t kHugePage = 2 * 1024 * 1024;
  static constexpr size_t kSmallest = 256 * 1024;
  static constexpr size_t kMostHeld = 256 * 1024 * 1024;
  static constexpr size_t kSlots = 8;
  struct Buffer {
    void *pointer;
    size_t bytes;
  };
  std::mutex mutex_;
  Buffer buffers_[kSlots] = {};  // guarded by mutex_, oldest first
  size_t count_ = 0;             // guarded by mutex_
  size_t held_ = 0;              // guarded by mutex_
};

void freeImage(void *p) {
  auto *record = static_cast<Record *>(p);
  {
    std::lock_guard lock(liveMutex());
    liveImages().erase(p);
  }
  if (record->pixelOwner)
    VuoRelease(record->pixelOwner);
  else
    BufferCache::instance().give(record->image.pixels, record->pixelBytes);
  delete record;
}

VuoImage registerRecord(Record *record) {
  {
    std::lock_guard lock(liveMutex());
    liveImages().insert(record);
  }
  VuoRegister(record, freeImage);
  return &record->image;
}

bool isLive(const void *p) {
  std::lock_guard lock(liveMutex());
  return liveImages().count(p) != 0;
}

constexpr const char *kPointerKey = "pointer";

char *jsonToString(json_object *js) {
  char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
  json_object_put(js);
  return text;
}

}  // namespace

extern "C" VuoImage VuoImage_makeUninitialised(unsigned long pixelsWide, unsigned long pixelsHigh) {
  if (pixelsWide == 0 || pixelsHigh == 0) return nullptr;
  // Rows follow each other without gaps: the buffer is the read-back layout itself.
  if (pixelsWide > SIZE_MAX / 4) return nullptr;
  size_t bytesPerRow = pixelsWide * 4;
  if (pixelsHigh > SIZE_MAX / bytesPerRow) return nullptr;
  void *pixels = BufferCache::instance().take(bytesPerRow * pixelsHigh);
  if (!pixels) {
    fprintf(stderr, "VuoImage: no memory for a %lu×%lu image\n", pixelsWide, pixelsHigh);
    return nullptr;
  }
  auto *record = new (std::nothrow) Record{};
  if (!record) {
    BufferCache::instance().give(pixels, bytesPerRow * pixelsHigh);
    return nullptr;
  }
  record->image.pixelsWide = pixelsWide;
  record->image.pixelsHigh = pixelsHigh;
  record->image.scaleFactor = 1;
  record->image.target = VuoImageTarget_Ordinary;
  record->image.colorDepth = VuoImageColorDepth_8;
  record->image.hasMipmaps = false;
  record->image.bytesPerRow = bytesPerRow;
  record->image.pixels = static_cast<uint8_t *>(pixels);
  record->pixelBytes = bytesPerRow * pixelsHigh;
  return registerRecord(record);
}

extern "C" VuoImage VuoImage_makeFromBuffer(const uint8_t *pixels, unsigned long pixelsWide,
                                            unsigned long pixelsHigh, size_t bytesPerRow) {
  if (!pixels || bytesPerRow < pixelsWide * 4) return nullptr;
  VuoImage image = VuoImage_makeUninitialised(pixelsWide, pixelsHigh);
  if (!image) return nullptr;
  for (unsigned long y = 0; y < pixelsHigh; ++y)
    memcpy(image->pixels + y * image->bytesPerRow, pixels + y * bytesPerRow, pixelsWide * 4);
  return image;
}

VuoImage kesu_images_makeSharingPixels(VuoImage source) {
  if (!source) return nullptr;
  auto *record = new (std::nothrow) Record{};
  if (!record) return nullptr;
  record->image = *source;
  record->pixelOwner = source;
  VuoRetain(source);
  return registerRecord(record);
}

extern "C" void VuoImage_setInterprocessCodec(const VuoImageInterprocessCodec *codec) {
  interprocessCodec.store(codec, std::memory_order_release);
}

extern "C" VuoImage VuoImage_makeFromJson(json_object *js) {
  if (!js || json_object_is_type(js, json_type_null)) return nullptr;
  json_object *pointer = nullptr;
  if (json_object_is_type(js, json_type_object) &&
      json_object_object_get_ex(js, kPointerKey, &pointer) &&
      json_object_is_type(pointer, json_type_int)) {
    auto p =
        reinterpret_cast<const void *>(static_cast<uintptr_t>(json_object_get_uint64(pointer)));
    if (isLive(p)) return static_cast<VuoImage>(const_cast<void *>(p));
    fprintf(stderr, "VuoImage: the text names no live image\n");
    return nullptr;
  }
  const VuoImageInterprocessCodec *codec = interprocessCodec.load(std::memory_order_acquire);
  if (codec && codec->recognises(js)) return codec->decode(js);
  fprintf(stderr, "VuoImage: the text is not an image in a form this process can read\n");
  return nullptr;
}

extern "C" VuoImage VuoImage_makeFromString(const char *text) {
  if (!text || !*text) return nullptr;
  json_object *js = json_tokener_parse(text);
  if (!js) {
    fprintf(stderr, "VuoImage: the text is not JSON\n");
    return nullptr;
  }
  VuoImage image = VuoImage_makeFromJson(js);
  json_object_put(js);
  return image;
}

extern "C" json_object *VuoImage_getJson(VuoImage value) {
  if (!value) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, kPointerKey,
                         json_object_new_uint64(reinterpret_cast<uintptr_t>(value)));
  return js;
}

extern "C" char *VuoImage_getString(VuoImage value) {
  if (!value) return strdup("null");
  return jsonToString(VuoImage_getJson(value));
}

extern "C" json_object *VuoImage_getInterprocessJson(VuoImage value) {
  if (!value) return nullptr;
  const VuoImageInterprocessCodec *codec = interprocessCodec.load(std::memory_order_acquire);
  if (codec) return codec->encode(value);
  return VuoImage_getJson(value);
}

extern "C" char *VuoImage_getInterprocessString(VuoImage value) {
  json_object *js = VuoImage_getInterprocessJson(value);
  if (!js) return strdup("null");
  return jsonToString(js);
}

extern "C" char *VuoImage_getSummary(VuoImage value) {
  if (!value) return strdup("(no image)");
  static constexpr const char *kDepth[] = {"8", "16", "32"};
  int depth = value->colorDepth <= VuoImageColorDepth_32 ? value->colorDepth : 0;
  char *text = nullptr;
  if (asprintf(&text, "%lu×%lu pixels, %s-bit%s%s", value->pixelsWide, value->pixelsHigh,
               kDepth[depth], value->target == VuoImageTarget_Rectangle ? ", rectangle" : "",
               value->hasMipmaps ? ", with mipmaps" : "") < 0)
    return strdup("image");
  return text;
}

extern "C" void VuoImage_retain(VuoImage value) { VuoRetain(value); }
extern "C" void VuoImage_release(VuoImage value) { VuoRelease(value); }
