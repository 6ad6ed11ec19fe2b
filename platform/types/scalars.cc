// Plain values (reals, integers, booleans, points) and colours. Their texts are made
// on the stack and copied into the returned string, without an intermediate json-c
// value.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/types/type_support.h"

using namespace kesu::types;

namespace {

// An integer from a real: truncated toward zero, saturated, NaN as 0.
VuoInteger integerFromReal(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // INT64_MAX has no exact double, so the bound is 2^63, the first value too large. -2^63 is
  // exactly INT64_MIN and converts, hence the strict test on the next line.
  if (value >= 0x1p63) return INT64_MAX;
  if (value < -0x1p63) return INT64_MIN;
  return static_cast<VuoInteger>(value);
}

char *integerText(VuoInteger value) {
  // The longest value, "-9223372036854775808", takes 20 characters, so to_chars cannot run out of
  // room. It writes no NUL; the length comes from result.ptr.
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  return heapString(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

const char *booleanWord(VuoBoolean value) { return value ? "true" : "false"; }

// Array order is output order, in the JSON text as well as in the summary.
constexpr std::array<FloatField<VuoPoint2d>, 2> kPointFields{{
    {"x", &VuoPoint2d::x},
    {"y", &VuoPoint2d::y},
}};
constexpr std::array<FloatField<VuoColor>, 4> kColorFields{{
    {"r", &VuoColor::r},
    {"g", &VuoColor::g},
    {"b", &VuoColor::b},
    {"a", &VuoColor::a},
}};

}  // namespace

extern "C" {

VuoReal VuoReal_makeFromJson(json_object *js) { return realFromJson(js); }
json_object *VuoReal_getJson(VuoReal value) { return realJson(value); }
char *VuoReal_getString(VuoReal value) {
  char text[kRealTextSize];
  size_t length = formatReal(value, text);
  // A finite number is valid JSON as it stands. The words nan, inf and -inf need quotes, and
  // realFromJson accepts them as strings.
  if (std::isfinite(value)) return heapString(std::string_view(text, length));
  return heapFormat("\"%s\"", text);
}
char *VuoReal_getSummary(VuoReal value) {
  char text[kRealTextSize];
  return heapString(std::string_view(text, formatReal(value, text)));
}
KESU_TYPE_MAKE_FROM_STRING(VuoReal)

VuoInteger VuoInteger_makeFromJson(json_object *js) {
  // Unlike a real, an integer takes nothing from a JSON string: "5" in quotes gives 0. An integer
  // too long for 64 bits is parsed as a double and saturates in integerFromReal.
  switch (json_object_get_type(js)) {
    case json_type_int:
      return json_object_get_int64(js);  // saturates
    case json_type_double:
      return integerFromReal(json_object_get_double(js));
    default:
      return 0;
  }
}
json_object *VuoInteger_getJson(VuoInteger value) { return json_object_new_int64(value); }
char *VuoInteger_getString(VuoInteger value) { return integerText(value); }
char *VuoInteger_getSummary(VuoInteger value) { return integerText(value); }
KESU_TYPE_MAKE_FROM_STRING(VuoInteger)

VuoBoolean VuoBoolean_makeFromJson(json_object *js) {
  // The type test is needed because json_object_get_boolean also converts other types: the number
  // 1 would count as true.
  return json_object_is_type(js, json_type_boolean) && json_object_get_boolean(js) ? 1 : 0;
}
json_object *VuoBoolean_getJson(VuoBoolean value) { return json_object_new_boolean(value != 0); }
char *VuoBoolean_getString(VuoBoolean value) { return heapString(booleanWord(value)); }
char *VuoBoolean_getSummary(VuoBoolean value) { return heapString(booleanWord(value)); }
KESU_TYPE_MAKE_FROM_STRING(VuoBoolean)

VuoPoint2d VuoPoint2d_makeFromJson(json_object *js) { return readFloats(js, kPointFields); }
json_object *VuoPoint2d_getJson(VuoPoint2d value) { return writeFloats(value, kPointFields); }
char *VuoPoint2d_getSummary(VuoPoint2d value) { return floatsSummary(value, kPointFields); }
// Each float is widened to double before formatting, so 0.1 is written as 0.10000000149011612 here
// but shown as 0.1 in the summary.
char *VuoPoint2d_getString(VuoPoint2d value) { return floatsJsonText(value, kPointFields); }
KESU_TYPE_MAKE_FROM_STRING(VuoPoint2d)

VuoColor VuoColor_makeFromJson(json_object *js) { return readFloats(js, kColorFields); }
json_object *VuoColor_getJson(VuoColor value) { return writeFloats(value, kColorFields); }
char *VuoColor_getSummary(VuoColor value) { return floatsSummary(value, kColorFields); }
// A colour is four floats with no heap reference, so there is nothing to count.
void VuoColor_retain(VuoColor) {}
void VuoColor_release(VuoColor) {}
char *VuoColor_getString(VuoColor value) { return floatsJsonText(value, kColorFields); }
KESU_TYPE_MAKE_FROM_STRING(VuoColor)

}  // extern "C"
