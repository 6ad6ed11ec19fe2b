// Shared machinery of the port types: JSON text in and out, real-number formatting,
// record fields and logging. Internal to kesu_types.
#pragma once

#include <json-c/json.h>

#include <array>
#include <cstddef>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/types/vuo_types.h"

namespace kesu::types {

// Logs a problem with a value to stderr; never fails.
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A new heap string (malloc) holding `text`; the caller frees it.
char *heapString(std::string_view text);
// Summaries show at most this many characters of each text that a value holds, so
// that a summary stays short whatever the value holds.
inline constexpr size_t kSummaryCharacters = 50;
// Appends `text` to `out`, cut after kSummaryCharacters characters with "…".
void appendSummaryText(std::string &out, std::string_view text);

// A new heap string from a printf format; the caller frees it.
char *heapFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Parses one JSON value from `text`, allowing surrounding white space. Text that is
// only white space reads as JSON null. On success `*out` is a new value the caller
// puts (null for JSON null); on failure `*out` is null and false is returned.
// An integer past 64 bits reads as a real (json-c would clamp it to a 64-bit bound).
bool parseJson(const char *text, json_object **out);

// Logs that `text` is not JSON, quoting at most its first few dozen bytes: the text
// may come from outside and be megabytes long.
void logNotJson(const char *text);

// Compact JSON text of `js` (null writes "null"), as a new heap string. Takes
// ownership of `js`. The value must not be shared with another thread: json-c
// caches the text inside the value.
char *takeJsonText(json_object *js);

// Reads a value of a type from JSON text through its _makeFromJson: null, empty and
// unreadable text give what _makeFromJson gives for null (the start value).
template <class T>
T fromString(const char *text, T (*fromJson)(json_object *)) {
  json_object *js = nullptr;
  if (text && !parseJson(text, &js)) logNotJson(text);
  T value = fromJson(js);
  json_object_put(js);
  return value;
}

// Shortest text that reads back as exactly `value` ("0.01", "1e+300"); for values that
// are not finite "nan", "inf" or "-inf". `buffer` receives it NUL-terminated; returns
// its length.
enum { kRealTextSize = 32 };
size_t formatReal(double value, char (&buffer)[kRealTextSize]);
// The same for a 32-bit float, shortest as a float ("0.1"); for summaries.
size_t formatReal(float value, char (&buffer)[kRealTextSize]);
// JSON form of a real: a number, or for values that are not finite the strings
// "nan", "inf" and "-inf" (JSON has no such numbers).
json_object *realJson(double value);
// A real from a JSON number, from one of those three strings, or 0.
double realFromJson(json_object *js);

// The member `key` of a JSON object (borrowed), or null when `js` is not an object or
// has no such member.
json_object *member(json_object *js, const char *key);

// Text fields of a record, described once and used for JSON, retain and release.
template <class R>
struct TextField {
  const char *key;
  VuoText R::*field;
};

template <class R, size_t N>
void readTexts(R &record, json_object *js, const std::array<TextField<R>, N> &fields) {
  for (const auto &f : fields) record.*f.field = VuoText_makeFromJson(member(js, f.key));
}
// Absent (null) texts are left out.
template <class R, size_t N>
void writeTexts(json_object *object, const R &record, const std::array<TextField<R>, N> &fields) {
  for (const auto &f : fields)
    if (record.*f.field) json_object_object_add(object, f.key, VuoText_getJson(record.*f.field));
}
template <class R, size_t N>
void retainTexts(const R &record, const std::array<TextField<R>, N> &fields) {
  for (const auto &f : fields) VuoText_retain(record.*f.field);
}
template <class R, size_t N>
void releaseTexts(const R &record, const std::array<TextField<R>, N> &fields) {
  for (const auto &f : fields) VuoText_release(record.*f.field);
}

// Real-valued fields of a record (points, colours), read and written as JSON reals;
// an absent key reads as 0.
template <class R>
struct FloatField {
  const char *key;
  float R::*field;
};

template <class R, size_t N>
R readFloats(json_object *js, const std::array<FloatField<R>, N> &fields) {
  R record{};
  for (const auto &f : fields) record.*f.field = static_cast<float>(realFromJson(member(js, f.key)));
  return record;
}
template <class R, size_t N>
json_object *writeFloats(const R &record, const std::array<FloatField<R>, N> &fields) {
  json_object *object = json_object_new_object();
  for (const auto &f : fields) json_object_object_add(object, f.key, realJson(record.*f.field));
  return object;
}

// Text assembled in a fixed buffer on the stack (cut short if it would overflow), so
// that plain values allocate nothing but the returned string.
template <size_t Capacity>
class StackText {
 public:
  StackText &operator<<(std::string_view part) {
    size_t n = part.size() < Capacity - length_ ? part.size() : Capacity - length_;
    part.copy(text_ + length_, n);
    length_ += n;
    return *this;
  }
  char *heapCopy() const { return heapString(std::string_view(text_, length_)); }

 private:
  char text_[Capacity];
  size_t length_ = 0;
};

// The JSON text of the real fields, as writeFloats would give it.
template <class R, size_t N>
char *floatsJsonText(const R &record, const std::array<FloatField<R>, N> &fields) {
  StackText<N *(kRealTextSize + 16) + 2> text;
  text << "{";
  for (const auto &f : fields) {
    char number[kRealTextSize];
    std::string_view digits(number, formatReal(static_cast<double>(record.*f.field), number));
    const char *quote = std::isfinite(record.*f.field) ? "" : "\"";
    text << (&f == &fields[0] ? "\"" : ",\"") << f.key << "\":" << quote << digits << quote;
  }
  text << "}";
  return text.heapCopy();
}
// "(x, y)" style: the fields' values, shortest as floats, in order.
template <class R, size_t N>
char *floatsSummary(const R &record, const std::array<FloatField<R>, N> &fields) {
  StackText<N *(kRealTextSize + 2) + 2> text;
  text << "(";
  for (const auto &f : fields) {
    char number[kRealTextSize];
    text << (&f == &fields[0] ? "" : ", ")
         << std::string_view(number, formatReal(record.*f.field, number));
  }
  text << ")";
  return text.heapCopy();
}

// Whether two texts are the same Unicode text, with canonically equivalent sequences
// (precomposed é and e + U+0301) and full-width / half-width forms of a character
// taken as equal. Both null are equal; null and a text (even "") are not.
bool textsEquivalent(VuoText a, VuoText b);

}  // namespace kesu::types

// The C functions that every type derives from its _makeFromJson / _getJson.
#define KESU_TYPE_MAKE_FROM_STRING(T)                         \
  T T##_makeFromString(const char *text) {                    \
    return kesu::types::fromString<T>(text, T##_makeFromJson); \
  }
#define KESU_TYPE_GET_STRING_VIA_JSON(T) \
  char *T##_getString(T value) { return kesu::types::takeJsonText(T##_getJson(value)); }
