#include "platform/osc/osc_packet_writer.h"

#include <json-c/json.h>
#include <osc/OscOutboundPacketStream.h>

#include <cstdlib>
#include <exception>

#include "platform/osc/osc_log.h"

namespace kesu::osc {
namespace {

// A JSON number as a double; a text (how a message holds a value that is not
// finite: "nan", "inf", "-inf") read as a number.
double jsonAsDouble(json_object *value) {
  if (json_object_is_type(value, json_type_string))
    return strtod(json_object_get_string(value), nullptr);
  return json_object_get_double(value);
}

void writeAutoArgument(::osc::OutboundPacketStream &packet, json_object *value) {
  switch (json_object_get_type(value)) {
    case json_type_null: packet << ::osc::OscNil; break;
    case json_type_boolean: packet << static_cast<bool>(json_object_get_boolean(value)); break;
    case json_type_double: packet << json_object_get_double(value); break;
    case json_type_int: packet << static_cast<::osc::int64>(json_object_get_int64(value)); break;
    case json_type_string: packet << json_object_get_string(value); break;
    default:
      log("Error: Unknown type: %s", json_type_to_name(json_object_get_type(value)));
      packet << ::osc::OscNil;
      break;
  }
}

void writeArgument(::osc::OutboundPacketStream &packet, json_object *value, VuoOscType type) {
  switch (type) {
    case VuoOscType_Float32: packet << static_cast<float>(jsonAsDouble(value)); break;
    case VuoOscType_Int32: packet << static_cast<::osc::int32>(json_object_get_int(value)); break;
    case VuoOscType_Auto: writeAutoArgument(packet, value); break;
    default:
      log("Error: Unknown type: %d", static_cast<int>(type));
      packet << ::osc::OscNil;
      break;
  }
}

void writeMessage(::osc::OutboundPacketStream &packet, VuoOscMessage message) {
  packet << ::osc::BeginMessage(message->address);
  for (uint32_t i = 0; i < message->dataCount; ++i)
    writeArgument(packet, message->data[i], message->dataTypes[i]);
  packet << ::osc::EndMessage;
}

// Returns the packet size; throws OutOfBufferMemoryException when it does not fit.
size_t writeInto(VuoList_VuoOscMessage list, char *buffer, size_t capacity) {
  ::osc::OutboundPacketStream packet(buffer, capacity);
  unsigned long count = VuoListGetCount_VuoOscMessage(list);
  bool bundle = count > 1;
  bool any = false;
  if (bundle) packet << ::osc::BeginBundleImmediate;
  for (unsigned long i = 1; i <= count; ++i) {
    VuoOscMessage message = VuoListGetValue_VuoOscMessage(list, i);
    if (!message) continue;
    if (!message->address) {
      log("Error: an OSC message without an address is not sent");
      continue;
    }
    writeMessage(packet, message);
    any = true;
  }
  if (bundle) packet << ::osc::EndBundle;
  return bundle || any ? packet.Size() : 0;
}

}  // namespace

size_t writePacket(VuoList_VuoOscMessage list, std::vector<char> &buffer) {
  if (buffer.empty()) buffer.resize(kInitialPacketBufferSize);
  for (;;) {
    try {
      return writeInto(list, buffer.data(), buffer.size());
    } catch (::osc::OutOfBufferMemoryException &) {
      buffer.resize(buffer.size() * 2);
    } catch (std::exception &e) {
      log("Error: %s", e.what());
      return 0;
    }
  }
}

}  // namespace kesu::osc
