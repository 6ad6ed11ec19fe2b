// The interprocess text form of an image: a sealed, read-only memfd holding a copy of
// the pixels, named by the exporting process's id, the descriptor and a random token.
//
//   {"kesuSharedFrame": {"pid": 1234, "fd": 17, "token": "<32 hex digits>",
//                        "pixelsWide": 640, "pixelsHigh": 360}}
//
// Another process of the same user opens /proc/<pid>/fd/<fd>, checks that the object is
// the user's, sealed against writing and shrinking, large enough, and carries the token
// (so a reused descriptor number is not mistaken for the frame), then copies it into a
// new image. A shared frame stays readable while the exporting process runs and until
// kRetainedExports newer ones have been made in it.
#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/io.h"
#include "platform/images/VuoImage.h"

namespace kesu::framesharing {
namespace {

constexpr const char *kKey = "kesuSharedFrame";
constexpr size_t kRetainedExports = 4;
constexpr uint32_t kExportMagic = 0x4653464B;  // "KFSF"
constexpr size_t kTokenBytes = 16;

// The memfd's first bytes; the pixels follow, bottom row first, width * 4 apart.
struct ExportHeader {
  uint32_t magic;
  uint32_t pixelsWide;
  uint32_t pixelsHigh;
  uint32_t reserved;
  uint8_t token[kTokenBytes];
};
constexpr size_t kHeaderSize = 64;
static_assert(sizeof(ExportHeader) <= kHeaderSize);

std::mutex exportsMutex;
std::deque<UniqueFd> exports;  // guarded by exportsMutex; oldest first

std::string hex(const uint8_t *bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

json_object *encode(VuoImage image) {
  if (!image || !image->pixels || image->pixelsWide == 0 || image->pixelsHigh == 0 ||
      image->pixelsWide > kMaxSide || image->pixelsHigh > kMaxSide)
    return nullptr;
  const size_t rowBytes = image->pixelsWide * 4;
  const uint64_t size = kHeaderSize + uint64_t(rowBytes) * image->pixelsHigh;
  UniqueFd fd = makeSealedMemfd("kesu-shared-frame", size);
  if (!fd) return nullptr;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return nullptr;
  ExportHeader header{kExportMagic, uint32_t(image->pixelsWide), uint32_t(image->pixelsHigh), 0,
                      {}};
  if (getrandom(header.token, kTokenBytes, 0) != ssize_t(kTokenBytes)) {
    munmap(p, size);
    return nullptr;
  }
  auto *bytes = static_cast<uint8_t *>(p);
  memcpy(bytes, &header, sizeof header);
  for (unsigned long y = 0; y < image->pixelsHigh; ++y)
    memcpy(bytes + kHeaderSize + y * rowBytes, image->pixels + y * image->bytesPerRow, rowBytes);
  munmap(p, size);  // no writable mapping may remain when the write seal goes on
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL) != 0) return nullptr;

  json_object *inner = json_object_new_object();
  json_object_object_add(inner, "pid", json_object_new_int64(getpid()));
  json_object_object_add(inner, "fd", json_object_new_int64(fd.get()));
  json_object_object_add(inner, "token", json_object_new_string(hex(header.token, kTokenBytes).c_str()));
  json_object_object_add(inner, "pixelsWide", json_object_new_int64(int64_t(image->pixelsWide)));
  json_object_object_add(inner, "pixelsHigh", json_object_new_int64(int64_t(image->pixelsHigh)));
  json_object *js = json_object_new_object();
  json_object_object_add(js, kKey, inner);

  std::lock_guard lock(exportsMutex);
  exports.push_back(std::move(fd));
  if (exports.size() > kRetainedExports) exports.pop_front();
  return js;
}

bool recognises(json_object *js) {
  return js && json_object_is_type(js, json_type_object) &&
         json_object_object_get_ex(js, kKey, nullptr);
}

bool getInt(json_object *object, const char *key, int64_t low, int64_t high, int64_t &out) {
  json_object *v = nullptr;
  if (!json_object_object_get_ex(object, key, &v) || !json_object_is_type(v, json_type_int))
    return false;
  out = json_object_get_int64(v);
  return out >= low && out <= high;
}

VuoImage refuse(const char *why) {
  logError("shared image not read: %s", why);
  return nullptr;
}

VuoImage decode(json_object *js) {
  json_object *inner = nullptr;
  if (!json_object_object_get_ex(js, kKey, &inner) || !json_object_is_type(inner, json_type_object))
    return refuse("not a shared-frame object");
  int64_t pid, fdNumber, wide, high;
  json_object *tokenJs = nullptr;
  if (!getInt(inner, "pid", 1, INT32_MAX, pid) || !getInt(inner, "fd", 0, INT32_MAX, fdNumber) ||
      !getInt(inner, "pixelsWide", 1, kMaxSide, wide) ||
      !getInt(inner, "pixelsHigh", 1, kMaxSide, high) ||
      !json_object_object_get_ex(inner, "token", &tokenJs) ||
      !json_object_is_type(tokenJs, json_type_string))
    return refuse("fields missing or out of range");
  // The path is built from two numbers, never taken from the text. The descriptor may
  // be anything, and opening a FIFO waits and opening a device acts, so it is opened
  // as a path first and read only once it has proved to be a regular file of ours.
  char path[64];
  snprintf(path, sizeof path, "/proc/%lld/fd/%lld", (long long)pid, (long long)fdNumber);
  UniqueFd object(open(path, O_PATH | O_CLOEXEC));
  if (!object) return refuse("its process or descriptor is gone");
  struct stat st;
  if (fstat(object.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return refuse("not a shared frame of this user");
  snprintf(path, sizeof path, "/proc/self/fd/%d", object.get());
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return refuse("its process or descriptor is gone");
  uint64_t objectSize = 0;
  if (const char *why = sharedMemoryProblem(fd.get(), F_SEAL_WRITE | F_SEAL_SHRINK, objectSize))
    return refuse(why);
  const uint64_t size = kHeaderSize + uint64_t(wide) * 4 * uint64_t(high);
  if (objectSize < size) return refuse("smaller than its size says");
  void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) return refuse("cannot be mapped");
  Mapping map(p, size);
  ExportHeader header;
  memcpy(&header, map.data(), sizeof header);
  if (header.magic != kExportMagic || header.pixelsWide != wide || header.pixelsHigh != high ||
      hex(header.token, kTokenBytes) != json_object_get_string(tokenJs))
    return refuse("it names another frame");
  return VuoImage_makeFromBuffer(map.data() + kHeaderSize, wide, high, size_t(wide) * 4);
}

const VuoImageInterprocessCodec kCodec{encode, decode, recognises};

}  // namespace
}  // namespace kesu::framesharing

extern "C" void VuoFrameSharing_installInterprocessCodec(void) {
  VuoImage_setInterprocessCodec(&kesu::framesharing::kCodec);
}
