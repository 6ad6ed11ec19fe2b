// libFuzzer harness over one received frame-sharing message, as a SOCK_SEQPACKET read
// hands it over: decoding, a round trip of what decodes, and for a ring announcement
// the validation that stands between the peer's numbers and a mapping of its memory.
#include <stdlib.h>

#include <cstdint>
#include <variant>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/wire.h"

namespace wire = kesu::framesharing::wire;

namespace {

void requireThat(bool condition) {
  if (!condition) abort();
}

template <size_t N>
std::span<const uint8_t> bytes(const std::array<uint8_t, N> &a) {
  return {a.data(), a.size()};
}

bool same(const wire::Request &a, const wire::Request &b) { return a.mode == b.mode; }
bool same(const wire::Hello &a, const wire::Hello &b) {
  return a.announcedNs == b.announcedNs && a.uuid == b.uuid && a.serverName == b.serverName &&
         a.applicationName == b.applicationName;
}
bool same(const wire::Ring &a, const wire::Ring &b) {
  return a.format == b.format && a.width == b.width && a.height == b.height &&
         a.stride == b.stride && a.slotCount == b.slotCount && a.mappingSize == b.mappingSize &&
         a.slotOffset == b.slotOffset;
}
bool same(const wire::Frame &a, const wire::Frame &b) {
  return a.slot == b.slot && a.sequence == b.sequence && a.timestampNs == b.timestampNs;
}

// What a receiver reads of a ring it accepted lies within the mapping, past the
// header, worked out here in 128 bits so that no wrap can hide an overrun.
void checkAccepted(const wire::Ring &r, uint64_t objectSize) {
  requireThat(r.format == wire::kFormatBGRA8);
  requireThat(r.width >= 1 && r.width <= kesu::framesharing::kMaxSide);
  requireThat(r.height >= 1 && r.height <= kesu::framesharing::kMaxSide);
  requireThat(r.stride >= uint64_t(r.width) * 4);
  requireThat(r.slotCount >= wire::kMinSlots && r.slotCount <= wire::kMaxSlots);
  requireThat(r.mappingSize <= objectSize);
  unsigned __int128 slotBytes = (unsigned __int128)r.stride * r.height;
  for (uint32_t i = 0; i < r.slotCount; ++i) {
    requireThat(r.slotOffset[i] >= wire::kRingHeaderSize);
    requireThat(r.slotOffset[i] + slotBytes <= r.mappingSize);
  }
}

void checkRing(const wire::Ring &r) {
  // The announced size, and the sizes just around it, as the mapping's real size.
  const uint64_t sizes[] = {r.mappingSize, r.mappingSize - 1, r.mappingSize + 1, ~uint64_t(0)};
  for (uint64_t objectSize : sizes)
    if (!wire::validateRing(r, objectSize)) checkAccepted(r, objectSize);

  // The publisher's own ring for any size it would publish must pass.
  uint32_t width = r.width % kesu::framesharing::kMaxSide + 1;
  uint32_t height = r.height % kesu::framesharing::kMaxSide + 1;
  uint32_t slots = wire::kMinSlots + r.slotCount % (wire::kMaxSlots - wire::kMinSlots + 1);
  wire::Ring made = wire::makeRing(width, height, slots);
  requireThat(wire::validateRing(made, made.mappingSize) == nullptr);
  requireThat(made.slotOffset[0] % 4096 == 0 && made.mappingSize % 4096 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  wire::Message message;
  const char *error = nullptr;
  if (!wire::decode({data, size}, message, error)) {
    requireThat(error != nullptr && error[0] != '\0');
    return 0;
  }
  std::visit(
      [](const auto &decoded) {
        wire::Message again;
        const char *againError = nullptr;
        requireThat(wire::decode(bytes(wire::encode(decoded)), again, againError));
        using T = std::decay_t<decltype(decoded)>;
        requireThat(std::holds_alternative<T>(again) && same(decoded, std::get<T>(again)));
        if constexpr (std::is_same_v<T, wire::Ring>) checkRing(decoded);
      },
      message);
  return 0;
}
