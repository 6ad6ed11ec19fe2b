// Texts, the OSC devices, the server description, OSC messages and the lists of reals
// and messages: JSON, start values, equality and reference counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/types/types_test_support.h"

namespace {

// ---- VuoText -----------------------------------------------------------------------

TEST(TextTest, ReadsEscapedConstants) {
  struct Case {
    const char *json;
    const char *text;
  } cases[] = {
      {"\"\\/kesu\\/amp\"", "/kesu/amp"},
      {"\"\\/kesu\\/disable\"", "/kesu/disable"},
      {"\"KESU-IN\"", "KESU-IN"},
      {"\"Vuo OSC Client\"", "Vuo OSC Client"},
      {"\"\\u00e9t\\u00e9\"", "\xc3\xa9t\xc3\xa9"},
      {"\"\"", ""},
  };
  for (const auto &c : cases) {
    VuoText text = VuoText_makeFromString(c.json);
    ASSERT_NE(text, nullptr) << c.json;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(countOf(text), 0);  // made at count 0 on the heap
    EXPECT_EQ(VuoText_makeFromString(take(VuoText_getString(text)).c_str()) != nullptr, true);
    // A text starts at count 0, so it takes a retain and then a release to free it; this is why
    // both functions are passed along.
    dispose(text, VuoText_retain, VuoText_release);
  }
}

// Absence is a null pointer, and other JSON values are not turned into their spelling: 5 gives no
// text, not "5". Writing the null pointer gives the JSON word null, which reads as no text again.
TEST(TextTest, StartValueAndNonStringsAreNoText) {
  for (const char *json : {"", "null", "5", "true", "[\"a\"]", "{\"a\":\"b\"}", "\"unterminated"})
    EXPECT_EQ(VuoText_makeFromString(json), nullptr) << json;
  EXPECT_EQ(take(VuoText_getString(nullptr)), "null");
  EXPECT_EQ(take(VuoText_getSummary(nullptr)), "(no text)");
}

// The sample mixes characters that JSON must escape (quote, backslash, newline, tab), a slash, and
// characters of two and three UTF-8 bytes.
TEST(TextTest, StringRoundTripKeepsEveryCharacter) {
  const char *original = "a\"b\\c/d\n\te\xc3\xa9\xe2\x80\xa6";
  VuoText text = VuoText_make(original);
  std::string json = take(VuoText_getString(text));
  VuoText back = VuoText_makeFromString(json.c_str());
  EXPECT_STREQ(back, original);
  dispose(text, VuoText_retain, VuoText_release);
  dispose(back, VuoText_retain, VuoText_release);
}

// The text must own its characters, so changing the buffer afterwards has no effect on it. The
// count then runs 0, 2, 1, and the last release frees the text. Null passes through make, retain
// and release without harm, so callers need no check of their own.
TEST(TextTest, MakeCopiesAndCountsReferences) {
  char buffer[] = "KESU-OUT";
  VuoText text = VuoText_make(buffer);
  buffer[0] = 'X';
  EXPECT_STREQ(text, "KESU-OUT");
  VuoText_retain(text);
  VuoText_retain(text);
  EXPECT_EQ(countOf(text), 2);
  VuoText_release(text);
  EXPECT_EQ(countOf(text), 1);
  VuoText_release(text);  // freed; the sanitizer build would see a leak otherwise
  EXPECT_EQ(VuoText_make(nullptr), nullptr);
  VuoText_retain(nullptr);
  VuoText_release(nullptr);
}

// Both spellings show the same letter, but one has three bytes and the other two, so they differ
// here. The device comparison further down treats them as equal, and the two rules must not be
// mixed up.
TEST(TextTest, EqualityIsByteForByte) {
  VuoText a = VuoText_make("e\xcc\x81");  // e + combining acute
  VuoText b = VuoText_make("\xc3\xa9");   // precomposed é
  EXPECT_FALSE(VuoText_areEqual(a, b));
  // The literal lives at another address than the made text, so this passes only if contents are
  // compared and not pointers.
  EXPECT_TRUE(VuoText_areEqual(a, "e\xcc\x81"));
  EXPECT_TRUE(VuoText_areEqual(nullptr, nullptr));
  EXPECT_FALSE(VuoText_areEqual(nullptr, ""));
  dispose(a, VuoText_retain, VuoText_release);
  dispose(b, VuoText_retain, VuoText_release);
}

// The limit counts characters, not bytes: of 60 two-byte letters 50 remain, which is 100 bytes,
// followed by an ellipsis. An empty text gets a wording of its own, distinct from the one for no
// text.
TEST(TextTest, SummaryShortensLongTextsAtCharacterBoundaries) {
  EXPECT_EQ(take(VuoText_getSummary("/kesu/amp")), "/kesu/amp");
  EXPECT_EQ(take(VuoText_getSummary("")), "(empty text)");
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "\xc3\xa9";  // 60 two-byte characters
  std::string summary = take(VuoText_getSummary(longText.c_str()));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(summary, expected + "…");
}

// Every text that a record or message holds is cut in its summary the same way, so
// that a value set from outside with texts of megabytes still has a short summary.
TEST(TextTest, SummariesOfRecordsAndMessagesCutEachText) {
  const std::string longText(1000, 'n'), cut = std::string(50, 'n') + "…";
  const char *t = longText.c_str();
  json_object *argument = json_object_new_string(t);
  const VuoOscType type = VuoOscType_Auto;
  // The message takes over the argument object and holds a reference to the new address, so the
  // single release at the end disposes of all three.
  VuoOscMessage message = VuoOscMessage_make(VuoText_make(t), 1, &argument, &type);
  VuoRetain(message);
  // The devices and the description are given plain characters instead of counted texts, so they
  // are not retained or released. In the message row the limit applies to the argument's JSON,
  // where the opening quote uses one of the 50 characters: 49 letters remain and the closing quote
  // is cut off.
  struct Case {
    std::string summary, expected;
  } cases[] = {
      {take(VuoOscOutputDevice_getSummary(VuoOscOutputDevice_make(t, t, 1234))),
       cut + ", " + cut + ", port 1234"},
      {take(VuoOscInputDevice_getSummary(VuoOscInputDevice_make(t, nullptr, 5000))),
       cut + ", port 5000"},
      {take(VuoSyphonServerDescription_getSummary(VuoSyphonServerDescription_make(t, nullptr, t, true))),
       "server UUID matching " + cut + ", application name matching " + cut},
      {take(VuoOscMessage_getSummary(message)), cut + ": \"" + std::string(49, 'n') + "…"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.summary, c.expected);
  VuoRelease(message);
}

// ---- Devices -----------------------------------------------------------------------

struct DeviceTexts {
  // Either pointer may be null, which means no text and differs from an empty one.
  const char *name;
  const char *ipAddress;
};

// Equality of two devices with the same port whose texts are given.
bool devicesEqual(DeviceTexts a, DeviceTexts b) {
  // The port is the same on both sides, so the result depends on the texts alone. Input and output
  // devices are compared by separate functions, and both must reach the same verdict for a pair.
  VuoOscOutputDevice da = VuoOscOutputDevice_make(a.name, a.ipAddress, 1234);
  VuoOscOutputDevice db = VuoOscOutputDevice_make(b.name, b.ipAddress, 1234);
  bool output = VuoOscOutputDevice_areEqual(da, db);
  VuoOscInputDevice ia = VuoOscInputDevice_make(a.name, a.ipAddress, 1234);
  VuoOscInputDevice ib = VuoOscInputDevice_make(b.name, b.ipAddress, 1234);
  EXPECT_EQ(output, VuoOscInputDevice_areEqual(ia, ib));
  EXPECT_EQ(output, VuoOscOutputDevice_areEqual(db, da));  // symmetric
  return output;
}

// A pair matches when its texts agree after canonical normalisation and folding of width, in the
// name and in the address alike. The rows with false mark where folding has to end, since a
// broader compatibility folding would make "x²" equal to "x2".
TEST(DeviceTest, TextsCompareWithCanonicalEquivalenceAndWidthIgnored) {
  struct Case {
    DeviceTexts a, b;
    bool equal;
  } cases[] = {
      {{"KESU-OUT", nullptr}, {"KESU-OUT", nullptr}, true},
      {{nullptr, nullptr}, {nullptr, nullptr}, true},
      {{"KESU-OUT", nullptr}, {"KESU-IN", nullptr}, false},
      {{"KESU", nullptr}, {"kesu", nullptr}, false},  // letter case matters
      {{nullptr, nullptr}, {"", nullptr}, false},     // no text is not the empty text
      {{"KESU", nullptr}, {"KESU", ""}, false},
      // Full-width "ＫＥＳＵ" and the full-width digits and full stops of an address.
      {{"\xef\xbc\xab\xef\xbc\xa5\xef\xbc\xb3\xef\xbc\xb5", nullptr}, {"KESU", nullptr}, true},
      {{"A", "\xef\xbc\x91\xef\xbc\x8e\xef\xbc\x92"}, {"A", "1.2"}, true},
      // Half-width katakana ｶﾞ (ka + voiced mark) and the precomposed full-width ガ.
      {{"\xef\xbd\xb6\xef\xbe\x9e", nullptr}, {"\xe3\x82\xac", nullptr}, true},
      // Full-width macron and the macron.
      {{"\xef\xbf\xa3", nullptr}, {"\xc2\xaf", nullptr}, true},
      // Precomposed é and e + combining acute, in either text.
      {{"caf\xc3\xa9", nullptr}, {"cafe\xcc\x81", nullptr}, true},
      {{"A", "caf\xc3\xa9"}, {"A", "cafe\xcc\x81"}, true},
      {{"caf\xc3\xa9", nullptr}, {"cafe", nullptr}, false},
      // Two combining marks in either order (dot below, acute) are the same text.
      {{"a\xcc\xa3\xcc\x81", nullptr}, {"a\xcc\x81\xcc\xa3", nullptr}, true},
      // Only width is ignored: a ligature, a superscript and a circled letter are not
      // their plain letters.
      {{"\xef\xac\x81", nullptr}, {"fi", nullptr}, false},
      {{"x\xc2\xb2", nullptr}, {"x2", nullptr}, false},
      {{"\xe2\x93\x90", nullptr}, {"a", nullptr}, false},
      // Text that is not UTF-8 equals only the same bytes.
      {{"\xff\xfe", nullptr}, {"\xff\xfe", nullptr}, true},
      {{"\xff\xfe", nullptr}, {"\xff", nullptr}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(devicesEqual(c.a, c.b), c.equal)
        << (c.a.name ? c.a.name : "(null)") << " / " << (c.b.name ? c.b.name : "(null)");
}

// Ports that differ by one make devices unequal although the names match, and two devices without
// texts are equal when their ports are.
TEST(DeviceTest, PortsCompareAsIntegers) {
  EXPECT_FALSE(VuoOscInputDevice_areEqual(VuoOscInputDevice_make("KESU-IN", nullptr, 5000),
                                          VuoOscInputDevice_make("KESU-IN", nullptr, 5001)));
  EXPECT_TRUE(VuoOscInputDevice_areEqual(VuoOscInputDevice_make(nullptr, nullptr, 0),
                                         VuoOscInputDevice_make(nullptr, nullptr, 0)));
}

TEST(DeviceTest, JsonRoundTripAndStartValue) {
  // Reading makes new counted texts for the name and address, so this device and the one read back
  // from its JSON must each be disposed of.
  VuoOscOutputDevice device = VuoOscOutputDevice_makeFromString(
      "{\"name\":\"Studio\",\"ipAddress\":\"192.168.1.20\",\"port\":1234}");
  EXPECT_STREQ(device.name, "Studio");
  EXPECT_STREQ(device.ipAddress, "192.168.1.20");
  EXPECT_EQ(device.port, 1234);
  EXPECT_EQ(take(VuoOscOutputDevice_getSummary(device)), "Studio, 192.168.1.20, port 1234");
  std::string json = take(VuoOscOutputDevice_getString(device));
  VuoOscOutputDevice back = VuoOscOutputDevice_makeFromString(json.c_str());
  EXPECT_TRUE(VuoOscOutputDevice_areEqual(device, back));
  dispose(device, VuoOscOutputDevice_retain, VuoOscOutputDevice_release);
  dispose(back, VuoOscOutputDevice_retain, VuoOscOutputDevice_release);

  // Absent keys give no text and port 0; absent texts stay absent in the text.
  VuoOscInputDevice input = VuoOscInputDevice_makeFromString("{\"port\":5000}");
  EXPECT_EQ(input.name, nullptr);
  EXPECT_EQ(input.ipAddress, nullptr);
  EXPECT_EQ(take(VuoOscInputDevice_getString(input)), "{\"port\":5000}");
  // A missing name is spelled out in the summary, while a missing address is simply left out.
  EXPECT_EQ(take(VuoOscInputDevice_getSummary(input)), "(no name), port 5000");
  // Text that is not a JSON object gives the same empty device as no text at all, so callers see
  // null texts and port 0 rather than an error.
  for (const char *start : {"", "null", "[1]", "5"}) {
    VuoOscInputDevice none = VuoOscInputDevice_makeFromString(start);
    EXPECT_TRUE(none.name == nullptr && none.ipAddress == nullptr && none.port == 0) << start;
  }
}

TEST(DeviceTest, RetainAndReleaseActOnBothTexts) {
  // A device is a plain struct without a count of its own; its lifetime is that of its two texts.
  // One retain on the device therefore has to raise both counts, from 0 to 1.
  VuoOscInputDevice device =
      VuoOscInputDevice_make(VuoText_make("KESU-IN"), VuoText_make("127.0.0.1"), 5000);
  VuoOscInputDevice_retain(device);
  EXPECT_EQ(countOf(device.name), 1);
  EXPECT_EQ(countOf(device.ipAddress), 1);
  VuoOscInputDevice_retain(device);
  // The second retain brought both counts to 2, so this release leaves 1 and the texts stay valid
  // until the next one.
  VuoOscInputDevice_release(device);
  EXPECT_EQ(countOf(device.name), 1);
  VuoOscInputDevice_release(device);  // frees both texts
  VuoOscInputDevice_release(VuoOscInputDevice_make(nullptr, nullptr, 1));  // null texts ignored
}

// ---- Server description -----------------------------------------------------------

TEST(ServerDescriptionTest, ConstantRoundTripStartValueAndCounts) {
  // The constant names a single key, and the round trip must give back just that key: absent texts
  // and a false useWildcard are not written.
  const char *constant = "{\"serverName\":\"kesu-send\"}";
  VuoSyphonServerDescription d = VuoSyphonServerDescription_makeFromString(constant);
  EXPECT_EQ(d.serverUUID, nullptr);
  EXPECT_STREQ(d.serverName, "kesu-send");
  EXPECT_EQ(d.applicationName, nullptr);
  EXPECT_FALSE(d.useWildcard);
  EXPECT_EQ(take(VuoSyphonServerDescription_getString(d)), constant);
  EXPECT_EQ(take(VuoSyphonServerDescription_getSummary(d)), "server name containing kesu-send");
  // The two null texts in this description must be skipped by retain and release, while serverName
  // goes to 1 and is then freed.
  VuoSyphonServerDescription_retain(d);
  EXPECT_EQ(countOf(d.serverName), 1);
  VuoSyphonServerDescription_release(d);

  // With all four keys present, each field is compared after the round trip, so a key that is
  // dropped or swapped on writing shows up.
  VuoSyphonServerDescription all = VuoSyphonServerDescription_makeFromString(
      "{\"serverUUID\":\"u\",\"serverName\":\"n*\",\"applicationName\":\"a\",\"useWildcard\":true}");
  EXPECT_TRUE(all.useWildcard);
  std::string json = take(VuoSyphonServerDescription_getString(all));
  VuoSyphonServerDescription back = VuoSyphonServerDescription_makeFromString(json.c_str());
  EXPECT_STREQ(back.serverUUID, "u");
  EXPECT_STREQ(back.serverName, "n*");
  EXPECT_STREQ(back.applicationName, "a");
  EXPECT_TRUE(back.useWildcard);
  dispose(all, VuoSyphonServerDescription_retain, VuoSyphonServerDescription_release);
  dispose(back, VuoSyphonServerDescription_retain, VuoSyphonServerDescription_release);

  VuoSyphonServerDescription none = VuoSyphonServerDescription_makeFromString("");
  EXPECT_TRUE(!none.serverUUID && !none.serverName && !none.applicationName && !none.useWildcard);
  // A description without any text sets no condition, and its summary says so instead of listing
  // empty fields.
  EXPECT_EQ(take(VuoSyphonServerDescription_getSummary(none)), "any server");
}

// ---- OSC messages ------------------------------------------------------------------

VuoOscMessage oneFloat(const char *address, double value) {
  // The new JSON value carries one reference, which passes to the message with the array entry;
  // the local arrays themselves need not outlive the call. The message comes back at count 0, so
  // the caller has to retain or dispose of it.
  json_object *data[] = {json_object_new_double(value)};
  VuoOscType types[] = {VuoOscType_Float32};
  return VuoOscMessage_make(VuoText_make(address), 1, data, types);
}

TEST(OscMessageTest, MakeHoldsAddressAndArguments) {
  VuoText address = VuoText_make("/kesu/x1");
  // Values and types are independent: an entry may be a null pointer, standing for nil, and a
  // string such as "inf" may sit under the float type, since JSON has no number for infinity.
  json_object *data[] = {json_object_new_double(0.5), nullptr, json_object_new_string("inf")};
  VuoOscType types[] = {VuoOscType_Float32, VuoOscType_Auto, VuoOscType_Float32};
  VuoOscMessage m = VuoOscMessage_make(address, 3, data, types);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(countOf(m), 0);
  EXPECT_EQ(countOf(address), 1);  // the message's own reference
  EXPECT_EQ(m->dataCount, 3u);
  EXPECT_EQ(m->data[0], data[0]);  // ownership taken, not copied
  EXPECT_EQ(m->data[1], nullptr);
  EXPECT_EQ(m->dataTypes[2], VuoOscType_Float32);
  // A null argument appears as nil, and a string keeps its quotes so that it cannot be mistaken
  // for a number.
  EXPECT_EQ(take(VuoOscMessage_getSummary(m)), "/kesu/x1: 0.5, nil, \"inf\"");
  // Retaining the message counts the message alone. The address stays at 1 throughout, the
  // reference taken when the message was made, and drops when the message itself is freed.
  VuoOscMessage_retain(m);
  VuoOscMessage_retain(m);
  VuoOscMessage_release(m);
  EXPECT_EQ(countOf(m), 1);
  EXPECT_EQ(countOf(address), 1);
  VuoOscMessage_release(m);  // releases the address and puts the values
  // A count of -1 is what countOf gives once a text has been freed. It is asked about the pointer,
  // and the characters behind it must no longer be read.
  EXPECT_EQ(countOf(address), -1);
}

// The limit is checked on both sides, 256 accepted and 257 refused, and for messages made directly
// as well as read from JSON.
TEST(OscMessageTest, AtMost256Arguments) {
  std::vector<json_object *> data(257);
  for (auto &d : data) d = json_object_new_int(1);
  std::vector<VuoOscType> types(257, VuoOscType_Int32);
  VuoText address = VuoText_make("/many");
  // The test holds its own reference, so the address survives the failed make and can be used for
  // the second one.
  VuoText_retain(address);
  EXPECT_EQ(VuoOscMessage_make(address, 257, data.data(), types.data()), nullptr);
  EXPECT_EQ(countOf(address), 1);  // not taken by the failed make; values were put
  // A failed make has already put its values, so the old pointers are dead and the vector is
  // filled again before the next call.
  for (auto &d : data) d = json_object_new_int(1);
  // Only the first 256 entries are handed over; the last one still belongs to the test, which has
  // to put it.
  VuoOscMessage m = VuoOscMessage_make(address, 256, data.data(), types.data());
  json_object_put(data[256]);  // not given to the message
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dataCount, 256u);
  // This drops the message's reference to the address; the one taken by the test is given back on
  // its own afterwards.
  dispose(m, VuoOscMessage_retain, VuoOscMessage_release);
  VuoText_release(address);

  // An address that nobody else holds goes with the failed make, as its values do.
  VuoText unheld = VuoText_make("/many");
  // The values of the previous round are gone with their message or were put, so fresh ones are
  // needed once more.
  for (auto &d : data) d = json_object_new_int(1);
  EXPECT_EQ(VuoOscMessage_make(unheld, 257, data.data(), types.data()), nullptr);
  EXPECT_EQ(countOf(unheld), -1) << "the address of a failed make leaks";

  std::string json = "{\"address\":\"\\/x\",\"data\":[";
  // A comma goes before each number but the first, which gives a valid array of 257 ones. The
  // reading then fails because of the limit and not because of a syntax error.
  for (int i = 0; i < 257; ++i) json += i ? ",1" : "1";
  json += "]}";
  EXPECT_EQ(VuoOscMessage_makeFromString(json.c_str()), nullptr);
}

// The five arguments cover a fraction, an integer, a string of digits, a boolean and null. The
// string stays a string although it looks like a number, and JSON null becomes a null pointer in
// data.
TEST(OscMessageTest, JsonRoundTrip) {
  const char *text =
      "{\"address\":\"\\/kesu\\/amp\",\"data\":[1.5,2,\"0.5\",true,null],"
      "\"types\":[\"float32\",\"int32\",\"auto\",\"auto\",\"auto\"]}";
  VuoOscMessage m = VuoOscMessage_makeFromString(text);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->address, "/kesu/amp");
  ASSERT_EQ(m->dataCount, 5u);
  EXPECT_EQ(json_object_get_double(m->data[0]), 1.5);
  EXPECT_EQ(json_object_get_int(m->data[1]), 2);
  EXPECT_STREQ(json_object_get_string(m->data[2]), "0.5");
  EXPECT_TRUE(json_object_get_boolean(m->data[3]));
  EXPECT_EQ(m->data[4], nullptr);
  EXPECT_EQ(m->dataTypes[0], VuoOscType_Float32);
  EXPECT_EQ(m->dataTypes[1], VuoOscType_Int32);
  // The written text must match the input byte for byte, with its escaped slashes, the key order
  // and the "auto" entries.
  EXPECT_EQ(take(VuoOscMessage_getString(m)), text);
  dispose(m, VuoOscMessage_retain, VuoOscMessage_release);

  // Missing types are "auto"; no data is no arguments.
  m = VuoOscMessage_makeFromString("{\"address\":\"\\/a\",\"data\":[1]}");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dataTypes[0], VuoOscType_Auto);
  dispose(m, VuoOscMessage_retain, VuoOscMessage_release);
  m = VuoOscMessage_makeFromString("{\"address\":\"\\/a\"}");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dataCount, 0u);
  // Without arguments the summary ends after the address, with no colon.
  EXPECT_EQ(take(VuoOscMessage_getSummary(m)), "/a");
  dispose(m, VuoOscMessage_retain, VuoOscMessage_release);

