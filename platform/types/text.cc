// VuoText, and the Unicode comparison that device equality uses.
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/vuo_heap.h"
#include "platform/types/type_support.h"

using namespace kesu::types;

namespace {

bool isAscii(const char *text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  return true;
}

// A full-width or half-width form becomes its ordinary form (U+FF2B "Ｋ" to "K",
// U+FF76 "ｶ" to "カ"). Other compatibility mappings (ligatures, superscripts, ...)
// are left alone: only width is ignored.
utf8proc_int32_t foldWidth(utf8proc_int32_t codepoint, void *) {
  // The one width form whose ordinary form has a compatibility mapping of its own
  // (U+00AF MACRON to space + U+0304), so the full decomposition below overshoots.
  constexpr utf8proc_int32_t kFullWidthMacron = 0xFFE3, kMacron = 0x00AF;
  if (codepoint == kFullWidthMacron) return kMacron;
  utf8proc_propval_t type = utf8proc_get_property(codepoint)->decomp_type;
  if (type != UTF8PROC_DECOMP_TYPE_WIDE && type != UTF8PROC_DECOMP_TYPE_NARROW) return codepoint;
  utf8proc_int32_t folded[4];
  int lastBoundClass = 0;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
  if (utf8proc_decompose_char(codepoint, folded, 4, options, &lastBoundClass) != 1)
    return codepoint;
  return folded[0];
}

// NFC of the width-folded text, as a new malloc'd string, or null when `text` is not
// valid UTF-8.
char *comparisonForm(const char *text) {
  utf8proc_uint8_t *form = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map_custom(reinterpret_cast<const utf8proc_uint8_t *>(text), 0, &form,
                          static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                         UTF8PROC_COMPOSE),
                          foldWidth, nullptr);
  if (length < 0) return nullptr;
  return reinterpret_cast<char *>(form);
}

}  // namespace

namespace kesu::types {

bool textsEquivalent(VuoText a, VuoText b) {
  if (!a || !b) return a == b;
  if (std::strcmp(a, b) == 0) return true;
  // ASCII has no width variants and no combining marks: different bytes, different
  // texts. This keeps the usual comparison free of allocation.
  if (isAscii(a) && isAscii(b)) return false;
  char *formA = comparisonForm(a);
  char *formB = comparisonForm(b);
  bool equal = formA && formB && std::strcmp(formA, formB) == 0;
  std::free(formA);
  std::free(formB);
  return equal;
}

}  // namespace kesu::types

extern "C" {

VuoText VuoText_make(const char *text) {
  if (!text) return nullptr;
  char *copy = heapString(text);
  VuoRegister(copy, std::free);
  return copy;
}

bool VuoText_areEqual(VuoText a, VuoText b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// A JSON string gives its text; anything else (JSON null included) no text.
VuoText VuoText_makeFromJson(json_object *js) {
  if (!json_object_is_type(js, json_type_string)) return nullptr;
  return VuoText_make(json_object_get_string(js));
}
json_object *VuoText_getJson(VuoText value) {
  return value ? json_object_new_string(value) : nullptr;
}
KESU_TYPE_MAKE_FROM_STRING(VuoText)
KESU_TYPE_GET_STRING_VIA_JSON(VuoText)

char *VuoText_getSummary(VuoText value) {
  if (!value) return heapString("(no text)");
  if (!*value) return heapString("(empty text)");
  std::string summary;
  appendSummaryText(summary, value);
  return heapString(summary);
}

void VuoText_retain(VuoText value) { VuoRetain(value); }
void VuoText_release(VuoText value) { VuoRelease(value); }

}  // extern "C"
