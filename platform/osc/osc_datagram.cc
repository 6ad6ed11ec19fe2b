#include "platform/osc/osc_datagram.h"

#include <json-c/json.h>
#include <osc/OscReceivedElements.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/osc/osc_log.h"
#include "platform/runtime/vuo_heap.h"

namespace kesu::osc {
namespace {

// The argument tags that become message arguments; any other tag keeps a message
// out of the graph.
constexpr const char kAcceptedTags[] = "ifdhsTFN";

// Smallest element: a 4-byte size and a 4-byte address "/", so a full datagram
// holds at most this many messages and messages_ never grows past it.
constexpr size_t kMaxMessagesPerDatagram = kMaxDatagramSize / 8;

uint32_t bigEndian32(const char *p) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

// The size of the OSC string at p, its NUL and padding included, or 0 when it does
// not end (padding included) before `end` or its padding is not all NUL. oscpack
// looks for the end of a string only in the last byte of each four, so a string
// with stray bytes after its NUL would end elsewhere for oscpack than here.
size_t paddedStringSize(const char *p, const char *end) {
  const char *nul = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)));
  if (!nul) return 0;
  size_t padded = ((nul - p) + 4) & ~size_t(3);
  if (padded > static_cast<size_t>(end - p)) return 0;
  for (const char *q = nul + 1; q < p + padded; ++q)
    if (*q) return 0;
  return padded;
}

