// libFuzzer harness over the received-datagram path: validation, decoding, and a
// round trip of every decoded message through the packet writer and back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/osc/osc_datagram.h"
#include "platform/osc/osc_log.h"
#include "platform/osc/osc_packet_writer.h"

namespace {

void silent(const char *) {}

struct State {
  kesu::osc::Datagram received;
  kesu::osc::Datagram reread;
  std::vector<char> buffer;
};

void requireThat(bool condition) {
  if (!condition) abort();
}

void countOne(VuoOscMessage, void *count) { ++*static_cast<size_t *>(count); }

// What is delivered must be a sane message that writes and reads back as one.
void check(VuoOscMessage message, void *context) {
  auto *state = static_cast<State *>(context);
  requireThat(message && message->address && message->address[0] == '/');
  requireThat(message->dataCount <= VuoOscMessage_maxArguments);
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  VuoList_VuoOscMessage_retain(list);
  VuoListAppendValue_VuoOscMessage(list, message);
  size_t size = kesu::osc::writePacket(list, state->buffer);
  size_t count = 0;
  state->reread.process(state->buffer.data(), size, countOne, &count);
  requireThat(count == 1);
  VuoList_VuoOscMessage_release(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static State *state = [] {
    kesu::osc::setLogSink(silent);
    return new State;
  }();
  state->received.process(reinterpret_cast<const char *>(data), size, check, state);
  return 0;
}
