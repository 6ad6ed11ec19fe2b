#include "platform/types/type_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kesu::types {
namespace {

constexpr const char *kWhiteSpace = " \t\r\n";

// The three JSON strings that stand for reals that are not finite.
struct NonFinite {
  const char *text;
  double value;
};
constexpr NonFinite kNonFinite[] = {
    {"nan", NAN},
    {"inf", INFINITY},
    {"-inf", -INFINITY},
};

}  // namespace

void logError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("kesu types: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

char *heapString(std::string_view text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void appendSummaryText(std::string &out, std::string_view text) {
  size_t characters = 0;
  for (size_t end = 0; end < text.size(); ++end) {
    const bool startsCharacter = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    if (startsCharacter && ++characters > kSummaryCharacters) {
      out.append(text.substr(0, end)).append("…");
      return;
    }
  }
  out.append(text);
}

char *heapFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  if (vasprintf(&text, format, args) < 0) text = nullptr;
  va_end(args);
  return text ? text : heapString("");
}

namespace {

// Whether an integer (its digits, without the sign) lies past INT64_MIN or UINT64_MAX.
bool pastJsonCRange(std::string_view digits, bool negative) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() != limit.size() ? digits.size() > limit.size() : digits > limit;
}

// json-c clamps an integer past its range to INT64_MIN or UINT64_MAX, so that
// "100000000000000000000" would read as 1.8e19 and "-9999999980506447872" (a float
// as a real writes it) as -9.2e18. Written with a fraction, such an integer is read by
// strtod instead: the nearest double, or an infinity, as for any other number past
// double. Returns `text` with ".0" after every such integer outside strings, or ""
// when there is none; integers within the range stay exact.
std::string widenLongIntegers(const char *text) {
  auto digits = [&](size_t i) {
    while (text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  std::string widened;
  size_t copied = 0;
  for (size_t i = 0; text[i];) {
    if (text[i] == '"') {  // a string: skip to its closing quote
      for (++i; text[i] && text[i] != '"'; ++i)
        if (text[i] == '\\' && text[i + 1]) ++i;
      if (text[i]) ++i;
      continue;
    }
    const size_t start = text[i] == '-' ? i + 1 : i;
    if (text[start] < '0' || text[start] > '9') {
      ++i;
      continue;
    }
    // A whole number token, so that the digits of a fraction or exponent are not
    // taken for an integer of their own.
    size_t end = digits(start);
    const bool integer = text[end] != '.' && text[end] != 'e' && text[end] != 'E';
    if (integer && pastJsonCRange({text + start, end - start}, start != i)) {
      widened.append(text + copied, end - copied).append(".0");
      copied = end;
    }
    if (text[end] == '.') end = digits(end + 1);
    if (text[end] == 'e' || text[end] == 'E') {
      ++end;
      if (text[end] == '+' || text[end] == '-') ++end;
      end = digits(end);
    }
    i = end;
  }
  if (copied) widened.append(text + copied);
  return widened;
}

}  // namespace

bool parseJson(const char *text, json_object **out) {
  *out = nullptr;
  const std::string widened = widenLongIntegers(text);
  if (!widened.empty()) text = widened.c_str();
  const char *start = text + std::strspn(text, kWhiteSpace);
  if (*start == '\0') return true;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return false;
  // A length of -1 lets the terminating NUL end a trailing number.
  json_object *js = json_tokener_parse_ex(tokener, start, -1);
  bool ok = json_tokener_get_error(tokener) == json_tokener_success;
  if (ok) {
    // A text that ends inside a comment ("5 //") has json-c count its terminating NUL
    // as well, one byte past the text.
    const char *rest = start + std::min(json_tokener_get_parse_end(tokener), std::strlen(start));
    ok = rest[std::strspn(rest, kWhiteSpace)] == '\0';
  }
  json_tokener_free(tokener);
  if (!ok) {
    json_object_put(js);
    return false;
  }
  *out = js;
  return true;
}

void logNotJson(const char *text) {
  constexpr size_t kQuoted = 64;
  size_t length = std::strlen(text);
  if (length <= kQuoted) return logError("not JSON text: \"%s\"", text);
  size_t cut = kQuoted;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  logError("not JSON text: \"%.*s…\" (%zu bytes)", static_cast<int>(cut), text, length);
}

char *takeJsonText(json_object *js) {
  char *text = heapString(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
  json_object_put(js);
  return text;
}

namespace {
template <class F>
size_t formatNumber(F value, char (&buffer)[kRealTextSize]) {
  const char *word = nullptr;
  if (std::isnan(value))
    word = kNonFinite[0].text;
  else if (std::isinf(value))
    word = value > 0 ? kNonFinite[1].text : kNonFinite[2].text;
  else if (value == 0 && std::signbit(value))
    word = "-0.0";  // json-c would read "-0" as the integer 0 and lose the sign
  if (word) {
    size_t length = std::strlen(word);
    std::memcpy(buffer, word, length + 1);
    return length;
  }
  auto result = std::to_chars(buffer, buffer + kRealTextSize - 1, value);
  *result.ptr = '\0';
  return static_cast<size_t>(result.ptr - buffer);
}
}  // namespace

size_t formatReal(double value, char (&buffer)[kRealTextSize]) { return formatNumber(value, buffer); }
size_t formatReal(float value, char (&buffer)[kRealTextSize]) { return formatNumber(value, buffer); }

json_object *realJson(double value) {
  char text[kRealTextSize];
  formatReal(value, text);
  if (!std::isfinite(value)) return json_object_new_string(text);
  // Carries our shortest text, so json-c writes exactly that.
  return json_object_new_double_s(value, text);
}

double realFromJson(json_object *js) {
  switch (json_object_get_type(js)) {
    case json_type_double:
      return json_object_get_double(js);
    case json_type_int:
      // Above INT64_MAX json-c keeps the number unsigned.
      if (json_object_get_int64(js) == INT64_MAX)
        return static_cast<double>(json_object_get_uint64(js));
      return static_cast<double>(json_object_get_int64(js));
    case json_type_string:
      for (const auto &n : kNonFinite)
        if (std::strcmp(json_object_get_string(js), n.text) == 0) return n.value;
      return 0;
    default:
      return 0;
  }
}

json_object *member(json_object *js, const char *key) {
  json_object *value = nullptr;
  if (json_object_is_type(js, json_type_object)) json_object_object_get_ex(js, key, &value);
  return value;
}

}  // namespace kesu::types
