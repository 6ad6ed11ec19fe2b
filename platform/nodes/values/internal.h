// Pieces shared by the value node classes: instance records on the Vuo heap, whole
// record writes, and the list types seen through one set of names.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/runtime/vuo_heap.h"
#include "platform/types/vuo_types.h"

namespace kesu::nodes {

// A zero-filled T registered with the Vuo heap at count 0, with free() as its
// deallocator, so the lifecycle's retain makes the caller its one owner. Null only
// when memory runs out.
template <typename T>
T *makeInstanceRecord() {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
  void *memory = std::calloc(1, sizeof(T));
  if (!memory) return nullptr;
  T *record = new (memory) T{};
  VuoRegister(record, std::free);
  return record;
}

// Writes every byte of `value` into the port storage at `out`, padding included, so
// a record that travels whole carries no stale bytes.
template <typename T>
void writeWhole(T *out, const T &value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(static_cast<void *>(out), &value, sizeof(T));
}

// A value of T with every byte zero: the start value of a plain type or record.
template <typename T>
T zeroed() {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memset(static_cast<void *>(&value), 0, sizeof(T));
  return value;
}

// The list operations of each list type under one set of names. A list type names
// only the operations the classes use on it.
template <typename List>
struct ListOf;

template <>
struct ListOf<VuoList_VuoReal> {
  using Item = VuoReal;
  static constexpr auto create = VuoListCreate_VuoReal;
  static constexpr auto count = VuoListGetCount_VuoReal;
  static constexpr auto get = VuoListGetValue_VuoReal;
  static constexpr auto append = VuoListAppendValue_VuoReal;
  static constexpr auto removeFirst = VuoListRemoveFirstValue_VuoReal;
  static constexpr auto removeAll = VuoListRemoveAll_VuoReal;
  static constexpr auto copy = VuoListCopy_VuoReal;
};

template <>
struct ListOf<VuoList_VuoVideoFrame> {
  using Item = VuoVideoFrame;
  static constexpr auto create = VuoListCreate_VuoVideoFrame;
  static constexpr auto count = VuoListGetCount_VuoVideoFrame;
  static constexpr auto get = VuoListGetValue_VuoVideoFrame;
  static constexpr auto append = VuoListAppendValue_VuoVideoFrame;
  static constexpr auto removeFirst = VuoListRemoveFirstValue_VuoVideoFrame;
  static constexpr auto removeAll = VuoListRemoveAll_VuoVideoFrame;
  static constexpr auto copy = VuoListCopy_VuoVideoFrame;
};

template <>
struct ListOf<VuoList_VuoOscMessage> {
  using Item = VuoOscMessage;
  static constexpr auto create = VuoListCreate_VuoOscMessage;
  static constexpr auto append = VuoListAppendValue_VuoOscMessage;
};

}  // namespace kesu::nodes