  // Here there is no empty message to fall back on: text without a JSON object gives a null
  // pointer, which callers must expect. It has a JSON form and a summary of its own.
  for (const char *start : {"", "null", "[]", "1"})
    EXPECT_EQ(VuoOscMessage_makeFromString(start), nullptr) << start;
  EXPECT_EQ(take(VuoOscMessage_getString(nullptr)), "null");
  EXPECT_EQ(take(VuoOscMessage_getSummary(nullptr)), "(no message)");
}

// The JSON form must share no values with the message. If it held the message's own objects
// without a reference, releasing the message would leave it pointing at freed memory.
TEST(OscMessageTest, JsonFormIsACopy) {
  VuoOscMessage m = oneFloat("/kesu/x2", 0.25);
  dispose(m, VuoOscMessage_retain, VuoOscMessage_release);  // no double free below
  m = oneFloat("/kesu/x2", 0.25);
  VuoOscMessage_retain(m);
  json_object *js = VuoOscMessage_getJson(m);
  // Both lookups lend a pointer owned by js, so copied is valid until js is put and must not be
  // put by itself.
  json_object *copied = json_object_array_get_idx(json_object_object_get(js, "data"), 0);
  EXPECT_NE(copied, m->data[0]);
  EXPECT_EQ(json_object_get_double(copied), 0.25);
  // The message was held once, so this frees it together with its values; the next check reads the
  // copy after that.
  VuoOscMessage_release(m);
  EXPECT_EQ(json_object_get_double(copied), 0.25);  // outlives the message
  json_object_put(js);
}

