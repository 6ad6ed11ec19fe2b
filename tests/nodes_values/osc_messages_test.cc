/*
 * Checks the OSC message nodes: reading the first argument as a number or a boolean, filtering by
 * address, and making a one-argument message. Most tests go through tables of cases, with each
 * message held in a port that frees it at the end of its round. Where a node must leave an output
 * alone, the output is a plain variable preset to a recognisable value or pointer instead of a
 * port. One test watches json-c itself, through atomics shared with a custom serializer, to show
 * that reading a message does not serialise its argument.
 */
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <json-c/printbuf.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::MessagePort;

// A one-argument message as the OSC input makes it; `argument` is owned by the
// message (null is an OSC nil).
void receive(MessagePort &port, const char *address, json_object *argument, VuoOscType type) {
  // Address, argument and type are handed over as one-element arrays by taking their addresses.
  // The message comes back at count 0, and the port's reference keeps it alive until the port goes
  // away or stores another.
  port.store(VuoOscMessage_make(VuoText_make(address), 1, &argument, &type));
}

// The argument is a function and not an object because the message takes ownership: each case
// builds its own object just before use. The lambdas capture nothing, so they convert to plain
// function pointers.
struct RealCase {
  const char *what;
  json_object *(*argument)();
  VuoOscType type;
  VuoReal expected;
};

// Strings give the number they begin with, so "3abc" is 3 and "abc" is 0. Booleans do not count as
// numbers: even true gives 0.
TEST(GetReal, ConvertsTheFirstArgument) {
  const RealCase cases[] = {
      {"float32 1.5", [] { return json_object_new_double(1.5f); }, VuoOscType_Float32, 1.5},
      {"float32 0.1, widened", [] { return json_object_new_double(0.1f); }, VuoOscType_Float32,
       static_cast<double>(0.1f)},
      {"int32 2", [] { return json_object_new_int(2); }, VuoOscType_Int32, 2},
      {"int64", [] { return json_object_new_int64(-(int64_t{1} << 40)); }, VuoOscType_Auto,
       -1099511627776.0},
      {"double", [] { return json_object_new_double(-2.25); }, VuoOscType_Auto, -2.25},
      {"string 0.5", [] { return json_object_new_string("0.5"); }, VuoOscType_Auto, 0.5},
      {"string 3abc", [] { return json_object_new_string("3abc"); }, VuoOscType_Auto, 3},
      {"string abc", [] { return json_object_new_string("abc"); }, VuoOscType_Auto, 0},
      {"empty string", [] { return json_object_new_string(""); }, VuoOscType_Auto, 0},
      {"true", [] { return json_object_new_boolean(1); }, VuoOscType_Auto, 0},
      {"false", [] { return json_object_new_boolean(0); }, VuoOscType_Auto, 0},
      {"nil", []() -> json_object * { return nullptr; }, VuoOscType_Auto, 0},
      // Above INT64_MAX json-c keeps an integer unsigned; it converts whole.
      {"uint64", [] { return json_object_new_uint64(UINT64_MAX); }, VuoOscType_Auto,
       18446744073709551615.0},
      // The text forms of an array and an object begin with [ and {: no number.
      {"array", [] { return json_tokener_parse("[1.5]"); }, VuoOscType_Auto, 0},
      {"object", [] { return json_tokener_parse("{\"a\":2}"); }, VuoOscType_Auto, 0},
  };
  for (const RealCase &c : cases) {
    MessagePort message;
    receive(message, "/kesu/amp", c.argument(), c.type);
    VuoText address = nullptr;
    // No case expects -99, so an output the node failed to write is caught.
    VuoReal data1 = -99;
    vuo_osc_message_get_1_VuoReal__nodeEvent(message.value(), &address, &data1);
    EXPECT_EQ(data1, c.expected) << c.what;
    ASSERT_NE(address, nullptr) << c.what;
    EXPECT_STREQ(address, "/kesu/amp") << c.what;
  }
}

struct BooleanCase {
  const char *what;
  json_object *(*argument)();
  VuoBoolean expected;
};

