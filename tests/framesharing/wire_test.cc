// The wire codec, ring validation and server matching: pure functions.
#include "platform/framesharing/wire.h"

#include <gtest/gtest.h>

#include "platform/framesharing/frame_sharing.h"

namespace wire = kesu::framesharing::wire;
using kesu::framesharing::kMaxSide;

namespace {

// The span does not own the bytes. Given a temporary from encode, it is valid only until the end
// of the full expression, so decode must not leave anything in the message that points into it.
template <size_t N>
std::span<const uint8_t> bytes(const std::array<uint8_t, N> &a) {
  return {a.data(), a.size()};
}

TEST(Wire, FrameNoticeHasThisLayout) {
  // Every byte of the sequence differs, so a swapped order shows up, and the negative timestamp
  // checks that the sign survives. The total is 16 + 8 + 8 = 32 bytes.
  auto b = wire::encode(wire::Frame{2, 0x0102030405060708ull, -1});
  const uint8_t expected[wire::kFrameSize] = {
      'K', 'F', 'S', '1', 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // magic, type, slot, padding
      8, 7, 6, 5, 4, 3, 2, 1,                                  // sequence, little-endian
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};         // timestamp -1
  EXPECT_EQ(0, memcmp(b.data(), expected, sizeof expected));
}

TEST(Wire, EveryMessageRoundTrips) {
  // One message is reused for every kind. std::get throws if decode stored another kind, and
  // references such as h and r are good only until the next decode.
  wire::Message m;
  const char *error = nullptr;
  ASSERT_TRUE(wire::decode(bytes(wire::encode(wire::Request{wire::Mode::Receive})), m, error));
  EXPECT_EQ(wire::Mode::Receive, std::get<wire::Request>(m).mode);

  wire::Hello hello{123456789, "UUID-1", "kesu-send", "App"};
  ASSERT_TRUE(wire::decode(bytes(wire::encode(hello)), m, error));
  auto &h = std::get<wire::Hello>(m);
  EXPECT_EQ(hello.announcedNs, h.announcedNs);
  EXPECT_EQ("UUID-1", h.uuid);
  EXPECT_EQ("kesu-send", h.serverName);
  EXPECT_EQ("App", h.applicationName);

  wire::Ring ring = wire::makeRing(1920, 1080, 3);
  ASSERT_TRUE(wire::decode(bytes(wire::encode(ring)), m, error));
  auto &r = std::get<wire::Ring>(m);
  EXPECT_EQ(1920u, r.width);
  // 1920 * 4 = 7680, so this width needs no row padding.
  EXPECT_EQ(7680u, r.stride);
  EXPECT_EQ(ring.mappingSize, r.mappingSize);
  EXPECT_EQ(ring.slotOffset, r.slotOffset);

  ASSERT_TRUE(wire::decode(bytes(wire::encode(wire::Frame{1, 99, 42})), m, error));
  EXPECT_EQ(99u, std::get<wire::Frame>(m).sequence);
}

TEST(Wire, GarbageIsRefusedWithAReason) {
  auto frame = wire::encode(wire::Frame{0, 1, 1});
  auto badMagic = frame;
  badMagic[0] = 'X';
  auto badType = frame;
  // A frame is type 4; 9 names no message.
  badType[4] = 9;
  auto request = wire::encode(wire::Request{});
  request[8] = 7;  // mode
  auto hello = wire::encode(wire::Hello{1, "u", "n", "a"});
  // The name follows 16 bytes of magic, type and announce time, and then the uuid field. Filling
  // its whole width leaves no zero byte to end the string.
  memset(hello.data() + 16 + wire::kUuidField, 'x', wire::kNameField);  // no terminator
  std::vector<uint8_t> longFrame(frame.begin(), frame.end());
  // One byte more than a frame's 32, while the last case below passes 31; a message must have
  // exactly the size of its type.
  longFrame.push_back(0);

  // The spans point into the arrays above, which must therefore outlive the loop.
  struct Case {
    const char *name;
    std::span<const uint8_t> data;
  } cases[] = {
      {"short", std::span<const uint8_t>(frame.data(), 7)},
      {"bad magic", bytes(badMagic)},
      {"unknown type", bytes(badType)},
      {"unknown mode", bytes(request)},
      {"unterminated name", bytes(hello)},
      {"too long for its type", longFrame},
      {"too short for its type", std::span<const uint8_t>(frame.data(), 31)},
  };
  for (const Case &c : cases) {
    wire::Message m;
    // Reset for each case, so a reason left by the previous one cannot pass for this one's.
    const char *error = nullptr;
    EXPECT_FALSE(wire::decode(c.data, m, error)) << c.name;
    EXPECT_NE(nullptr, error) << c.name;
  }
}

TEST(Wire, NamesLongerThanTheirFieldAreCutAndTerminated) {
  wire::Message m;
  const char *error;
  ASSERT_TRUE(wire::decode(bytes(wire::encode(wire::Hello{0, "", std::string(400, 'n'), ""})), m, error));
  // The last byte of the field is kept for the terminator. Encoding an overlong name shortens it
  // silently rather than failing.
  EXPECT_EQ(wire::kNameField - 1, std::get<wire::Hello>(m).serverName.size());
}

TEST(Wire, RingValidation) {
  const wire::Ring good = wire::makeRing(640, 360, 3);
  // validateRing returns null for a good ring and otherwise a reason. Its second argument is the
  // real size of the shared object, as opposed to the size the ring announces.
  EXPECT_EQ(nullptr, wire::validateRing(good, good.mappingSize));
  EXPECT_EQ(0u, good.slotOffset[0] % 4096);

  // Each case spoils one aspect of a good ring. An object size of ~0ull rules out "object too
  // small" as the reason, so the refusal must come from the ring's own numbers.
  struct Case {
    const char *name;
    std::function<void(wire::Ring &)> change;
    uint64_t objectSize;
  } cases[] = {
      {"format", [](wire::Ring &r) { r.format = 2; }, good.mappingSize},
      {"width 0", [](wire::Ring &r) { r.width = 0; }, good.mappingSize},
      {"height 0", [](wire::Ring &r) { r.height = 0; }, good.mappingSize},
      {"width past limit", [](wire::Ring &r) { r.width = kMaxSide + 1; r.stride = r.width * 4; }, ~0ull},
      {"stride below width * 4", [](wire::Ring &r) { r.stride = 640 * 4 - 1; }, good.mappingSize},
      {"one slot", [](wire::Ring &r) { r.slotCount = 1; }, good.mappingSize},
      {"four slots", [](wire::Ring &r) { r.slotCount = 4; }, good.mappingSize},
      {"object smaller than announced", [](wire::Ring &) {}, good.mappingSize - 1},
      {"slot over the header", [](wire::Ring &r) { r.slotOffset[1] = 8; }, good.mappingSize},
      {"slot past the end", [](wire::Ring &r) { r.slotOffset[2] += 4096; }, good.mappingSize},
      // offset + stride * height wraps around in 64 bits if computed naively
      {"offset wraps", [](wire::Ring &r) { r.slotOffset[0] = ~0ull - 100; }, good.mappingSize},
      {"stride times height past the mapping",
       [](wire::Ring &r) { r.stride = 0xffffffffu; }, good.mappingSize},
      // A peer must not make the receiver reserve address space beyond its frames.
      {"mapping larger than the frames need",
       [](wire::Ring &r) { r.mappingSize = 80ull << 40; }, ~0ull},
      {"mapping one page larger", [](wire::Ring &r) { r.mappingSize += 4096; }, ~0ull},
      {"stride and mapping grown together",
       [](wire::Ring &r) {
         r.stride = 0xfffffffcu;
         // Mapping size and offsets are recomputed to agree with the huge stride, so the layout is
         // consistent in itself and only a limit on the stride can refuse it. The multiplication
         // is done in 64 bits, since it would wrap in 32.
         r.mappingSize = wire::kRingHeaderSize + 3 * ((uint64_t(r.stride) * r.height + 4095) & ~4095ull);
         for (int i = 0; i < 3; ++i) r.slotOffset[i] = wire::kRingHeaderSize + i * ((uint64_t(r.stride) * r.height + 4095) & ~4095ull);
       },
       ~0ull},
      {"stride one past the row alignment",
       [](wire::Ring &r) { r.stride = 640 * 4 + wire::kRowAlignment; }, ~0ull},
  };
  for (const Case &c : cases) {
    // Starts from a fresh copy, so changes do not add up from case to case.
    wire::Ring r = good;
    c.change(r);
    EXPECT_NE(nullptr, wire::validateRing(r, c.objectSize)) << c.name;
  }
  wire::Ring padded = wire::makeRing(641, 360, 3);  // 2564-byte rows padded to 2816
  padded.stride = 2816;
  // Adding 4095 and clearing the low 12 bits rounds a slot up to whole pages: 2816 * 360 = 1013760
  // becomes 248 * 4096 = 1015808. The slots follow the header one after another at that distance.
  padded.mappingSize = wire::kRingHeaderSize + 3 * ((2816ull * 360 + 4095) & ~4095ull);
  for (int i = 0; i < 3; ++i) padded.slotOffset[i] = wire::kRingHeaderSize + i * ((2816ull * 360 + 4095) & ~4095ull);
  EXPECT_EQ(nullptr, wire::validateRing(padded, padded.mappingSize)) << "rows padded to the alignment";
  wire::Ring two = wire::makeRing(1, 1, 2);
  EXPECT_EQ(nullptr, wire::validateRing(two, two.mappingSize)) << "smallest frame, two slots";
  // At the side limit the sizes must still come out right in 64 bits, so that the largest frame
  // publish accepts also passes validation.
  wire::Ring largest = wire::makeRing(kMaxSide, kMaxSide, 3);
  EXPECT_EQ(nullptr, wire::validateRing(largest, largest.mappingSize));
}

}  // namespace

