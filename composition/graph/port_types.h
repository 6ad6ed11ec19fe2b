// Port type operations, written once for the 20 data types of the composition.
//
// PortType<I> names the platform functions of the type with type index I (the
// numbering of node_table.h) and how a value of it sits in a port's storage block.
// Code that knows the type at compile time (the node steps) uses PortType<I> directly;
// code that only has a type index at run time (the port-value callbacks) dispatches
// with forPortType.
//
// Ownership: makeFromString gives a value that nobody holds yet (a reference-holding
// value is registered with the Vuo heap at count 0); getString, getSummary and
// getInterprocessString return a new heap text that the caller frees. retain and
// release act on what the value holds (for a record, its texts or image); for the
// nine plain types they do nothing.
//
// Thread safety: none of these functions synchronises; callers keep others away from
// the storage they read or write (the node claim or the node's semaphore).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "composition/graph/node_table.h"
#include "platform/types/vuo_types.h"

namespace kesu::graph {

// One type's operations. `Retain` and `Release` are null for a plain type;
// `GetInterprocess` is null for a type whose interprocess text is its JSON text.
template <typename T, auto MakeFromString, auto GetString, auto GetSummary,
          auto Retain = nullptr, auto Release = nullptr, auto GetInterprocess = nullptr>
struct TypeOperations {
  using Value = T;
  static constexpr bool kReferenceHolding = !std::is_null_pointer_v<decltype(Retain)>;
  static_assert(kReferenceHolding == !std::is_null_pointer_v<decltype(Release)>);

  // Storage blocks are plain malloc'd bytes; records are moved whole.
  static T load(const void *storage) {
    T value;
    std::memcpy(static_cast<void *>(&value), storage, sizeof value);
    return value;
  }
  static void write(void *storage, const T &value) {
    std::memcpy(storage, static_cast<const void *>(&value), sizeof value);
  }

  static T makeFromString(const char *text) { return MakeFromString(text); }
  static char *getString(const T &value) { return GetString(value); }
  static char *getSummary(const T &value) { return GetSummary(value); }
  static char *getInterprocessString(const T &value) {
    if constexpr (std::is_null_pointer_v<decltype(GetInterprocess)>)
      return GetString(value);
    else
      return GetInterprocess(value);
  }
  static void retain(const T &value) {
    if constexpr (kReferenceHolding) Retain(value);
  }
  static void release(const T &value) {
    if constexpr (kReferenceHolding) Release(value);
  }
};

template <uint8_t I>
struct PortType;

#define KESU_PLAIN_PORT_TYPE(I, T)                                                     \
  template <>                                                                          \
  struct PortType<I> : TypeOperations<T, T##_makeFromString, T##_getString, T##_getSummary> {}
#define KESU_HOLDING_PORT_TYPE(I, T, ...)                                              \
  template <>                                                                          \
  struct PortType<I> : TypeOperations<T, T##_makeFromString, T##_getString,            \
                                      T##_getSummary, T##_retain, T##_release __VA_ARGS__> {}

KESU_HOLDING_PORT_TYPE(kVuoList_VuoReal, VuoList_VuoReal);
KESU_PLAIN_PORT_TYPE(kVuoReal, VuoReal);
KESU_HOLDING_PORT_TYPE(kVuoImage, VuoImage, , VuoImage_getInterprocessString);
KESU_PLAIN_PORT_TYPE(kVuoBlendMode, VuoBlendMode);
KESU_PLAIN_PORT_TYPE(kVuoBoolean, VuoBoolean);
KESU_PLAIN_PORT_TYPE(kVuoBlurShape, VuoBlurShape);
KESU_HOLDING_PORT_TYPE(kVuoVideoFrame, VuoVideoFrame, , VuoVideoFrame_getInterprocessString);
KESU_PLAIN_PORT_TYPE(kVuoPoint2d, VuoPoint2d);
KESU_PLAIN_PORT_TYPE(kVuoInteger, VuoInteger);
KESU_HOLDING_PORT_TYPE(kVuoList_VuoVideoFrame, VuoList_VuoVideoFrame);
KESU_HOLDING_PORT_TYPE(kVuoOscMessage, VuoOscMessage);
KESU_HOLDING_PORT_TYPE(kVuoText, VuoText);
KESU_HOLDING_PORT_TYPE(kVuoOscOutputDevice, VuoOscOutputDevice);
KESU_HOLDING_PORT_TYPE(kVuoColor, VuoColor);
KESU_HOLDING_PORT_TYPE(kVuoList_VuoOscMessage, VuoList_VuoOscMessage);
KESU_PLAIN_PORT_TYPE(kVuoOscType, VuoOscType);
KESU_HOLDING_PORT_TYPE(kVuoSyphonServerDescription, VuoSyphonServerDescription);
KESU_HOLDING_PORT_TYPE(kVuoOscInputDevice, VuoOscInputDevice);
KESU_PLAIN_PORT_TYPE(kVuoSizingMode, VuoSizingMode);
KESU_PLAIN_PORT_TYPE(kVuoColorSample, VuoColorSample);

#undef KESU_PLAIN_PORT_TYPE
#undef KESU_HOLDING_PORT_TYPE

inline constexpr uint8_t kDataTypeCount = kEventOnly;

namespace detail {
template <std::size_t... I>
constexpr bool typesMatchTable(std::index_sequence<I...>) {
  return ((sizeof(typename PortType<I>::Value) == kTypes[I].storageSize &&
           PortType<I>::kReferenceHolding == kTypes[I].referenceHolding) &&
          ...);
}
template <typename F, std::size_t... I>
bool dispatch(unsigned long typeIndex, F &&f, std::index_sequence<I...>) {
  return ((typeIndex == I ? (f.template operator()<PortType<I>>(), true) : false) || ...);
}
}  // namespace detail

// Every type's storage size and reference-holding kind agree with the node table.
static_assert(detail::typesMatchTable(std::make_index_sequence<kDataTypeCount>()));

// Calls f.template operator()<PortType<typeIndex>>() and returns true, or returns
// false without calling f for a type index outside 0 to 19 (event-only included).
// Typical use: forPortType(i, [&]<typename T>() { ... T::load(storage) ... });
template <typename F>
bool forPortType(unsigned long typeIndex, F &&f) {
  return detail::dispatch(typeIndex, f, std::make_index_sequence<kDataTypeCount>());
}

}  // namespace kesu::graph
