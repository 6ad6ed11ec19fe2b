// Outgoing packets, compared byte for byte.
#include "platform/osc/osc_packet_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/osc/osc_datagram.h"
#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using kesu::osc::writePacket;

namespace {

// A list holding `messages` (null items allowed), retained by the list.
struct List {
  // Declared before any message is added and used by the tests as `l.list`, so this handle is
  // valid only while the List object lives.
  VuoList_VuoOscMessage list;
  explicit List(std::initializer_list<VuoOscMessage> messages)
      : list(VuoListCreate_VuoOscMessage()) {
    // The list keeps this one reference for the object's lifetime, and the destructor gives it
    // back.
    VuoList_VuoOscMessage_retain(list);
    for (VuoOscMessage m : messages) VuoListAppendValue_VuoOscMessage(list, m);
  }
  ~List() { VuoList_VuoOscMessage_release(list); }
};

// Starts from an empty buffer on each call, so tests using this helper do not affect one another.
// The result is cut to the returned size because the buffer itself may be longer than the packet.
Bytes write(const List &l) {
  std::vector<char> buffer;
  size_t size = writePacket(l.list, buffer);
  return Bytes(buffer.data(), size);
}

// Splits the value and type pairs into two parallel arrays, where index i of both describes
// argument i. The type is taken as an int so that a test can pass a number that has no named
// enumerator.
VuoOscMessage message(const char *address,
                      std::initializer_list<std::pair<json_object *, int>> args) {
  std::vector<json_object *> data;
  std::vector<VuoOscType> types;
  for (auto [value, type] : args) {
    data.push_back(value);
    types.push_back(static_cast<VuoOscType>(type));
  }
  return VuoOscMessage_make(VuoText_make(address), uint32_t(data.size()), data.data(),
                            types.data());
}

TEST(OscPacketWriter, OneItemIsABareMessage) {
  List l{floatMessage("/kesu/x1", 0.5)};
  // The expected packet is 20 bytes: the 8-character address padded to 12, the tags padded to 4,
  // and a 4-byte float.
  EXPECT_EQ(write(l), str("/kesu/x1") + str(",f") + f32(0.5f));
}

TEST(OscPacketWriter, SeveralItemsAreABundleWithTheImmediateTimeTagAndNoNulls) {
  List l{floatMessage("/a", 1), nullptr, floatMessage("/b", -2.5)};
  Bytes a = str("/a") + str(",f") + f32(1);
  Bytes b = str("/b") + str(",f") + f32(-2.5f);
  // Each element is 12 bytes, so the packet is 8 + 8 + (4 + 12) + (4 + 12) = 48 bytes. The null
  // between them leaves no trace, not even a zero size prefix.
  EXPECT_EQ(write(l),
            str("#bundle") + be64(1) + be32(uint32_t(a.size())) + a + be32(uint32_t(b.size())) + b);
}

TEST(OscPacketWriter, TwelveNullsStillMakeABundle) {
  List l{nullptr, nullptr};
  // Two nulls give the bare 16-byte bundle header, while a single null gives no bytes at all.
  EXPECT_EQ(write(l), str("#bundle") + be64(1));
  List one{nullptr};
  EXPECT_EQ(write(one), "");
}

TEST(OscPacketWriter, ArgumentsByType) {
  LogCapture log;
  List l{
      message("/m", {
                        {json_object_new_double(2.75), VuoOscType_Float32},
                        {json_object_new_string("nan"), VuoOscType_Float32},
                        {json_object_new_string("-inf"), VuoOscType_Float32},
                        {json_object_new_int(3), VuoOscType_Float32},
                        {json_object_new_double(7.9), VuoOscType_Int32},
                        {json_object_new_int64(-5), VuoOscType_Int32},
                        {nullptr, VuoOscType_Auto},
                        {json_object_new_boolean(1), VuoOscType_Auto},
                        {json_object_new_boolean(0), VuoOscType_Auto},
                        {json_object_new_double(0.1), VuoOscType_Auto},
                        {json_object_new_int64(int64_t(1) << 40), VuoOscType_Auto},
                        {json_object_new_string("txt"), VuoOscType_Auto},
                        {json_object_new_array(), VuoOscType_Auto},
                        {json_object_new_int(1), 3},  // the largest value the enumeration can hold
                    })};
  // There is one tag per argument, in order, fourteen in all. N, T and F carry no bytes of their
  // own, so nothing follows "txt". A fractional value sent as an integer loses its fraction (7.9
  // becomes 7), and an argument that cannot be written becomes N, which keeps the later tags
  // aligned with their data.
  Bytes expected = str("/m") + str(",ffffiiNTFdhsNN") + f32(2.75f) +
                   f32(std::numeric_limits<float>::quiet_NaN()) +
                   f32(-std::numeric_limits<float>::infinity()) + f32(3) + be32(7) +
                   be32(uint32_t(-5)) + f64(0.1) + be64(uint64_t(1) << 40) + str("txt");
  EXPECT_EQ(write(l), expected);
  EXPECT_TRUE(log.contains("Error: Unknown type: array"));
  EXPECT_TRUE(log.contains("Error: Unknown type: 3"));
}

TEST(OscPacketWriter, BufferDoublesUntilThePacketFits) {
  std::string text(700, 'x');
  List l{message("/long", {{json_object_new_string(text.c_str()), VuoOscType_Auto}})};
  std::vector<char> buffer;
  size_t size = writePacket(l.list, buffer);
  EXPECT_EQ(Bytes(buffer.data(), size), str("/long") + str(",s") + str(text));
  // The packet takes 8 + 4 + 704 = 716 bytes, too many for 512.
  EXPECT_EQ(buffer.size(), 1024u);  // 256, 512, 1024
  // The grown buffer is kept for the next packet.
  List small{floatMessage("/s", 1)};
  writePacket(small.list, buffer);
  EXPECT_EQ(buffer.size(), 1024u);
}

TEST(OscPacketWriter, WhatIsWrittenDecodesToTheSameMessages) {
  List l{message("/r", {{json_object_new_int(-9), VuoOscType_Int32},
                        {json_object_new_string("s"), VuoOscType_Auto},
                        {nullptr, VuoOscType_Auto}}),
         floatMessage("/kesu/average", 0.25)};
  Bytes bytes = write(l);
  kesu::osc::Datagram d;
  std::vector<std::string> seen;
  // The callback captures nothing, so the vector reaches it through the context pointer given as
  // the last argument.
  d.process(
      bytes.data(), bytes.size(),
      [](VuoOscMessage m, void *out) {
        char *text = VuoOscMessage_getString(m);
        static_cast<std::vector<std::string> *>(out)->push_back(text);
        free(text);
      },
      &seen);
  // Fatal on purpose: the loop below indexes `seen` and must not run with fewer than two entries.
  ASSERT_EQ(seen.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // List positions start at 1, so `seen[0]` is compared with item 1.
    char *text = VuoOscMessage_getString(VuoListGetValue_VuoOscMessage(l.list, i + 1));
    EXPECT_EQ(seen[i], text);
    free(text);
  }
}

}  // namespace
