// Validation and decoding of received datagrams, from literal bytes.
#include "platform/osc/osc_datagram.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using kesu::osc::Datagram;

namespace {

// Runs a datagram through Datagram::process and keeps what it delivers.
struct Delivered {
  std::vector<VuoOscMessage> messages;
  // Gives back the one reference that collect took for each message.
  ~Delivered() {
    for (VuoOscMessage m : messages) VuoOscMessage_release(m);
  }
  // Takes a reference so that the message can still be examined after process has returned; self
  // is the Delivered passed as context.
  static void collect(VuoOscMessage m, void *self) {
    VuoOscMessage_retain(m);
    static_cast<Delivered *>(self)->messages.push_back(m);
  }
};

// Returns the number of messages delivered, which the tests compare with what reached out.
size_t process(Datagram &d, const Bytes &bytes, Delivered &out) {
  return d.process(bytes.data(), bytes.size(), &Delivered::collect, &out);
}

// Makes a std::string so that EXPECT_EQ compares the text and not the pointers.
std::string address(VuoOscMessage m) { return m->address; }

// The tags T, F and N carry no bytes, so the argument data ends with the string although three
// more arguments follow it.
TEST(OscDatagram, EveryAcceptedTagBecomesItsArgument) {
  Bytes message = str("/a/b") + str(",ifdhsTFN") + be32(uint32_t(-7)) + f32(1.5f) + f64(2.25) +
                  be64(uint64_t(-(int64_t(1) << 40))) + str("hi");
  Datagram d;
  Delivered out;
  ASSERT_EQ(process(d, message, out), 1u);
  VuoOscMessage m = out.messages[0];
  EXPECT_EQ(address(m), "/a/b");
  ASSERT_EQ(m->dataCount, 8u);

  // Only i and f keep an OSC type of their own. d and h arrive as Auto, and are told from f and i
  // by that alone, since the JSON types are the same.
  struct Expected {
    json_type type;
    VuoOscType oscType;
  } expected[] = {
      {json_type_int, VuoOscType_Int32},    {json_type_double, VuoOscType_Float32},
      {json_type_double, VuoOscType_Auto},  {json_type_int, VuoOscType_Auto},
      {json_type_string, VuoOscType_Auto},  {json_type_boolean, VuoOscType_Auto},
      {json_type_boolean, VuoOscType_Auto}, {json_type_null, VuoOscType_Auto},
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json_object_get_type(m->data[i]), expected[i].type);
    EXPECT_EQ(m->dataTypes[i], expected[i].oscType);
  }
  // 1.5 and 2.25 are exact in binary, so plain equality holds, and -(1 << 40) does not fit in 32
  // bits, so a truncated int64 would show.
  EXPECT_EQ(json_object_get_int(m->data[0]), -7);
  EXPECT_EQ(json_object_get_double(m->data[1]), 1.5);
  EXPECT_EQ(json_object_get_double(m->data[2]), 2.25);
  EXPECT_EQ(json_object_get_int64(m->data[3]), -(int64_t(1) << 40));
  EXPECT_STREQ(json_object_get_string(m->data[4]), "hi");
  EXPECT_TRUE(json_object_get_boolean(m->data[5]));
  EXPECT_FALSE(json_object_get_boolean(m->data[6]));
  // json-c represents JSON null as a null pointer, for which json_object_get_type in the loop
  // above returns json_type_null.
  EXPECT_EQ(m->data[7], nullptr);
}

TEST(OscDatagram, FloatIsWidenedNotRounded) {
  Datagram d;
  Delivered out;
  ASSERT_EQ(process(d, str("/f") + str(",f") + f32(0.1f), out), 1u);
  // 0.1f widens to about 0.10000000149, which differs from the double 0.1; comparing with 0.1
  // would fail.
  EXPECT_EQ(json_object_get_double(out.messages[0]->data[0]), double(0.1f));
}

TEST(OscDatagram, MessagesWithoutArgumentsOrTypeTags) {
  Datagram d;
  Delivered out;
  // The first message has a type tag string that lists nothing; the second has no type tag string
  // at all. Both count as delivered.
  EXPECT_EQ(process(d, str("/empty") + str(","), out), 1u);
  EXPECT_EQ(process(d, str("/old-style"), out), 1u);
  ASSERT_EQ(out.messages.size(), 2u);
  EXPECT_EQ(out.messages[0]->dataCount, 0u);
  EXPECT_EQ(address(out.messages[1]), "/old-style");
}

TEST(OscDatagram, NestedBundlesUnpackInOrder) {
  Bytes one = str("/1") + str(",i") + be32(1);
  Bytes two = str("/2") + str(",");
  Bytes three = str("/3") + str(",T");
  // The empty bundle inside is valid and delivers nothing, so the total stays at three.
  Bytes inner = bundle({two, bundle({})});
  // A time tag far in the future changes nothing: time tags are ignored.
  Bytes late = str("#bundle") + be64(~uint64_t(0)) + be32(uint32_t(three.size())) + three;
  Datagram d;
  Delivered out;
  ASSERT_EQ(process(d, bundle({one, inner, late}), out), 3u);
  EXPECT_EQ(address(out.messages[0]), "/1");
  EXPECT_EQ(address(out.messages[1]), "/2");
  EXPECT_EQ(address(out.messages[2]), "/3");
}

