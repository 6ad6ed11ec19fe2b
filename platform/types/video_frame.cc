// VuoVideoFrame and its list. A frame holds its image by value; its retain and
// release act on the image.
#include "platform/types/list.h"

using namespace kesu::types;

namespace {

// {"image": ..., "timestamp": ..., "duration": ...}, the image in the form `imageJson`
// gives; a null image is left out.
json_object *frameJson(const VuoVideoFrame &frame, json_object *(*imageJson)(VuoImage)) {
  // The caller gets a new object and must put it or pass it on; json_object_object_add hands each
  // value made here over to that object, so they need no put of their own.
  json_object *object = json_object_new_object();
  // Leaving the key out matches the reader, which turns a missing image back into a null
  // reference.
  if (frame.image) json_object_object_add(object, "image", imageJson(frame.image));
  json_object_object_add(object, "timestamp", realJson(frame.timestamp));
  json_object_object_add(object, "duration", realJson(frame.duration));
  return object;
}

}  // namespace

// The item functions are the frame's own, so the shared list code keeps a frame's image alive
// through VuoVideoFrame_retain and VuoVideoFrame_release.
struct VuoList_VuoVideoFrame_s : ListStorage<VuoVideoFrame> {
  static constexpr ItemType<VuoVideoFrame> kItem{
      VuoVideoFrame_makeFromJson, VuoVideoFrame_getJson, VuoVideoFrame_getSummary,
      VuoVideoFrame_retain, VuoVideoFrame_release,
  };
};

extern "C" {

VuoVideoFrame VuoVideoFrame_make(VuoImage image, VuoReal timestamp, VuoReal duration) {
  // The braces zero the whole record, so the reserved bytes, which nothing below sets, hold no
  // stray stack data. The image is stored without being retained.
  VuoVideoFrame frame{};
  frame.image = image;
  frame.timestamp = timestamp;
  frame.duration = duration;
  return frame;
}

VuoVideoFrame VuoVideoFrame_makeFromJson(json_object *js) {
  json_object *image = member(js, "image");
  // A missing image must not reach VuoImage_makeFromJson. The result holds no reference of its
  // own, so the caller retains the frame to keep the image.
  return VuoVideoFrame_make(image ? VuoImage_makeFromJson(image) : nullptr,
                            realFromJson(member(js, "timestamp")),
                            realFromJson(member(js, "duration")));
}
json_object *VuoVideoFrame_getJson(VuoVideoFrame value) { return frameJson(value, VuoImage_getJson); }
// Differs from the plain JSON only in the image callback; timestamp and duration are written
// alike.
char *VuoVideoFrame_getInterprocessString(VuoVideoFrame value) {
  return takeJsonText(frameJson(value, VuoImage_getInterprocessJson));
}
KESU_TYPE_MAKE_FROM_STRING(VuoVideoFrame)
KESU_TYPE_GET_STRING_VIA_JSON(VuoVideoFrame)

// "<image summary>, timestamp 1.5, duration 0.04".
char *VuoVideoFrame_getSummary(VuoVideoFrame value) {
  // This heap string belongs to this function and can be freed only once heapFormat has copied it
  // into the result.
  char *image = VuoImage_getSummary(value.image);
  char timestamp[kRealTextSize], duration[kRealTextSize];
  formatReal(value.timestamp, timestamp);
  formatReal(value.duration, duration);
  char *text = heapFormat("%s, timestamp %s, duration %s", image, timestamp, duration);
  std::free(image);
  return text;
}

// Only the image is counted, so a retain through one copy of the record is balanced by a release
// through any other copy.
void VuoVideoFrame_retain(VuoVideoFrame value) { VuoImage_retain(value.image); }
void VuoVideoFrame_release(VuoVideoFrame value) { VuoImage_release(value.image); }

KESU_LIST_TEXT_FUNCTIONS(VuoVideoFrame)
void VuoListRemoveFirstValue_VuoVideoFrame(VuoList_VuoVideoFrame list) {
  ListType<VuoList_VuoVideoFrame_s>::removeFirst(list);
}
VuoList_VuoVideoFrame VuoListCopy_VuoVideoFrame(VuoList_VuoVideoFrame list) {
  return ListType<VuoList_VuoVideoFrame_s>::copy(list);
}

}  // extern "C"
