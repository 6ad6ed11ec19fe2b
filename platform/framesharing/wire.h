// The frame-sharing wire protocol: fixed-size little-endian messages on a
// SOCK_SEQPACKET socket, each starting with the magic and its type. Pure: encoders
// write caller-sized arrays, the decoder validates and never trusts a length.
//
//   client -> server  Request  (mode: probe, or receive)
//   server -> client  Hello    (announce time, UUID, server name, application name)
//   server -> client  Ring     (format, size, stride, slots; carries the ring memfd)
//   server -> client  Frame    (slot, sequence number, timestamp)
//
// A probe gets only the Hello. A receiver gets the Hello, then a Ring whenever the
// frame size changes, and a Frame notice per frame; a Frame refers to the last Ring.
//
// Ring memory: a header page holding one sequence counter per slot, then the slots.
// The publisher zeroes a slot's counter, writes the pixels and stores the frame's
// sequence number; a reader whose counter differs before or after its copy drops it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <variant>

namespace kesu::framesharing::wire {

inline constexpr uint32_t kMagic = 0x3153464B;  // "KFS1"
enum class Type : uint32_t { Request = 1, Hello = 2, Ring = 3, Frame = 4 };
enum class Mode : uint32_t { Probe = 1, Receive = 2 };
inline constexpr uint32_t kFormatBGRA8 = 1;
inline constexpr uint32_t kMinSlots = 2, kMaxSlots = 3;
inline constexpr size_t kUuidField = 40, kNameField = 256;

inline constexpr size_t kRequestSize = 12;
inline constexpr size_t kHelloSize = 16 + kUuidField + 2 * kNameField;
inline constexpr size_t kRingSize = 64;
inline constexpr size_t kFrameSize = 32;
inline constexpr size_t kLargestMessage = kHelloSize;

struct Request {
  Mode mode = Mode::Probe;
};
struct Hello {
  uint64_t announcedNs = 0;
  std::string uuid, serverName, applicationName;
};
struct Ring {
  uint32_t format = kFormatBGRA8;
  uint32_t width = 0, height = 0, stride = 0, slotCount = 0;
  uint64_t mappingSize = 0;
  std::array<uint64_t, kMaxSlots> slotOffset{};
};
struct Frame {
  uint32_t slot = 0;
  uint64_t sequence = 0;
  int64_t timestampNs = 0;
};
using Message = std::variant<Request, Hello, Ring, Frame>;

std::array<uint8_t, kRequestSize> encode(const Request &m);
// Names longer than their field less one byte are cut (the server refuses them earlier).
std::array<uint8_t, kHelloSize> encode(const Hello &m);
std::array<uint8_t, kRingSize> encode(const Ring &m);
std::array<uint8_t, kFrameSize> encode(const Frame &m);

// The message in `bytes`, or false with `error` naming what is wrong: short or long
// for its type, bad magic, unknown type or mode, a name without its terminator.
bool decode(std::span<const uint8_t> bytes, Message &out, const char *&error);

// Ring memory layout.
struct RingHeader {
  uint32_t magic;
  uint32_t slotCount;
  uint64_t reserved;
  std::atomic<uint64_t> sequence[kMaxSlots];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counters are shared between processes");
inline constexpr uint64_t kRingHeaderSize = 4096;

#if defined(__SANITIZE_THREAD__)
#define KESU_RING_FENCE std::atomic_signal_fence
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESU_RING_FENCE std::atomic_signal_fence
#endif
#endif
#ifndef KESU_RING_FENCE
#define KESU_RING_FENCE std::atomic_thread_fence
#endif
// The fence of the slot protocol: release after the writer zeroes a counter, acquire
// before the reader reads it again. ThreadSanitizer rejects thread fences; the other
// side of a ring is another mapping that it cannot follow anyway, and on x86 both
// fences are compiler barriers only, which a signal fence is too.
inline void ringFence(std::memory_order order) { KESU_RING_FENCE(order); }

// The standard ring for a frame size: `slotCount` slots of stride width * 4, each
// page-aligned after the header.
Ring makeRing(uint32_t width, uint32_t height, uint32_t slotCount);

// The largest row padding a ring may announce: a stride is at most width * 4 rounded up
// to this.
inline constexpr uint64_t kRowAlignment = 256;

// Null when the ring is usable with a mapping of `objectSize` bytes, otherwise why not.
// Checks the format, sides in 1..kMaxSide, width * 4 <= stride <= width * 4 rounded up
// to kRowAlignment, slot count, a mapping size of exactly the header plus the slots
// (each stride * height rounded up to a page), and that every slot lies past the
// header and within the mapping (in 64 bits).
const char *validateRing(const Ring &ring, uint64_t objectSize);

}  // namespace kesu::framesharing::wire
