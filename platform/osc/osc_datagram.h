// Received OSC 1.0 datagrams: validation and decoding into VuoOscMessage values.
//
// A datagram is the unit of trust. walk() checks every byte of it (message
// framing, bundle framing, nesting depth, every argument's size, blob sizes with
// 64-bit arithmetic) before anything is decoded, and decoding happens only on a
// datagram that passed. A datagram with any malformed element yields nothing:
// OSC 1.0 applies the elements of a bundle together, and a datagram whose framing
// is broken anywhere cannot be trusted elsewhere either. A well-formed message with
// an argument tag that the graph does not accept (anything but i f d h s T F N) is
// skipped on its own, with a log line, and the other messages of its datagram go on.
//
// No function here allocates for the walk itself once a Datagram exists: its
// storage is sized for the largest UDP datagram up front and reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/osc/osc_log.h"
#include "platform/types/vuo_types.h"

namespace kesu::osc {

// The receive buffer size: the largest UDP payload fits, and a larger datagram is
// seen as truncated.
inline constexpr size_t kMaxDatagramSize = 65536;
// Bundles nested deeper than this make the datagram malformed.
inline constexpr int kMaxBundleDepth = 32;

// One message element of a walked datagram, a view into the caller's bytes.
struct MessageSpan {
  const char *data;
  uint32_t size;
  char unsupportedTag;  // the first tag the graph does not accept, or 0
};

// Reusable state for validating and decoding datagrams. Not thread-safe: one per
// receiving thread.
class Datagram {
 public:
  // `logInterval`: the rate limit of its log lines (zero: every line is written).
  explicit Datagram(std::chrono::steady_clock::duration logInterval = std::chrono::seconds(1));
  Datagram(const Datagram &) = delete;
  Datagram &operator=(const Datagram &) = delete;
  ~Datagram();

  // Validates the whole datagram. On success messages() lists its messages in
  // order (bundles unpacked depth first, time tags ignored) and the result is
  // null; on failure the result is a static text naming the first fault found.
  // The bytes must stay valid while messages() is used.
  const char *walk(const char *data, size_t size);
  const std::vector<MessageSpan> &messages() const { return messages_; }

  // Walks, then decodes each accepted message and hands it to `deliver(message,
  // context)`, one at a time and in order. A datagram gives at most one log line,
  // under a rate limit per kind (see LogRateLimit), since a peer chooses how many
  // faults it packs into one: a malformed datagram ("Error parsing packet: %s"), or
  // its skipped messages ("Error parsing message: %s: %s", the first of them, then
  // "; %zu messages of this datagram skipped" when there are several). Each
  // message is retained around its delivery, so `deliver` retains what it keeps.
  // Returns the number of messages delivered. Never throws. `wanted(context)`,
  // when given, is asked before each message is decoded; once it says false the
  // rest of the datagram is dropped, so that a receiver that stops or is disabled
  // never waits for a datagram of thousands of messages.
  size_t process(const char *data, size_t size, void (*deliver)(VuoOscMessage, void *),
                 void *context, bool (*wanted)(void *) = nullptr);

 private:
  const char *walkPacket(const char *data, size_t size, int depth);
  const char *walkBundle(const char *data, size_t size, int depth);
  const char *addMessage(const char *data, size_t size);

  std::vector<MessageSpan> messages_;
  LogRateLimit packetErrors_, messageErrors_;
};

// Decodes one validated message span with oscpack. Null when it has an unsupported
// tag or too many arguments, with *fault set to the reason, which names the message
// ("%s: unsupported argument type '%s'") and lives until the next call on this
// thread. Throws what oscpack throws.
VuoOscMessage decodeMessage(const MessageSpan &span, const char **fault);

}  // namespace kesu::osc