// ---- Lists -------------------------------------------------------------------------

TEST(RealListTest, ItemsCountsAndIndices) {
  VuoList_VuoReal list = VuoListCreate_VuoReal();
  EXPECT_EQ(countOf(list), 0);
  EXPECT_EQ(VuoListGetCount_VuoReal(list), 0u);
  EXPECT_EQ(VuoListGetData_VuoReal(list), nullptr);
  // Ten appends store 0.5, 1.0 and so on up to 5.0, so item n holds n / 2 and a shifted index
  // gives a visibly wrong value.
  for (int i = 1; i <= 10; ++i) VuoListAppendValue_VuoReal(list, i * 0.5);
  EXPECT_EQ(VuoListGetCount_VuoReal(list), 10u);
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 1), 0.5);
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 10), 5.0);
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 0), 0.0);   // 1-based
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 11), 0.0);
  // The raw array counts from 0 while the item functions count from 1, so item 10 is element 9.
  // Its address is null for an empty list, as checked above.
  EXPECT_EQ(VuoListGetData_VuoReal(list)[9], 5.0);
  // Removing the first item moves the others down by one: item 1 is now 1.0, the former item 2.
  VuoListRemoveFirstValue_VuoReal(list);
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 1), 1.0);
  EXPECT_EQ(VuoListGetCount_VuoReal(list), 9u);

  // The copy has its own storage and starts at count 0, so emptying the original afterwards leaves
  // its nine items alone, and each list is disposed of separately.
  VuoList_VuoReal copy = VuoListCopy_VuoReal(list);
  EXPECT_NE(copy, list);
  EXPECT_EQ(countOf(copy), 0);
  VuoListRemoveAll_VuoReal(list);
  EXPECT_EQ(VuoListGetCount_VuoReal(list), 0u);
  EXPECT_EQ(VuoListGetCount_VuoReal(copy), 9u);
  VuoListRemoveFirstValue_VuoReal(list);  // on an empty list: nothing
  dispose(list, VuoList_VuoReal_retain, VuoList_VuoReal_release);
  dispose(copy, VuoList_VuoReal_retain, VuoList_VuoReal_release);

  VuoList_VuoReal filled = VuoListCreateWithCount_VuoReal(3, 0.01);
  EXPECT_EQ(VuoListGetCount_VuoReal(filled), 3u);
  EXPECT_EQ(VuoListGetValue_VuoReal(filled, 3), 0.01);
  dispose(filled, VuoList_VuoReal_retain, VuoList_VuoReal_release);
}

