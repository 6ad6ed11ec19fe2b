// VuoList_VuoReal and VuoList_VuoOscMessage (VuoList_VuoVideoFrame lives with
// VuoVideoFrame).
#include "platform/types/list.h"

using kesu::types::ItemType;
using kesu::types::ListType;

struct VuoList_VuoReal_s : kesu::types::ListStorage<VuoReal> {
  // The slots go by position: from JSON, to JSON, summary, retain, release. A real has no heap
  // block behind it, so the last two do nothing.
  static constexpr ItemType<VuoReal> kItem{
      VuoReal_makeFromJson, VuoReal_getJson, VuoReal_getSummary,
      [](VuoReal) {}, [](VuoReal) {},
  };
};

// Null items are items like any other (retain and release ignore null).
struct VuoList_VuoOscMessage_s : kesu::types::ListStorage<VuoOscMessage> {
  // Messages are counted heap blocks, so these slots hold working functions. Retain and release
  // share one signature: swapped, they would still compile.
  static constexpr ItemType<VuoOscMessage> kItem{
      VuoOscMessage_makeFromJson, VuoOscMessage_getJson, VuoOscMessage_getSummary,
      VuoOscMessage_retain, VuoOscMessage_release,
  };
};

extern "C" {

KESU_LIST_TEXT_FUNCTIONS(VuoReal)
VuoList_VuoReal VuoListCreateWithCount_VuoReal(unsigned long count, VuoReal value) {
  // C linkage rules out overloads, so the item type is part of the function name and the storage
  // struct selects the template.
  return ListType<VuoList_VuoReal_s>::withCount(count, value);
}
const VuoReal *VuoListGetData_VuoReal(VuoList_VuoReal list) {
  return ListType<VuoList_VuoReal_s>::data(list);
}
void VuoListRemoveFirstValue_VuoReal(VuoList_VuoReal list) {
  ListType<VuoList_VuoReal_s>::removeFirst(list);
}
VuoList_VuoReal VuoListCopy_VuoReal(VuoList_VuoReal list) {
  return ListType<VuoList_VuoReal_s>::copy(list);
}

KESU_LIST_TEXT_FUNCTIONS(VuoOscMessage)

}  // extern "C"
