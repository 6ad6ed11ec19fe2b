/*
 * Turns message structs into fixed-size byte arrays and back, and works out and checks the
 * geometry of ring memory. Encoders write each field at a fixed offset and the decoder reads it
 * from the same one, so both must change together. The decoder settles the exact length from the
 * type before it touches any field, which is why the get helpers need no bounds checks. It judges
 * form only: a decoded ring's geometry is left to validateRing. No state is kept between calls.
 */
#include "platform/framesharing/wire.h"

#include <string.h>

#include "platform/framesharing/frame_sharing.h"

namespace kesu::framesharing::wire {
namespace {

// Little-endian field access at fixed offsets; callers have checked the length.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
// Cuts by bytes: a 300-byte text in a 256-byte field keeps its first 255. Relies on the zeroed
// array from begin for the terminator.
void putText(uint8_t *p, size_t field, const std::string &text) {
  size_t n = text.size() < field - 1 ? text.size() : field - 1;
  memcpy(p, text.data(), n);  // the rest stays zero: the terminator and padding
}
// The search stops at the field's end, so an unterminated text is refused instead of running into
// the next field. Bytes after the first zero are ignored.
bool getText(const uint8_t *p, size_t field, std::string &out) {
  const void *end = memchr(p, 0, field);
  if (!end) return false;
  out.assign(reinterpret_cast<const char *>(p), static_cast<const uint8_t *>(end) - p);
  return true;
}

// Value-initialised, so bytes no encoder writes, such as 12 to 15 of a Frame, go out as zero
// rather than as leftover stack contents.
template <size_t N>
std::array<uint8_t, N> begin(Type type) {
  std::array<uint8_t, N> out{};
  put32(out.data(), kMagic);
  put32(out.data() + 4, uint32_t(type));
  return out;
}

// The type may be any number a peer sent; 0 marks one without a message, since no real message is
// empty.
constexpr size_t sizeOf(Type type) {
  switch (type) {
    case Type::Request: return kRequestSize;
    case Type::Hello: return kHelloSize;
    case Type::Ring: return kRingSize;
    case Type::Frame: return kFrameSize;
  }
  return 0;
}

// Rounds up to a multiple of 4096: 4096 stays, 4097 becomes 8192.
uint64_t pageAlign(uint64_t n) { return (n + 4095) & ~uint64_t(4095); }
uint64_t rowAlign(uint64_t n) { return (n + kRowAlignment - 1) & ~uint64_t(kRowAlignment - 1); }

}  // namespace

std::array<uint8_t, kRequestSize> encode(const Request &m) {
  auto out = begin<kRequestSize>(Type::Request);
  put32(out.data() + 8, uint32_t(m.mode));
  return out;
}

std::array<uint8_t, kHelloSize> encode(const Hello &m) {
  auto out = begin<kHelloSize>(Type::Hello);
  put64(out.data() + 8, m.announcedNs);
  putText(out.data() + 16, kUuidField, m.uuid);
  putText(out.data() + 16 + kUuidField, kNameField, m.serverName);
  putText(out.data() + 16 + kUuidField + kNameField, kNameField, m.applicationName);
  return out;
}

std::array<uint8_t, kRingSize> encode(const Ring &m) {
  auto out = begin<kRingSize>(Type::Ring);
  uint8_t *p = out.data();
  put32(p + 8, m.format);
  put32(p + 12, m.width);
  put32(p + 16, m.height);
  put32(p + 20, m.stride);
  put32(p + 24, m.slotCount);
  put64(p + 32, m.mappingSize);
  // Unused slots are sent too, as zero offsets, so the message length does not depend on
  // slotCount.
  for (size_t i = 0; i < kMaxSlots; ++i) put64(p + 40 + 8 * i, m.slotOffset[i]);
  return out;
}

std::array<uint8_t, kFrameSize> encode(const Frame &m) {
  auto out = begin<kFrameSize>(Type::Frame);
  put32(out.data() + 8, m.slot);
  put64(out.data() + 16, m.sequence);
  put64(out.data() + 24, uint64_t(m.timestampNs));
  return out;
}

bool decode(std::span<const uint8_t> bytes, Message &out, const char *&error) {
  if (bytes.size() < 8) return error = "message shorter than its header", false;
  const uint8_t *p = bytes.data();
  if (get32(p) != kMagic) return error = "bad magic", false;
  Type type = Type(get32(p + 4));
  size_t expected = sizeOf(type);
  if (expected == 0) return error = "unknown message type", false;
  if (bytes.size() != expected) return error = "message length does not fit its type", false;
  switch (type) {
    case Type::Request: {
      uint32_t mode = get32(p + 8);
      // Checked before the cast, so a decoded Request holds one of the two named modes.
      if (mode != uint32_t(Mode::Probe) && mode != uint32_t(Mode::Receive))
        return error = "unknown request mode", false;
      out = Request{Mode(mode)};
      return true;
    }
    case Type::Hello: {
      // Filled locally, so a bad name leaves the caller's message untouched.
      Hello h;
      h.announcedNs = get64(p + 8);
      if (!getText(p + 16, kUuidField, h.uuid) ||
          !getText(p + 16 + kUuidField, kNameField, h.serverName) ||
          !getText(p + 16 + kUuidField + kNameField, kNameField, h.applicationName))
        return error = "unterminated name in hello", false;
      out = std::move(h);
      return true;
    }
    case Type::Ring: {
      Ring r;
      r.format = get32(p + 8);
      r.width = get32(p + 12);
      r.height = get32(p + 16);
      r.stride = get32(p + 20);
      r.slotCount = get32(p + 24);
      r.mappingSize = get64(p + 32);
      for (size_t i = 0; i < kMaxSlots; ++i) r.slotOffset[i] = get64(p + 40 + 8 * i);
      out = r;
      return true;
    }
    case Type::Frame:
      out = Frame{get32(p + 8), get64(p + 16), int64_t(get64(p + 24))};
      return true;
  }
  return error = "unknown message type", false;
}

// For 100 by 100 with 3 slots, the stride is 400 and a slot's 40000 bytes round up to 40960,
// giving offsets 4096, 45056 and 86016 and a mapping of 126976 bytes. slotCount must not exceed
// kMaxSlots, the size of slotOffset.
Ring makeRing(uint32_t width, uint32_t height, uint32_t slotCount) {
  Ring r;
  r.width = width;
  r.height = height;
  r.stride = width * 4;
  r.slotCount = slotCount;
  uint64_t slotBytes = pageAlign(uint64_t(r.stride) * height);
  for (uint32_t i = 0; i < slotCount; ++i) r.slotOffset[i] = kRingHeaderSize + i * slotBytes;
  r.mappingSize = kRingHeaderSize + slotCount * slotBytes;
  return r;
}

const char *validateRing(const Ring &ring, uint64_t objectSize) {
  if (ring.format != kFormatBGRA8) return "unsupported pixel format";
  if (ring.width == 0 || ring.height == 0) return "frame side of 0";
  if (ring.width > kMaxSide || ring.height > kMaxSide) return "frame side past the limit";
  const uint64_t rowBytes = uint64_t(ring.width) * 4;
  if (ring.stride < rowBytes) return "stride below width * 4";
  // At width 100, strides from 400 to 512 pass.
  if (ring.stride > rowAlign(rowBytes)) return "stride past the row size rounded up to its alignment";
  if (ring.slotCount < kMinSlots || ring.slotCount > kMaxSlots) return "bad slot count";
  // The mapping is exactly what the geometry needs, so that a peer cannot make this
  // process reserve address space beyond its frames.
  uint64_t slotBytes = uint64_t(ring.stride) * ring.height;
  if (ring.mappingSize != kRingHeaderSize + ring.slotCount * pageAlign(slotBytes))
    return "mapping size does not fit the frame size";
  // Touching mapped pages past the object's end would raise SIGBUS.
  if (ring.mappingSize > objectSize) return "shared memory smaller than announced";
  for (uint32_t i = 0; i < ring.slotCount; ++i) {
    uint64_t offset = ring.slotOffset[i];
    if (offset < kRingHeaderSize) return "slot overlaps the ring header";
    // Subtracting avoids the wrap that offset + slotBytes could suffer with a huge offset; the
    // first test keeps the difference from going below zero.
    if (offset > ring.mappingSize || slotBytes > ring.mappingSize - offset)
      return "slot past the end of the shared memory";
  }
  return nullptr;
}

}  // namespace kesu::framesharing::wire