// Numbers are true unless zero. Strings are true unless empty or, in the spellings tried here and
// in either case, a word such as "no", "False" or "f"; the string "0" is therefore true although
// the number 0 is not.
TEST(GetBoolean, ConvertsTheFirstArgument) {
  const BooleanCase cases[] = {
      {"T", [] { return json_object_new_boolean(1); }, 1},
      {"F", [] { return json_object_new_boolean(0); }, 0},
      {"int 0", [] { return json_object_new_int(0); }, 0},
      {"int 3", [] { return json_object_new_int(3); }, 1},
      {"double 0.0", [] { return json_object_new_double(0.0); }, 0},
      {"double 0.5", [] { return json_object_new_double(0.5); }, 1},
      {"nil", []() -> json_object * { return nullptr; }, 0},
      {"yes", [] { return json_object_new_string("yes"); }, 1},
      {"string 0 (non-empty)", [] { return json_object_new_string("0"); }, 1},
      {"true", [] { return json_object_new_string("true"); }, 1},
      {"no", [] { return json_object_new_string("no"); }, 0},
      {"No", [] { return json_object_new_string("No"); }, 0},
      {"False", [] { return json_object_new_string("False"); }, 0},
      {"f", [] { return json_object_new_string("f"); }, 0},
      {"empty string", [] { return json_object_new_string(""); }, 0},
  };
  for (const BooleanCase &c : cases) {
    MessagePort message;
    receive(message, "/kesu/disable", c.argument(), VuoOscType_Auto);
    VuoText address = nullptr;
    VuoBoolean data1 = 7;
    vuo_osc_message_get_1_VuoBoolean__nodeEvent(message.value(), &address, &data1);
    EXPECT_EQ(data1, c.expected) << c.what;
    EXPECT_STREQ(address, "/kesu/disable") << c.what;
  }
}

// A received message is read by several chains of one event at once, so the getters
// and the summary must not make json-c write the text cache of a shared argument. A
// serializer of the test's own counts every time json-c makes the text form of the
// argument itself (copies inherit the serializer, and are not counted).
std::atomic<const json_object *> watched{nullptr};
// Counts only the object that `watched` points to, so the two are set together before each
// measured stretch.
std::atomic<int> serialised{0};
// Copies have another address and fall through the comparison. The fixed "[]" gives json-c some
// text to work with whatever the type of the argument, and the appended length is passed back as
// the serializer's result.
int countSerialisation(json_object *js, printbuf *buffer, int, int) {
  if (js == watched) ++serialised;
  return printbuf_memappend(buffer, "[]", 2);
}

TEST(GetFirstArgument, NeverSerialisesTheSharedArgument) {
  // One argument of each kind: array, object, boolean, integer, double and string.
  for (const char *json : {"[1.5]", "{\"a\":2}", "true", "7", "2.5", "\"0.5\""}) {
    json_object *argument = json_tokener_parse(json);
    ASSERT_NE(argument, nullptr) << json;
    json_object_set_serializer(argument, countSerialisation, nullptr, nullptr);
    MessagePort message;
    receive(message, "/kesu/amp", argument, VuoOscType_Auto);
    // Counting starts only after the message has been made, so the zero expected below covers just
    // the two getters and the summary.
    watched = argument;
    serialised = 0;
    VuoText address = nullptr;
    VuoReal real = -1;
    VuoBoolean boolean = 7;
    vuo_osc_message_get_1_VuoReal__nodeEvent(message.value(), &address, &real);
    vuo_osc_message_get_1_VuoBoolean__nodeEvent(message.value(), &address, &boolean);
    // The summary text is the caller's to free; its content does not matter here, only whether
    // making it touched the argument.
    free(VuoOscMessage_getSummary(message.value()));
    EXPECT_EQ(serialised, 0) << json;
  }
}

// The second message does have an address, yet without an argument even the address output must
// stay as it was.
TEST(GetFirstArgument, MissingMessageOrNoArgumentsLeavesBothOutputs) {
  MessagePort bare;
  bare.store(VuoOscMessage_make(VuoText_make("/kesu/amp"), 0, nullptr, nullptr));
  const VuoText previousAddress = "previous";
  for (VuoOscMessage message : {VuoOscMessage{nullptr}, bare.value()}) {
    VuoText address = previousAddress;
    VuoReal real = 4;
    VuoBoolean boolean = 1;
    vuo_osc_message_get_1_VuoReal__nodeEvent(message, &address, &real);
    vuo_osc_message_get_1_VuoBoolean__nodeEvent(message, &address, &boolean);
    // Compares pointers, not characters: the output must still be the very text it started with.
    EXPECT_EQ(address, previousAddress);
    EXPECT_EQ(real, 4);
    EXPECT_EQ(boolean, 1u);
  }
}

