// Node classes on OSC messages: the address filter, the first-argument getters and
// the one-argument message maker.
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/nodes/vuo_node_classes.h"

namespace {

// The first argument as a real: nil gives 0, numbers their value, and a string its
// text read from the start as atof reads it. The text form of anything else (true,
// false, an array, an object) begins with a letter, [ or {, so it reads as 0.
//
// Only strings are read as text: json-c caches the text form of any other value
// inside the value, and a received message is read by several chains of one event
// at once.
VuoReal realFromArgument(json_object *value) {
  switch (json_object_get_type(value)) {
    case json_type_int:     // signed or unsigned 64-bit, converted whole
    case json_type_double:
      return json_object_get_double(value);
    case json_type_string:
      return std::strtod(json_object_get_string(value), nullptr);
    default:
      return 0;
  }
}

// The first argument as a boolean: a string that begins with n or f (either case) is
// false, as in "no" and "False"; everything else follows json-c's truth rule, under
// which a non-empty string such as "0" is true.
VuoBoolean booleanFromArgument(json_object *value) {
  if (json_object_is_type(value, json_type_string)) {
    const char first = json_object_get_string(value)[0];
    if (first == 'n' || first == 'N' || first == 'f' || first == 'F') return 0;
  }
  return json_object_get_boolean(value) ? 1 : 0;
}

// Writes the message's address and its converted first argument; a missing message
// or one without arguments leaves both outputs as they are.
template <typename T, T (*convert)(json_object *)>
void getFirstArgument(VuoOscMessage message, VuoText *address, T *data1) {
  if (!message || message->dataCount < 1) return;
  *address = message->address;
  *data1 = convert(message->data[0]);
}

// JSON has no literal for the values that are not finite, so they travel as text
// that the sender reads back as a double.
json_object *argumentFromReal(VuoReal value) {
  if (std::isnan(value)) return json_object_new_string("nan");
  if (std::isinf(value)) return json_object_new_string(value > 0 ? "inf" : "-inf");
  return json_object_new_double(value);
}

}  // namespace

extern "C" {

void vuo_osc_filter_address__nodeEvent(VuoOscMessage message, bool messageEvent,
                                       VuoText address, bool addressEvent,
                                       VuoOscMessage *filteredMessage,
                                       bool *filteredMessageEvent) {
  // Byte-for-byte equality, deliberately without OSC address-pattern matching: a
  // control address matches only itself.
  if (!message || !message->address || !address) return;
  if (std::strcmp(message->address, address) != 0) return;
  *filteredMessage = message;
  *filteredMessageEvent = true;
}

void vuo_osc_message_get_1_VuoReal__nodeEvent(VuoOscMessage message, VuoText *address,
                                              VuoReal *data1) {
  getFirstArgument<VuoReal, realFromArgument>(message, address, data1);
}

void vuo_osc_message_get_1_VuoBoolean__nodeEvent(VuoOscMessage message, VuoText *address,
                                                 VuoBoolean *data1) {
  getFirstArgument<VuoBoolean, booleanFromArgument>(message, address, data1);
}

void vuo_osc_message_make_1_VuoReal__nodeEvent(VuoText address, VuoReal data1,
                                               VuoOscType type1, VuoOscMessage *message) {
  // Without an address there is no message to make; the port keeps the one it has.
  if (!address) return;
  json_object *argument = argumentFromReal(data1);
  *message = VuoOscMessage_make(address, 1, &argument, &type1);
}

}  // extern "C"