namespace fs = kesu::framesharing;

// The fields that are set must all match, so a wrong application name fails even when the server
// name fits. Without the flag, a field matches any part of the text: "B-1" is found in "AB-12".
// With it, * stands for any run of characters, even none, and ? for exactly one.
// "Camera?kesu-send?1" fits because each ? takes a space, while "Camera kesu-send 1?" fails
// because nothing is left for the ?.
TEST(Matching, FieldsThatAreSetMustBeContained) {
  // The fields are uuid, server name and application name, in the same order as in the matches
  // below.
  const fs::ServerInfo server{"AB-12", "Camera kesu-send 1", "Recorder", 0, ""};
  struct Case {
    fs::ServerMatch match;
    bool expected;
  } cases[] = {
      {{}, true},
      {{std::nullopt, "kesu-send", std::nullopt, false}, true},
      {{std::nullopt, "Kesu-send", std::nullopt, false}, false},  // case matters
      {{std::nullopt, "kesu-send", "Recorder", false}, true},
      {{std::nullopt, "kesu-send", "Player", false}, false},
      {{"B-1", std::nullopt, std::nullopt, false}, true},
      {{"XY", "kesu-send", std::nullopt, false}, false},
      {{std::nullopt, "", std::nullopt, false}, true},  // an empty field is contained anywhere
      {{std::nullopt, "*kesu-send*", std::nullopt, false}, false},  // no wildcards without the flag
      {{std::nullopt, "*kesu-send*", std::nullopt, true}, true},
      {{std::nullopt, "Camera*1", std::nullopt, true}, true},
      {{std::nullopt, "Camera?kesu-send?1", std::nullopt, true}, true},
      {{std::nullopt, "kesu-send", std::nullopt, true}, false},  // a pattern covers the whole field
      {{std::nullopt, "Camera*", "R*r", true}, true},
      {{std::nullopt, "Camera*", "R*x", true}, false},
      {{std::nullopt, "*", std::nullopt, true}, true},
      {{std::nullopt, "**?*", std::nullopt, true}, true},
      {{std::nullopt, "Camera kesu-send 1?", std::nullopt, true}, false},
  };
  // The index in the failure message counts from 0 in table order, so inserting a case renumbers
  // those after it.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].expected, fs::matches(cases[i].match, server)) << "case " << i;
}
