// The enumerations: each is its table of JSON names, in value order.
#include <cstring>

#include "platform/types/type_support.h"

using namespace kesu::types;

namespace {

template <class E, size_t N>
struct Enumeration {
  std::array<const char *, N> names;

  // A name outside the list, a value that is not a string and null give the first value.
  E fromJson(json_object *js) const {
    if (json_object_is_type(js, json_type_string))
      for (size_t i = 0; i < N; ++i)
        if (std::strcmp(json_object_get_string(js), names[i]) == 0) return static_cast<E>(i);
    return static_cast<E>(0);
  }
  // A value outside the enumeration is written as the first value.
  const char *name(E value) const {
    auto i = static_cast<size_t>(value);
    return i < N ? names[i] : names[0];
  }
  json_object *toJson(E value) const { return json_object_new_string(name(value)); }
  // The names need no escaping.
  char *toString(E value) const { return heapFormat("\"%s\"", name(value)); }
  char *summary(E value) const { return heapString(name(value)); }
};

constexpr Enumeration<VuoBlendMode, 22> kBlendMode{{
    "normal", "multiply", "darker-components", "darker-color", "linear-burn", "color-burn",
    "screen", "lighter-components", "lighter-color", "linear-dodge", "color-dodge", "overlay",
    "soft-light", "hard-light", "vivid-light", "linear-light", "pin-light", "hard-mix",
    "difference", "exclusion", "subtract", "divide",
}};
constexpr Enumeration<VuoBlurShape, 4> kBlurShape{{"gaussian", "linear", "box", "disc"}};
constexpr Enumeration<VuoOscType, 3> kOscType{{"auto", "int32", "float32"}};
constexpr Enumeration<VuoSizingMode, 3> kSizingMode{{"stretch", "fit", "fill"}};
constexpr Enumeration<VuoColorSample, 5> kColorSample{{
    "average", "darkest-components", "darkest-color", "lightest-components", "lightest-color",
}};

}  // namespace

#define KESU_ENUMERATION(T, table)                                                \
  T T##_makeFromJson(json_object *js) { return table.fromJson(js); }              \
  json_object *T##_getJson(T value) { return table.toJson(value); }               \
  char *T##_getString(T value) { return table.toString(value); }                  \
  char *T##_getSummary(T value) { return table.summary(value); }                  \
  KESU_TYPE_MAKE_FROM_STRING(T)

extern "C" {
KESU_ENUMERATION(VuoBlendMode, kBlendMode)
KESU_ENUMERATION(VuoBlurShape, kBlurShape)
KESU_ENUMERATION(VuoOscType, kOscType)
KESU_ENUMERATION(VuoSizingMode, kSizingMode)
KESU_ENUMERATION(VuoColorSample, kColorSample)
}