// Neither side is treated as a pattern, so "*" matches only itself, and a shared prefix or a
// difference in case is no match. A null filter address matches nothing.
TEST(FilterAddress, MatchesByteForByteOnly) {
  struct Case {
    const char *messageAddress, *filterAddress;
    bool matches;
  };
  const Case cases[] = {
      {"/kesu/amp", "/kesu/amp", true},   {"/kesu/amp/x", "/kesu/amp", false},
      {"/kesu/AMP", "/kesu/amp", false},  {"/kesu/*", "/kesu/amp", false},
      {"/kesu/amp", "/kesu/*", false},    {"/kesu/am", "/kesu/amp", false},
      {"/kesu/amp", nullptr, false},      {"/kesu/disable", "/kesu/disable", true},
  };
  for (const Case &c : cases) {
    MessagePort message;
    message.store(VuoOscMessage_make(VuoText_make(c.messageAddress), 0, nullptr, nullptr));
    // Lives on the stack and serves only as a recognisable old value. It must not be put into a
    // port, which would try to release it.
    VuoOscMessageData previousData{};
    VuoOscMessage filtered = &previousData;
    bool event = false;
    vuo_osc_filter_address__nodeEvent(message.value(), true, c.filterAddress, false, &filtered,
                                      &event);
    EXPECT_EQ(event, c.matches) << c.messageAddress << " vs "
                                << (c.filterAddress ? c.filterAddress : "null");
    // On a match the output is the incoming message itself, not a copy; otherwise the old pointer
    // stays.
    EXPECT_EQ(filtered, c.matches ? message.value() : &previousData) << c.messageAddress;
  }
}

TEST(FilterAddress, MessageWithoutAddressOrNoMessageNeverMatches) {
  // Zero-initialised, so its address is null.
  VuoOscMessageData noAddress{};
  for (VuoOscMessage message : {VuoOscMessage{nullptr}, VuoOscMessage{&noAddress}}) {
    VuoOscMessage filtered = nullptr;
    bool event = false;
    vuo_osc_filter_address__nodeEvent(message, true, "/kesu/amp", true, &filtered, &event);
    EXPECT_FALSE(event);
    EXPECT_EQ(filtered, nullptr);
  }
}

TEST(MakeMessage, OneArgumentWithTextForValuesThatAreNotFinite) {
  constexpr VuoReal inf = std::numeric_limits<VuoReal>::infinity();
  struct Case {
    VuoReal value;
    const char *text;  // null: a JSON double of the value
  };
  // JSON has no numbers for NaN and the infinities, so these travel as strings. -1e-300 is too
  // small for a float and would become zero, so it shows that the value is kept in double
  // precision even though the type says Float32.
  const Case cases[] = {{0.25, nullptr},
                        {-1e-300, nullptr},
                        {std::numeric_limits<VuoReal>::quiet_NaN(), "nan"},
                        {inf, "inf"},
                        {-inf, "-inf"}};
  for (const Case &c : cases) {
    MessagePort port;
    // The test keeps a reference during the call and drops it before reading the message, so the
    // address compared below is alive only through the message.
    VuoText text = VuoText_make("/kesu/x3");
    VuoText_retain(text);
    port.write([&](VuoOscMessage *message) {
      vuo_osc_message_make_1_VuoReal__nodeEvent(text, c.value, VuoOscType_Float32, message);
    });
    VuoText_release(text);  // the message keeps its own reference
    VuoOscMessage m = port.value();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->address, "/kesu/x3");
    ASSERT_EQ(m->dataCount, 1u);
    // The declared type stays Float32 even when the argument is stored as a string.
    EXPECT_EQ(m->dataTypes[0], VuoOscType_Float32);
    // The JSON type is asserted first because json-c converts on reading: asking a double for its
    // string also succeeds, and would hide an argument stored in the wrong form.
    if (c.text) {
      ASSERT_TRUE(json_object_is_type(m->data[0], json_type_string)) << c.text;
      EXPECT_STREQ(json_object_get_string(m->data[0]), c.text);
    } else {
      ASSERT_TRUE(json_object_is_type(m->data[0], json_type_double)) << c.value;
      EXPECT_EQ(json_object_get_double(m->data[0]), c.value);
    }
  }
}

TEST(MakeMessage, NullAddressKeepsTheOldMessage) {
  VuoOscMessageData previousData{};
  // A plain variable instead of a port, since the old message is a stack object that must never be
  // released.
  VuoOscMessage message = &previousData;
  vuo_osc_message_make_1_VuoReal__nodeEvent(nullptr, 1, VuoOscType_Float32, &message);
  EXPECT_EQ(message, &previousData);
}

}  // namespace