// Sets *size to the bytes that the argument of `tag` at `argument` takes, or to
// SIZE_MAX when it runs past `end`. False for a tag whose size OSC does not define.
bool argumentSize(char tag, const char *argument, const char *end, size_t *size) {
  size_t left = static_cast<size_t>(end - argument);
  switch (tag) {
    case 'i': case 'f': case 'c': case 'r': case 'm':
      *size = 4;
      return true;
    case 'h': case 't': case 'd':
      *size = 8;
      return true;
    case 's': case 'S': {
      size_t n = paddedStringSize(argument, end);
      *size = n ? n : SIZE_MAX;
      return true;
    }
    case 'b': {
      if (left < 4) {
        *size = SIZE_MAX;
        return true;
      }
      uint64_t blob = (uint64_t(bigEndian32(argument)) + 3) & ~uint64_t(3);
      *size = blob + 4 <= left ? static_cast<size_t>(blob + 4) : SIZE_MAX;
      return true;
    }
    case 'T': case 'F': case 'N': case 'I': case '[': case ']':
      *size = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

Datagram::Datagram(std::chrono::steady_clock::duration logInterval)
    : packetErrors_(logInterval), messageErrors_(logInterval) {
  messages_.reserve(kMaxMessagesPerDatagram);
}

Datagram::~Datagram() = default;

const char *Datagram::walk(const char *data, size_t size) {
  messages_.clear();
  if (size == 0) return "empty datagram";
  const char *error = walkPacket(data, size, 0);
  if (error) messages_.clear();
  return error;
}

const char *Datagram::walkPacket(const char *data, size_t size, int depth) {
  if (size % 4 != 0) return "size not a multiple of four";
  if (size >= 8 && memcmp(data, "#bundle", 8) == 0) return walkBundle(data, size, depth + 1);
  return addMessage(data, size);
}

const char *Datagram::walkBundle(const char *data, size_t size, int depth) {
  if (depth > kMaxBundleDepth) return "bundles nested too deeply";
  if (size < 16) return "bundle shorter than 16 bytes";
  const char *end = data + size;
  for (const char *p = data + 16; p < end;) {
    if (end - p < 4) return "bundle element size past the end";
    uint32_t elementSize = bigEndian32(p);
    p += 4;
    if (elementSize == 0) return "zero-length bundle element";
    if (elementSize > static_cast<size_t>(end - p)) return "bundle element size past the end";
    if (elementSize % 4 != 0) return "bundle element size not a multiple of four";
    if (const char *error = walkPacket(p, elementSize, depth)) return error;
    p += elementSize;
  }
  return nullptr;
}

const char *Datagram::addMessage(const char *data, size_t size) {
  const char *end = data + size;
  if (*data != '/') return "address does not begin with '/'";
  size_t addressSize = paddedStringSize(data, end);
  if (!addressSize) return "unterminated or badly padded address";
  MessageSpan span{data, static_cast<uint32_t>(size), 0};
  const char *tags = data + addressSize;
  if (tags != end) {  // a message without type tags has no arguments
    if (*tags != ',') return "missing ',' before the type tags";
    size_t tagsSize = paddedStringSize(tags, end);
    if (!tagsSize) return "unterminated or badly padded type tags";
    const char *argument = tags + tagsSize;
    for (const char *tag = tags + 1; *tag; ++tag) {
      size_t argSize;
      if (!argumentSize(*tag, argument, end, &argSize)) {
        // Its size is unknown, so the rest of the message cannot be checked; the
        // bundle framing around it still holds, and the message is never decoded.
        if (!span.unsupportedTag) span.unsupportedTag = *tag;
        break;
      }
      if (argSize > static_cast<size_t>(end - argument))
        return "argument past the end of the message, or a badly padded string";
      argument += argSize;
      if (!span.unsupportedTag && !strchr(kAcceptedTags, *tag)) span.unsupportedTag = *tag;
    }
  }
  if (messages_.size() == kMaxMessagesPerDatagram) return "too many messages";
  messages_.push_back(span);
  return nullptr;
}

VuoOscMessage decodeMessage(const MessageSpan &span, const char **fault) {
  // The span starts with its NUL-terminated address (checked by the walk). An
  // unsupported tag is reported before oscpack sees the message, since oscpack
  // rejects tags it does not know as a malformed message.
  thread_local char reason[320];
  if (span.unsupportedTag) {
    const char tag[2] = {span.unsupportedTag, 0};
    snprintf(reason, sizeof reason, "%s: unsupported argument type '%s'",
             printableText(span.data).c_str(), printableText(tag).c_str());
    *fault = reason;
    return nullptr;
  }
  ::osc::ReceivedMessage message(
      ::osc::ReceivedPacket(span.data, static_cast<::osc::osc_bundle_element_size_t>(span.size)));
  if (message.ArgumentCount() > VuoOscMessage_maxArguments) {
    snprintf(reason, sizeof reason, "%s: more than %d arguments",
             printableText(span.data).c_str(), VuoOscMessage_maxArguments);
    *fault = reason;
    return nullptr;
  }
  json_object *data[VuoOscMessage_maxArguments];
  VuoOscType types[VuoOscMessage_maxArguments];
  uint32_t count = 0;
  for (auto a = message.ArgumentsBegin(); a != message.ArgumentsEnd(); ++a, ++count) {
    types[count] = VuoOscType_Auto;
    switch (a->TypeTag()) {
      case 'i':
        data[count] = json_object_new_int(a->AsInt32Unchecked());
        types[count] = VuoOscType_Int32;
        break;
      case 'f':
        data[count] = json_object_new_double(a->AsFloatUnchecked());
        types[count] = VuoOscType_Float32;
        break;
      case 'd': data[count] = json_object_new_double(a->AsDoubleUnchecked()); break;
      case 'h': data[count] = json_object_new_int64(a->AsInt64Unchecked()); break;
      case 's': data[count] = json_object_new_string(a->AsStringUnchecked()); break;
      case 'T': data[count] = json_object_new_boolean(1); break;
      case 'F': data[count] = json_object_new_boolean(0); break;
      default: data[count] = nullptr; break;  // 'N'
    }
  }
  return VuoOscMessage_make(VuoText_make(message.AddressPattern()), count, data, types);
}

size_t Datagram::process(const char *data, size_t size, void (*deliver)(VuoOscMessage, void *),
                         void *context, bool (*wanted)(void *)) {
  size_t delivered = 0, skipped = 0;
  char firstFault[320];
  try {
    if (const char *error = walk(data, size)) {
      packetErrors_.log("Error parsing packet: %s (%zu bytes)", error, size);
      return 0;
    }
    // The walk has checked every byte, so messages are decoded and handed on one at
    // a time: nothing of a datagram waits decoded, and a receiver that stops leaves
    // the rest undecoded.
    for (const MessageSpan &span : messages_) {
      if (wanted && !wanted(context)) break;
      const char *fault = nullptr;
      VuoOscMessage message = decodeMessage(span, &fault);
      if (!message) {
        if (skipped++ == 0) snprintf(firstFault, sizeof firstFault, "%s", fault);
        continue;
      }
      VuoOscMessage_retain(message);
      deliver(message, context);
      VuoOscMessage_release(message);
      ++delivered;
    }
  } catch (::osc::Exception &e) {
    packetErrors_.log("Error parsing packet: %s (%zu bytes)", e.what(), size);
  } catch (std::exception &e) {
    packetErrors_.log("Error parsing packet: %s (%zu bytes)", e.what(), size);
  }
  if (skipped == 1) messageErrors_.log("Error parsing message: %s", firstFault);
  if (skipped > 1)
    messageErrors_.log("Error parsing message: %s; %zu messages of this datagram skipped",
                       firstFault, skipped);
  return delivered;
}

}  // namespace kesu::osc
