// The one list mechanism behind VuoList_VuoReal, VuoList_VuoVideoFrame and
// VuoList_VuoOscMessage. Internal to kesu_types.
//
// A list is registered with the Vuo heap at count 0 and holds a reference on each
// item (through the item type's retain) from append until removal or the list's end.
// A list is not locked: it is changed only by its one owner before it is shared, and
// read by any number of threads afterwards.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/vuo_heap.h"
#include "platform/types/type_support.h"

namespace kesu::types {

// What a list needs of its item type.
template <class T>
struct ItemType {
  T (*fromJson)(json_object *);
  json_object *(*toJson)(T);
  char *(*summary)(T);
  void (*retain)(T);
  void (*release)(T);
};

template <class T>
struct ListStorage {
  using Item = T;
  T *items = nullptr;
  unsigned long count = 0;
  unsigned long capacity = 0;
};

// L is the list's C struct: it derives from ListStorage<T> and names its item type
// as `static constexpr ItemType<T> kItem`.
template <class L>
struct ListType {
  using T = typename L::Item;
  static constexpr size_t kSummaryItems = 10;

  static L *create() {
    L *list = new L();
    VuoRegister(list, destroy);
    return list;
  }
  static unsigned long count(const L *list) { return list ? list->count : 0; }
  static T get(const L *list, unsigned long index) {
    if (!list || index < 1 || index > list->count) return T{};
    return list->items[index - 1];
  }
  static const T *data(const L *list) { return list && list->count ? list->items : nullptr; }
  static void append(L *list, T value) {
    if (!list) return;
    reserve(list, list->count + 1);
    L::kItem.retain(value);
    list->items[list->count++] = value;
  }
  static void removeFirst(L *list) {
    if (!list || !list->count) return;
    L::kItem.release(list->items[0]);
    --list->count;
    std::memmove(list->items, list->items + 1, list->count * sizeof(T));
  }
  static void removeAll(L *list) {
    if (!list) return;
    for (unsigned long i = 0; i < list->count; ++i) L::kItem.release(list->items[i]);
    list->count = 0;
  }
  static L *copy(const L *list) {
    L *result = create();
    reserve(result, count(list));
    for (unsigned long i = 0; i < count(list); ++i) append(result, list->items[i]);
    return result;
  }
  static L *withCount(unsigned long n, T value) {
    L *result = create();
    reserve(result, n);
    for (unsigned long i = 0; i < n; ++i) append(result, value);
    return result;
  }

  // A JSON array gives a list of its items; anything else the null list.
  static L *fromJson(json_object *js) {
    if (!json_object_is_type(js, json_type_array)) return nullptr;
    L *list = create();
    size_t n = json_object_array_length(js);
    reserve(list, n);
    for (size_t i = 0; i < n; ++i) append(list, L::kItem.fromJson(json_object_array_get_idx(js, i)));
    return list;
  }
  static json_object *toJson(const L *list) {
    if (!list) return nullptr;
    json_object *array = json_object_new_array_ext(static_cast<int>(list->count));
    for (unsigned long i = 0; i < list->count; ++i)
      json_object_array_add(array, L::kItem.toJson(list->items[i]));
    return array;
  }
  // "3 items: 3, 0.01, 0", the first kSummaryItems items shown.
  static char *summary(const L *list) {
    unsigned long n = count(list);
    if (n == 0) return heapString("(empty list)");
    std::string text = std::to_string(n) + (n == 1 ? " item: " : " items: ");
    for (unsigned long i = 0; i < n && i < kSummaryItems; ++i) {
      char *item = L::kItem.summary(list->items[i]);
      text += i ? ", " : "";
      text += item;
      std::free(item);
    }
    if (n > kSummaryItems) text += ", …";
    return heapString(text);
  }
  static void retain(const L *list) { VuoRetain(list); }
  static void release(const L *list) { VuoRelease(list); }

 private:
  static void reserve(L *list, unsigned long n) {
    if (n <= list->capacity) return;
    unsigned long capacity = list->capacity ? list->capacity * 2 : 4;
    if (capacity < n) capacity = n;
    void *items = std::realloc(list->items, capacity * sizeof(T));
    if (!items) {
      logError("out of memory for a list of %lu items", capacity);
      std::abort();
    }
    list->items = static_cast<T *>(items);
    list->capacity = capacity;
  }
  static void destroy(void *heapPointer) {
    L *list = static_cast<L *>(heapPointer);
    removeAll(list);
    std::free(list->items);
    delete list;
  }
};

}  // namespace kesu::types

// The C functions of a list type, for the element type T.
#define KESU_LIST_TEXT_FUNCTIONS(T)                                                          \
  VuoList_##T VuoList_##T##_makeFromJson(json_object *js) {                                  \
    return kesu::types::ListType<VuoList_##T##_s>::fromJson(js);                             \
  }                                                                                          \
  json_object *VuoList_##T##_getJson(VuoList_##T value) {                                    \
    return kesu::types::ListType<VuoList_##T##_s>::toJson(value);                            \
  }                                                                                          \
  char *VuoList_##T##_getSummary(VuoList_##T value) {                                        \
    return kesu::types::ListType<VuoList_##T##_s>::summary(value);                           \
  }                                                                                          \
  void VuoList_##T##_retain(VuoList_##T value) { kesu::types::ListType<VuoList_##T##_s>::retain(value); } \
  void VuoList_##T##_release(VuoList_##T value) {                                            \
    kesu::types::ListType<VuoList_##T##_s>::release(value);                                  \
  }                                                                                          \
  KESU_TYPE_MAKE_FROM_STRING(VuoList_##T)                                                    \
  KESU_TYPE_GET_STRING_VIA_JSON(VuoList_##T)                                                 \
  VuoList_##T VuoListCreate_##T(void) { return kesu::types::ListType<VuoList_##T##_s>::create(); } \
  unsigned long VuoListGetCount_##T(VuoList_##T list) {                                      \
    return kesu::types::ListType<VuoList_##T##_s>::count(list);                              \
  }                                                                                          \
  T VuoListGetValue_##T(VuoList_##T list, unsigned long index) {                             \
    return kesu::types::ListType<VuoList_##T##_s>::get(list, index);                         \
  }                                                                                          \
  void VuoListAppendValue_##T(VuoList_##T list, T value) {                                   \
    kesu::types::ListType<VuoList_##T##_s>::append(list, value);                             \
  }                                                                                          \
  void VuoListRemoveAll_##T(VuoList_##T list) {                                              \
    kesu::types::ListType<VuoList_##T##_s>::removeAll(list);                                 \
  }
