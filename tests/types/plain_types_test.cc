// Reals, integers, booleans, points, colours and the enumerations: start values, the
// constants the composition registers, and JSON round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tests/types/types_test_support.h"

namespace {

// Text that holds no number must read as exactly 0, with no conversion attempted: "true" does not
// become 1, an array is not searched for its 1, and "1 2" gives 0 rather than its leading number.
TEST(RealTest, StartValueAndUnreadableTextGiveZero) {
  for (const char *text : {(const char *)nullptr, "", "  ", "null", "true", "\"abc\"", "[1]",
                           "{\"x\":1}", "1 2", "not json"})
    EXPECT_EQ(VuoReal_makeFromString(text), 0.0) << (text ? text : "(null)");
}

// A 17-digit constant and its short form name the same double, so the comparison is exact:
// 0.69999999999999996 must equal 0.7 without a tolerance, which would hide an error in the last
// digit.
TEST(RealTest, ReadsRegisteredConstantsExactly) {
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"0.01", 0.01}, {"0.69999999999999996", 0.7}, {"0.0", 0.0}, {"5", 5.0},
      {"10", 10.0},   {"0.20000000000000001", 0.2}, {"0.25", 0.25}, {"1e300", 1e300},
      {"-2.5", -2.5},
  };
  for (const auto &c : cases) EXPECT_EQ(VuoReal_makeFromString(c.text), c.value) << c.text;
}

// The writer must use the fewest digits that still read back to the same double: 0.7 stays "0.7",
// while 0.1 + 0.2 needs seventeen digits. A whole number drops its fraction, as 5 does, but
// negative zero is written -0.0.
TEST(RealTest, TextRoundTripIsExactAndShortest) {
  struct Case {
    double value;
    const char *text;
  } cases[] = {
      {0.01, "0.01"}, {0.7, "0.7"}, {1e300, "1e+300"}, {5, "5"}, {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"}, {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto &c : cases) {
    std::string text = take(VuoReal_getString(c.value));
    EXPECT_EQ(text, c.text);
    double back = VuoReal_makeFromString(text.c_str());
    // The bytes are compared because -0.0 == 0.0 is true in C++, so an ordinary comparison would
    // miss a lost sign.
    EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << text;
  }
}

// json-c clamps integers past 64 bits to a 64-bit bound; a real reads them in full.
TEST(RealTest, IntegersPast64BitsReadAsTheNearestReal) {
  // The text is a std::string because two rows are built in place: 400 nines lie far beyond the
  // largest double, about 1.8e308, and must give an infinity of the right sign.
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"100000000000000000000", 1e20},
      {"-100000000000000000000", -1e20},
      {"18446744073709551615", 18446744073709551615.0},  // UINT64_MAX, the last that fits
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},  // past INT64_MIN by one
      {"-9999999980506447872", -9999999980506447872.0},  // -1e19 as a float writes it
      {"-00000000000000000000000000001", -1},
      {"184467440737095516160", 184467440737095516160.0},
      {" 123456789012345678901234567890 ", 1.2345678901234568e29},
      {std::string(400, '9'), INFINITY},
      {"-" + std::string(400, '9'), -INFINITY},
      // Digits of a fraction or an exponent are not integers of their own.
      {"0.123456789012345678901234", 0.123456789012345678901234},
      {"1e000000000000000000002", 100},
      {"12345678901234567890123e-3", 12345678901234567890.123},
  };
  // A clamped integer would show up here as a wrong magnitude: -100000000000000000000 held at
  // INT64_MIN would read as about -9.22e18 instead of -1e20.
  for (const auto &c : cases)
    EXPECT_EQ(VuoReal_makeFromString(c.text.c_str()), c.value) << c.text;
  // Inside a record; a string of digits stays as it is.
  EXPECT_EQ(VuoPoint2d_makeFromString(R"({"x":100000000000000000000})").x, 1e20f);
  // Floats past INT64_MIN and INT64_MAX, which a point writes out in digits, read back.
  const VuoPoint2d far{-1e19f, 1e19f};
  // As a float, -1e19 is -9999999980506447872, which is below INT64_MIN, so a clamp while reading
  // would change x. The other coordinate checks the positive side.
  const VuoPoint2d back = VuoPoint2d_makeFromString(take(VuoPoint2d_getString(far)).c_str());
  EXPECT_EQ(back.x, far.x);
  EXPECT_EQ(back.y, far.y);
  // The treatment of long digit runs must stop at quotes: these digits are the content of a JSON
  // string and have to arrive character for character.
  VuoText digits = VuoText_makeFromString(R"("100000000000000000000")");
  VuoRetain(digits);
  EXPECT_STREQ(digits, "100000000000000000000");
  VuoRelease(digits);
}

