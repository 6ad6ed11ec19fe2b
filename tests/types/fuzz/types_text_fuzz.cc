// libFuzzer harness over the text that a port value is set from: the first byte picks
// one of the 20 port types, the rest is the text. What a type reads it must write as
// JSON that reads back as the same value, with a short summary, and dispose of again.
// The types log every text that is not JSON: run it with -close_fd_mask=2.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "composition/graph/port_types.h"

namespace {

using namespace kesu::graph;

void requireThat(bool condition) {
  if (!condition) abort();
}

template <typename T>
std::string rewritten(const char *text) {
  const typename T::Value value = T::makeFromString(text);
  T::retain(value);
  char *json = T::getString(value);
  char *summary = T::getSummary(value);
  // Each text in a summary is cut to 50 characters; a message holds at most 256 items.
  requireThat(std::strlen(summary) < 64 * 1024);
  std::string out = json;
  std::free(json);
  std::free(summary);
  T::release(value);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t type = data[0] % kDataTypeCount;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  forPortType(type, [&]<typename T>() {
    const std::string once = rewritten<T>(text.c_str());
    const std::string twice = rewritten<T>(once.c_str());
    // An OSC message keeps its arguments' JSON as json-c read them, source text and
    // all; what it writes is stable from the second reading on.
    if (type == kVuoOscMessage || type == kVuoList_VuoOscMessage)
      requireThat(rewritten<T>(twice.c_str()) == twice);
    else
      requireThat(twice == once);
  });
  return 0;
}