// A null list behaves as an empty one when read, and changes to it do nothing. Copying is the
// exception: it gives a real, empty list that the caller has to dispose of.
TEST(RealListTest, NullListIsEmpty) {
  EXPECT_EQ(VuoListGetCount_VuoReal(nullptr), 0u);
  EXPECT_EQ(VuoListGetValue_VuoReal(nullptr, 1), 0.0);
  EXPECT_EQ(VuoListGetData_VuoReal(nullptr), nullptr);
  VuoListAppendValue_VuoReal(nullptr, 1);
  VuoListRemoveAll_VuoReal(nullptr);
  VuoList_VuoReal copy = VuoListCopy_VuoReal(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(VuoListGetCount_VuoReal(copy), 0u);
  dispose(copy, VuoList_VuoReal_retain, VuoList_VuoReal_release);
}

TEST(RealListTest, JsonRoundTripAndStartValue) {
  // The items cover a whole number, a fraction, the quoted form of NaN and a large exponent. The
  // written text is not the input unchanged: 1e300 gets a plus sign in its exponent.
  VuoList_VuoReal list = VuoList_VuoReal_makeFromString("[3,0.01,\"nan\",-1e300]");
  ASSERT_EQ(VuoListGetCount_VuoReal(list), 4u);
  EXPECT_EQ(VuoListGetValue_VuoReal(list, 2), 0.01);
  EXPECT_TRUE(std::isnan(VuoListGetValue_VuoReal(list, 3)));
  EXPECT_EQ(take(VuoList_VuoReal_getString(list)), "[3,0.01,\"nan\",-1e+300]");
  EXPECT_EQ(take(VuoList_VuoReal_getSummary(list)), "4 items: 3, 0.01, nan, -1e+300");
  dispose(list, VuoList_VuoReal_retain, VuoList_VuoReal_release);

  // Text without a JSON array gives a null pointer, whereas "[]" gives a list that exists and has
  // no items. The two are written differently, as null and [].
  for (const char *start : {"", "null", "3", "{}"})
    EXPECT_EQ(VuoList_VuoReal_makeFromString(start), nullptr) << start;
  EXPECT_EQ(take(VuoList_VuoReal_getString(nullptr)), "null");
  EXPECT_EQ(take(VuoList_VuoReal_getSummary(nullptr)), "(empty list)");
  VuoList_VuoReal empty = VuoList_VuoReal_makeFromString("[]");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(take(VuoList_VuoReal_getString(empty)), "[]");
  dispose(empty, VuoList_VuoReal_retain, VuoList_VuoReal_release);

  // The summary stops after ten items and adds an ellipsis, but the number in front is the full
  // count, 12.
  VuoList_VuoReal many = VuoListCreateWithCount_VuoReal(12, 1);
  EXPECT_EQ(take(VuoList_VuoReal_getSummary(many)), "12 items: 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, …");
  dispose(many, VuoList_VuoReal_retain, VuoList_VuoReal_release);
}

TEST(MessageListTest, HoldsItsItemsAndKeepsNulls) {
  // Both messages start at count 0. One is then held by the test as a port would hold it and the
  // other by nobody else, so the end of the test shows which of them the list alone kept alive.
  VuoOscMessage a = oneFloat("/kesu/x1", 1);
  VuoOscMessage b = oneFloat("/kesu/x2", 2);
  VuoOscMessage_retain(a);  // a port's reference
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  VuoList_VuoOscMessage_retain(list);
  VuoListAppendValue_VuoOscMessage(list, a);
  // A null message takes up a place: it counts toward the three items, can be fetched as item 2
  // and is written as null, so the positions of later items survive the round trip.
  VuoListAppendValue_VuoOscMessage(list, nullptr);
  VuoListAppendValue_VuoOscMessage(list, b);
  EXPECT_EQ(VuoListGetCount_VuoOscMessage(list), 3u);
  EXPECT_EQ(VuoListGetValue_VuoOscMessage(list, 2), nullptr);
  // Appending retains the item: the first message goes from 1 to 2 and the second from 0 to 1.
  EXPECT_EQ(countOf(a), 2);
  EXPECT_EQ(countOf(b), 1);

  std::string json = take(VuoList_VuoOscMessage_getString(list));
  // The arguments are written as json-c writes a double, 1.0, unlike a list of reals, which would
  // give 1.
  EXPECT_EQ(json,
            "[{\"address\":\"\\/kesu\\/x1\",\"data\":[1.0],\"types\":[\"float32\"]},null,"
            "{\"address\":\"\\/kesu\\/x2\",\"data\":[2.0],\"types\":[\"float32\"]}]");
  VuoList_VuoOscMessage back = VuoList_VuoOscMessage_makeFromString(json.c_str());
  ASSERT_EQ(VuoListGetCount_VuoOscMessage(back), 3u);
  EXPECT_EQ(VuoListGetValue_VuoOscMessage(back, 2), nullptr);
  EXPECT_STREQ(VuoListGetValue_VuoOscMessage(back, 3)->address, "/kesu/x2");
  EXPECT_EQ(take(VuoList_VuoOscMessage_getSummary(back)), "3 items: /kesu/x1: 1.0, (no message), /kesu/x2: 2.0");
  // The list read back made messages of its own, so disposing of it leaves the counts of the two
  // original messages unchanged.
  dispose(back, VuoList_VuoOscMessage_retain, VuoList_VuoOscMessage_release);

  VuoList_VuoOscMessage_release(list);  // frees the list and b; a keeps its port
  EXPECT_EQ(countOf(b), -1);
  EXPECT_EQ(countOf(a), 1);
  VuoOscMessage_release(a);
}

TEST(MessageListTest, RemoveAllReleasesItems) {
  VuoOscMessage a = oneFloat("/a", 1);
  // With this reference the message outlives its removal from the list, so its count can still be
  // read: 1 when held, 2 in the list, 1 after the removal.
  VuoOscMessage_retain(a);
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  VuoListAppendValue_VuoOscMessage(list, a);
  VuoListRemoveAll_VuoOscMessage(list);
  EXPECT_EQ(countOf(a), 1);
  EXPECT_EQ(VuoListGetCount_VuoOscMessage(list), 0u);
  // Emptying the list does not free it; it stays valid with no items and still has to be disposed
  // of.
  dispose(list, VuoList_VuoOscMessage_retain, VuoList_VuoOscMessage_release);
  // The list no longer holds the message, so this gives back the last reference and frees it.
  VuoOscMessage_release(a);
}

}  // namespace