// json-c reads comments, and reports a text that ends inside one as parsed one byte
// past its end; each text here sits in a heap block of exactly its size, so that the
// sanitizer build sees any read past it.
TEST(RealTest, TextsEndingInACommentAreReadWithinTheirBytes) {
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"500//", 500}, {"500// x", 500}, {"1 //", 1}, {"7/*", 7}, {"7/* c", 7},
      {"2/* c */", 2}, {"3//\n", 3}, {"//", 0}, {"/*", 0}, {"500/", 0},
  };
  for (const auto &c : cases) {
    // The extra byte is the terminating zero, the last one a reader may touch; nothing of the
    // block follows it.
    const size_t size = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), c.text, size);
    EXPECT_EQ(VuoReal_makeFromString(exact.get()), c.value) << c.text;
  }
}

// JSON has no literal for NaN or the infinities, so they travel as quoted words, and the reader
// must accept those words although other strings read as 0. The summary is for display and drops
// the quotes.
TEST(RealTest, NonFiniteValuesAreJsonStringsThatReadBack) {
  EXPECT_EQ(take(VuoReal_getString(NAN)), "\"nan\"");
  EXPECT_EQ(take(VuoReal_getString(INFINITY)), "\"inf\"");
  EXPECT_EQ(take(VuoReal_getString(-INFINITY)), "\"-inf\"");
  // NaN compares unequal even to itself, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(VuoReal_makeFromString("\"nan\"")));
  EXPECT_EQ(VuoReal_makeFromString("\"inf\""), INFINITY);
  EXPECT_EQ(VuoReal_makeFromString("\"-inf\""), -INFINITY);
  EXPECT_EQ(take(VuoReal_getSummary(-INFINITY)), "-inf");
}

