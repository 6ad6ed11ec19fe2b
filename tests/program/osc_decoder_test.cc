// The harness's OSC decoder, which the end-to-end tests trust to read the program's
// bundles: what it accepts and what it refuses.
#include <gtest/gtest.h>

#include "tools/harness/harness.h"

using namespace kesu::harness;

namespace {

// An OSC string: the characters, at least one zero byte, and zeros up to a multiple of four. "/a"
// takes (2 + 4) & ~3 = 4 bytes, "#bundle" takes 8, and a text of four characters takes 8, since
// its terminator needs a new word.
std::vector<uint8_t> text(const std::string &s) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.resize((out.size() + 4) & ~size_t(3), 0);
  return out;
}
// The left side is taken by value, so appending to it leaves the caller's vector as it was.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// OSC numbers are big-endian: word(1) is 0, 0, 0, 1.
std::vector<uint8_t> word(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
std::vector<uint8_t> floatMessage(const std::string &address, float f) {
  uint32_t u;
  // Copies the bits of the float, not its value: 0.5f becomes 0x3F000000.
  memcpy(&u, &f, 4);
  return text(address) + text(",f") + word(u);
}
std::vector<uint8_t> bundle(const std::vector<std::vector<uint8_t>> &elements) {
  // The two words form the 64-bit time tag, high half first, so its value is 1, as checked at the
  // end of the test.
  std::vector<uint8_t> out = text("#bundle") + word(0) + word(1);
  for (const auto &e : elements) out = out + word(uint32_t(e.size())) + e;
  return out;
}

TEST(HarnessOscDecoder, ReadsTheProgramsLayoutAndRefusesBrokenPackets) {
  std::vector<std::vector<uint8_t>> twelve;
  for (size_t i = 0; i < kBundleAddresses.size(); ++i)
    twelve.push_back(floatMessage(kBundleAddresses[i], float(i) + 0.5f));
  std::vector<uint8_t> good = bundle(twelve);
  // Drops the last message's float, while the size in front of that message still counts it.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 4);
  std::vector<std::vector<uint8_t>> swapped = twelve;
  std::swap(swapped[0], swapped[1]);
  std::vector<uint8_t> badPadding = text("/a") + text(",f") + word(0);
  // Byte 2 still ends the string, so only the padding after the terminator is wrong.
  badPadding[3] = 'x';

  struct Case {
    const char *what;
    std::vector<uint8_t> packet;
    bool decodes;
    const char *layout;  // "" when the layout is the program's
  } cases[] = {
      {"the twelve messages", good, true, ""},
      {"a bundle cut short", truncated, false, nullptr},
      {"two messages swapped", bundle(swapped), true, "message 1 is /kesu/x2, not /kesu/x1"},
      {"eleven messages", bundle({twelve.begin(), twelve.end() - 1}), true, "11 messages, not 12"},
      {"a message of its own", floatMessage("/kesu/x1", 1), true, "1 messages, not 12"},
      {"padding that is not zero", badPadding, false, nullptr},
      {"an unknown type tag", text("/a") + text(",q"), false, nullptr},
      {"a size that is not a multiple of four", {'/', 'a', 0}, false, nullptr},
  };
  for (const Case &c : cases) {
    std::string error;
    std::optional<Bundle> b = decodePacket(c.packet.data(), c.packet.size(), error);
    ASSERT_EQ(c.decodes, b.has_value()) << c.what << ": " << error;
    // A refused packet has no layout to compare, so the nullptr in its case is not used.
    if (!b) continue;
    EXPECT_EQ(c.layout, layoutError(*b)) << c.what;
  }
  std::string error;
  // The loop has already asserted that this packet decodes, so the result can be dereferenced.
  Bundle b = *decodePacket(good.data(), good.size(), error);
  EXPECT_EQ(1u, b.timeTag);
  // Halves are exact in a float, so plain equality holds, and the differing values would reveal a
  // mixed-up order.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(float(i) + 0.5f, b.values()[i]);
}

}  // namespace
