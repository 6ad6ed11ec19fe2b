/*
 * Serializes a message list by trial: writePacket lets writeInto stream the whole list into the
 * caller's buffer, and when oscpack throws for lack of room, enlarges the buffer and starts again
 * from the first message. The write helpers catch nothing, so an exception at any depth ends the
 * attempt and reaches writePacket. approximatePacketSize walks the same kind of list but only adds
 * up lengths, and needs no packet buffer.
 */
#include "platform/osc/osc_packet_writer.h"

#include <json-c/json.h>
#include <osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

void writeAutoArgument(::osc::OutboundPacketStream &packet, json_object *value,
                       LogRateLimit *errors) {
  switch (json_object_get_type(value)) {
    case json_type_null: packet << ::osc::OscNil; break;
    // The cast matters: json-c's boolean is an int, which would be written as a number.
    case json_type_boolean: packet << static_cast<bool>(json_object_get_boolean(value)); break;
    case json_type_double: packet << json_object_get_double(value); break;
    case json_type_int: packet << static_cast<::osc::int64>(json_object_get_int64(value)); break;
    case json_type_string: packet << json_object_get_string(value); break;
    default:
      log(errors, "Error: Unknown type: %s", json_type_to_name(json_object_get_type(value)));
      // A nil holds the place, so that the arguments after it keep their positions.
      packet << ::osc::OscNil;
      break;
  }
}

void writeArgument(::osc::OutboundPacketStream &packet, json_object *value, VuoOscType type,
                   LogRateLimit *errors) {
  switch (type) {
    case VuoOscType_Float32: packet << static_cast<float>(jsonAsDouble(value)); break;
    // json-c limits an integer to the int32 range here: 3000000000 is sent as 2147483647.
    case VuoOscType_Int32: packet << static_cast<::osc::int32>(json_object_get_int(value)); break;
    case VuoOscType_Auto: writeAutoArgument(packet, value, errors); break;
    default:
      log(errors, "Error: Unknown type: %d", static_cast<int>(type));
      packet << ::osc::OscNil;
      break;
  }
}

void writeMessage(::osc::OutboundPacketStream &packet, VuoOscMessage message,
                  LogRateLimit *errors) {
  packet << ::osc::BeginMessage(message->address);
  for (uint32_t i = 0; i < message->dataCount; ++i)
    writeArgument(packet, message->data[i], message->dataTypes[i], errors);
  packet << ::osc::EndMessage;
}

// Returns the packet size; throws OutOfBufferMemoryException when it does not fit.
size_t writeInto(VuoList_VuoOscMessage list, char *buffer, size_t capacity,
                 LogRateLimit *errors) {
  ::osc::OutboundPacketStream packet(buffer, capacity);
  unsigned long count = VuoListGetCount_VuoOscMessage(list);
  // Null items count here: a list of one message and one null is still a bundle, with one element.
  bool bundle = count > 1;
  bool any = false;
  if (bundle) packet << ::osc::BeginBundleImmediate;
  for (unsigned long i = 1; i <= count; ++i) {
    VuoOscMessage message = VuoListGetValue_VuoOscMessage(list, i);
    if (!message) continue;
    if (!message->address) {
      log(errors, "Error: an OSC message without an address is not sent");
      continue;
    }
    writeMessage(packet, message, errors);
    any = true;
  }
  if (bundle) packet << ::osc::EndBundle;
  // Without a bundle, a skipped only item leaves nothing in the stream, and 0 tells the caller
  // that there is nothing to send.
  return bundle || any ? packet.Size() : 0;
}

}  // namespace

size_t writePacket(VuoList_VuoOscMessage list, std::vector<char> &buffer, LogRateLimit *errors) {
  if (buffer.empty()) buffer.resize(kInitialPacketBufferSize);
  for (;;) {
    try {
      return writeInto(list, buffer.data(), buffer.size(), errors);
    } catch (::osc::OutOfBufferMemoryException &) {
      // Writing stops here: what does not fit in one datagram cannot be sent at all.
      if (buffer.size() >= kMaxPacketSize) {
        log(errors, "Error: an OSC packet of more than %zu bytes (the most one UDP datagram "
            "carries) is not sent", kMaxPacketSize);
        return 0;
      }
      // From 256 bytes the eighth growth would give 65536 and is cut to 65507, so one attempt is
      // made at the full limit before giving up.
      buffer.resize(std::min(buffer.size() * 2, kMaxPacketSize));
    } catch (std::exception &e) {
      // Must stay below the handler for OutOfBufferMemoryException, which derives from
      // std::exception: the other order would end the retries.
      log(errors, "Error: %s", e.what());
      return 0;
    }
  }
}

size_t approximatePacketSize(VuoList_VuoOscMessage list) {
  size_t size = 16;  // a bundle's header
  unsigned long count = VuoListGetCount_VuoOscMessage(list);
  for (unsigned long i = 1; i <= count; ++i) {
    VuoOscMessage message = VuoListGetValue_VuoOscMessage(list, i);
    if (!message) continue;
    // Element size, address, tags and up to eight bytes an argument, padding in all.
    size += 4 + (message->address ? strlen(message->address) : 0) + 4 + message->dataCount + 4;
    for (uint32_t a = 0; a < message->dataCount; ++a)
      size += json_object_is_type(message->data[a], json_type_string)
                  ? static_cast<size_t>(json_object_get_string_len(message->data[a])) + 4
                  : 8;
  }
  // Runs high for a small message, since a bundle header is counted even for a list of one: "/a/b"
  // with one number gives 16 + 17 + 8 = 41, while as a float32 it takes 16 bytes.
  return size;
}

}  // namespace kesu::osc