// Fractions are cut toward zero, so -2.9 gives -2 and not -3, and numbers outside 64 bits stop at
// the nearer bound. The 19-digit rows must not pass through a double: 1234567890123456789 would
// come back as 1234567890123456768.
TEST(IntegerTest, ReadsNumbersAndGivesZeroOtherwise) {
  struct Case {
    const char *text;
    VuoInteger value;
  } cases[] = {
      {"", 0},          {"5000", 5000},        {"-3", -3},
      {"2.9", 2},       {"-2.9", -2},          {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN}, {"\"12\"", 0},    {"true", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"100000000000000000000", INT64_MAX}, {"-100000000000000000000", INT64_MIN},
      {"1234567890123456789", 1234567890123456789}, {"-1234567890123456789", -1234567890123456789},
  };
  for (const auto &c : cases) EXPECT_EQ(VuoInteger_makeFromString(c.text), c.value) << c.text;
  EXPECT_EQ(take(VuoInteger_getString(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(take(VuoInteger_getSummary(1234)), "1234");
}

// Reading is strict, writing is lenient: neither the number 1 nor the string "true" counts as
// true, yet a non-zero word that is not 1 is still written as true.
TEST(BooleanTest, ReadsOnlyJsonBooleans) {
  EXPECT_EQ(VuoBoolean_makeFromString("true"), 1u);
  EXPECT_EQ(VuoBoolean_makeFromString("false"), 0u);
  for (const char *text : {"", "1", "\"true\"", "null"})
    EXPECT_EQ(VuoBoolean_makeFromString(text), 0u) << text;
  EXPECT_EQ(take(VuoBoolean_getString(1)), "true");
  EXPECT_EQ(take(VuoBoolean_getString(0)), "false");
  EXPECT_EQ(take(VuoBoolean_getString(7)), "true");  // any non-zero word is true
}

// The constants are floats spelled with a double's digits, so 0.69999998807907104 must land on
// 0.7f exactly after narrowing.
TEST(PointTest, ConstantsReadAsFloatsAndRoundTrip) {
  struct Case {
    const char *text;
    float x, y;
  } cases[] = {
      {"{\"x\":-0.10000000149011612,\"y\":0}", -0.1f, 0},
      {"{\"x\":0,\"y\":0.89999997615814209}", 0, 0.9f},
      {"{\"x\":0.69999998807907104,\"y\":0}", 0.7f, 0},
      {"{\"x\":-0.5,\"y\":0}", -0.5f, 0},
      {"{\"x\":0,\"y\":0}", 0, 0},
  };
  for (const auto &c : cases) {
    VuoPoint2d p = VuoPoint2d_makeFromString(c.text);
    EXPECT_EQ(p.x, c.x) << c.text;
    EXPECT_EQ(p.y, c.y) << c.text;
    // Writing and reading again must not move a coordinate, so the second reading is held to the
    // same floats as the first.
    VuoPoint2d back = VuoPoint2d_makeFromString(take(VuoPoint2d_getString(p)).c_str());
    EXPECT_EQ(back.x, c.x) << c.text;
    EXPECT_EQ(back.y, c.y) << c.text;
  }
  // A float is written as its exact value at 64-bit precision, shortest.
  EXPECT_EQ(take(VuoPoint2d_getString(VuoPoint2d_make(-0.1f, 0))), "{\"x\":-0.10000000149011612,\"y\":0}");
  // The summary shows the short decimal of the float, -0.1, where the JSON spells out the digits
  // of its widened value.
  EXPECT_EQ(take(VuoPoint2d_getSummary(VuoPoint2d_make(-0.1f, 0))), "(-0.1, 0)");
}

// A key that is absent leaves its own coordinate at 0 and does not spoil the other one: {"y":2}
// gives (0, 2).
TEST(PointTest, StartValueAndMissingFields) {
  VuoPoint2d p = VuoPoint2d_makeFromString("");
  EXPECT_EQ(p.x, 0.f);
  EXPECT_EQ(p.y, 0.f);
  p = VuoPoint2d_makeFromString("{\"y\":2}");
  EXPECT_EQ(p.x, 0.f);
  EXPECT_EQ(p.y, 2.f);
  // Infinite coordinates survive the text.
  p = VuoPoint2d_makeFromString(take(VuoPoint2d_getString(VuoPoint2d_make(INFINITY, 1))).c_str());
  EXPECT_EQ(p.x, INFINITY);
}

// Empty text gives a colour with alpha 0 too, so the start value is fully transparent rather than
// opaque black.
TEST(ColorTest, ConstantRoundTripAndStartValue) {
  const char *white = "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}";
  VuoColor c = VuoColor_makeFromString(white);
  EXPECT_EQ(c.r, 1.f);
  EXPECT_EQ(c.a, 1.f);
  EXPECT_EQ(take(VuoColor_getString(c)), white);
  VuoColor none = VuoColor_makeFromString("");
  EXPECT_EQ(none.r + none.g + none.b + none.a, 0.f);
  EXPECT_EQ(take(VuoColor_getSummary(VuoColor_makeWithRGBA(0.25f, 0.5f, 1, 1))), "(0.25, 0.5, 1, 1)");
  VuoColor_retain(c);  // does nothing, and must be callable
  VuoColor_release(c);
}

// Each enumeration: its names in value order, read and written.
template <class E>
struct EnumerationCase {
  // These three point at the functions of one enumeration type, so that checkEnumeration can run
  // the same checks on each type it is given.
  E (*fromString)(const char *);
  char *(*toString)(E);
  char *(*summary)(E);
  std::vector<std::string> names;
};

// A name's position in the list is taken as its numeric value, which holds only while the list
// follows the declaration order from 0 without gaps. A new value must therefore be added to its
// list at the matching place.
template <class E>
void checkEnumeration(const EnumerationCase<E> &c) {
  // Each name is tried in three directions: JSON to value, value to JSON with quotes, and value to
  // summary without them.
  for (size_t i = 0; i < c.names.size(); ++i) {
    std::string json = "\"" + c.names[i] + "\"";
    EXPECT_EQ(static_cast<size_t>(c.fromString(json.c_str())), i) << json;
    EXPECT_EQ(take(c.toString(static_cast<E>(i))), json);
    EXPECT_EQ(take(c.summary(static_cast<E>(i))), c.names[i]);
  }
  // The first value for: empty text, null, an unknown name, another case, non-strings,
  // text that is not JSON.
  for (const char *text : {"", "null", "\"unknown\"", "\"LINEAR\"", "1", "true", "[\"linear\"]",
                           "{\"a\":1}", "linear"})
    EXPECT_EQ(static_cast<int>(c.fromString(text)), 0) << text;
  // A value outside the enumeration is written as the first value.
  EXPECT_EQ(take(c.toString(static_cast<E>(c.names.size()))), "\"" + c.names[0] + "\"");
}

// The fallback texts built on "linear" bite for VuoBlurShape, where "linear" is value 1: a reader
// that ignored letter case, looked inside an array or took an unquoted word would return 1 there
// instead of 0.
TEST(EnumerationTest, NamesEdgeCasesAndRoundTrips) {
  checkEnumeration<VuoBlendMode>(
      {VuoBlendMode_makeFromString, VuoBlendMode_getString, VuoBlendMode_getSummary,
       {"normal", "multiply", "darker-components", "darker-color", "linear-burn", "color-burn",
        "screen", "lighter-components", "lighter-color", "linear-dodge", "color-dodge",
        "overlay", "soft-light", "hard-light", "vivid-light", "linear-light", "pin-light",
        "hard-mix", "difference", "exclusion", "subtract", "divide"}});
  checkEnumeration<VuoBlurShape>({VuoBlurShape_makeFromString, VuoBlurShape_getString,
                                  VuoBlurShape_getSummary, {"gaussian", "linear", "box", "disc"}});
  checkEnumeration<VuoOscType>({VuoOscType_makeFromString, VuoOscType_getString,
                                VuoOscType_getSummary, {"auto", "int32", "float32"}});
  checkEnumeration<VuoSizingMode>({VuoSizingMode_makeFromString, VuoSizingMode_getString,
                                   VuoSizingMode_getSummary, {"stretch", "fit", "fill"}});
  checkEnumeration<VuoColorSample>(
      {VuoColorSample_makeFromString, VuoColorSample_getString, VuoColorSample_getSummary,
       {"average", "darkest-components", "darkest-color", "lightest-components",
        "lightest-color"}});
}

// The checks above work on bare positions; these tie names to the enumerators that other code
// uses. For example "difference", at position 18 of its list, must be VuoBlendMode_Difference.
TEST(EnumerationTest, ComposedConstantsReadAsTheirValues) {
  EXPECT_EQ(VuoBlendMode_makeFromString("\"difference\""), VuoBlendMode_Difference);
  EXPECT_EQ(VuoBlurShape_makeFromString("\"linear\""), VuoBlurShape_Linear);
  EXPECT_EQ(VuoOscType_makeFromString("\"float32\""), VuoOscType_Float32);
  EXPECT_EQ(VuoSizingMode_makeFromString("\"stretch\""), VuoSizingMode_Stretch);
  EXPECT_EQ(VuoColorSample_makeFromString("\"average\""), VuoColorSample_Average);
}

// A value can be turned into text directly or by way of a JSON object, and both ways must give
// identical bytes, including the quoted form of NaN.
TEST(JsonTest, GetJsonMatchesGetString) {
  // The lambda uses up both arguments: it gives back the reference to js and hands text to take,
  // so callers pass fresh results and keep nothing.
  auto same = [](json_object *js, char *text) {
    // The characters returned by json-c belong to js, so they are copied into a string before
    // json_object_put can free them.
    std::string fromJson = json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
    json_object_put(js);
    EXPECT_EQ(fromJson, take(text));
  };
  // Both literals are the same double, so this also shows that the JSON object does not remember a
  // longer spelling.
  same(VuoReal_getJson(0.69999999999999996), VuoReal_getString(0.7));
  same(VuoReal_getJson(NAN), VuoReal_getString(NAN));
  same(VuoInteger_getJson(-7), VuoInteger_getString(-7));
  same(VuoBoolean_getJson(1), VuoBoolean_getString(1));
  same(VuoPoint2d_getJson(VuoPoint2d_make(-0.1f, 2)), VuoPoint2d_getString(VuoPoint2d_make(-0.1f, 2)));
  same(VuoColor_getJson(VuoColor_makeWithRGBA(1, 0, 0.5f, 1)),
       VuoColor_getString(VuoColor_makeWithRGBA(1, 0, 0.5f, 1)));
  same(VuoBlendMode_getJson(VuoBlendMode_Difference), VuoBlendMode_getString(VuoBlendMode_Difference));
}

}  // namespace