TEST(OscDatagram, AnUnsupportedTagSkipsOnlyItsMessage) {
  // The blob is three bytes padded to four. The explicit length keeps the trailing NUL, which a
  // plain literal would lose.
  Bytes blob = str("/blob") + str(",b") + be32(3) + Bytes("xyz\0", 4);
  // The i before the X is valid, yet the message is dropped whole rather than delivered with one
  // argument.
  Bytes unknown = str("/unknown") + str(",iX") + be32(1);
  Bytes good = str("/good") + str(",i") + be32(5);
  // The first offending tag is named, also when a tag of unknown size follows it.
  Bytes two = str("/two") + str(",cX") + be32('a');
  {
    LogCapture log;
    Datagram d;
    Delivered out;
    ASSERT_EQ(process(d, bundle({blob, good, unknown, two}), out), 1u);
    EXPECT_EQ(address(out.messages[0]), "/good");
    // One line for the datagram: its first fault and how many messages it lost.
    ASSERT_EQ(log.lines().size(), 1u);
    // Of the four messages /blob, /unknown and /two are lost, and /blob comes first, so it is the
    // one named.
    EXPECT_EQ(log.lines()[0],
              "Error parsing message: /blob: unsupported argument type 'b'; "
              "3 messages of this datagram skipped");
  }
  struct Case {
    Bytes message;
    const char *line;
  } cases[] = {
      {unknown, "Error parsing message: /unknown: unsupported argument type 'X'"},
      {two, "Error parsing message: /two: unsupported argument type 'c'"},
  };
  // A zero interval turns the holding back off; at the default, the second case's line would be
  // held, as both cases share this Datagram.
  Datagram d(std::chrono::seconds(0));
  for (const Case &c : cases) {
    LogCapture log;
    Delivered out;
    EXPECT_EQ(process(d, c.message, out), 0u);
    // Comparing the whole list also shows that a datagram which loses a single message gets no
    // count of skipped messages.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

TEST(OscDatagram, AFloodOfFaultsIsRateLimited) {
  LogCapture log;
  Datagram d;  // the receiver's limit: a line a second
  Delivered out;
  // Each round makes one fault of each kind: "/ab" is three bytes, not a multiple of four, so the
  // packet is bad, while "/x" is well formed with an unsupported tag. The loop must finish within
  // the one-second limit, or further lines would be written.
  for (int i = 0; i < 1000; ++i) {
    process(d, "/ab", out);
    process(d, str("/x") + str(",X"), out);
  }
  // The first of each kind, the rest held back and counted.
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.count("Error parsing packet: "), 1u);
  EXPECT_EQ(log.count("Error parsing message: "), 1u);
}

TEST(OscDatagram, TooManyArgumentsIsLoggedAndSkipped) {
  LogCapture log;
  // T takes no data, so the 300 arguments need only their tags and the count is the sole fault.
  Bytes message = str("/many") + str("," + std::string(300, 'T'));
  Datagram d;
  Delivered out;
  EXPECT_EQ(process(d, message, out), 0u);
  EXPECT_TRUE(log.contains("Error parsing message: /many: more than 256 arguments"));
}

TEST(OscDatagram, LogsDoNotCarryControlCharacters) {
  LogCapture log;
  Datagram d;
  Delivered out;
  // The unsupported blob tag forces a log line that quotes the address, and with it the newline.
  process(d, str("/a\nError: forged") + str(",b") + be32(0), out);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].find('\n'), std::string::npos);
}

TEST(OscDatagram, MalformedDatagramsYieldNothingAndAreLogged) {
  // With no interval between lines, every case logs its own fault and can be checked separately.
  Datagram d(std::chrono::seconds(0));
  for (const MalformedCase &c : malformedCases(65536)) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Delivered out;
    EXPECT_EQ(process(d, c.bytes, out), 0u);
    EXPECT_TRUE(log.contains("Error parsing packet: "))
        << (log.lines().empty() ? "" : log.lines()[0]);
    // walk reports a fault as a non-null result, and it must agree with process on each of these
    // datagrams.
    EXPECT_NE(d.walk(c.bytes.data(), c.bytes.size()), nullptr);
  }
  // And the same Datagram still decodes a good one afterwards.
  Delivered out;
  EXPECT_EQ(process(d, str("/after") + str(","), out), 1u);
}

TEST(OscDatagram, NestingUpToTheLimitIsAccepted) {
  Bytes nested = str("/n") + str(",");
  // Each pass wraps the message in one more bundle, so it ends exactly kMaxBundleDepth deep. The
  // extra bundle below goes one past the limit, and the message inside is then not delivered.
  for (int i = 0; i < kesu::osc::kMaxBundleDepth; ++i) nested = bundle({nested});
  Datagram d;
  Delivered out;
  EXPECT_EQ(process(d, nested, out), 1u);
  EXPECT_EQ(process(d, bundle({nested}), out), 0u);
}

TEST(OscDatagram, ALargeDatagramIsReadWhole) {
  // Beyond the 4098 bytes that oscpack's own receive loop reads.
  Bytes big = str("/big") + str(",s") + str(std::string(60000, 'x'));
  Datagram d;
  Delivered out;
  ASSERT_EQ(process(d, big, out), 1u);
  // Padded to multiples of four, the message is 8 + 4 + 60004 = 60016 bytes, which still fits in
  // one UDP datagram. Checking the length shows that the string was not cut short.
  EXPECT_EQ(strlen(json_object_get_string(out.messages[0]->data[0])), 60000u);
}

}  // namespace
