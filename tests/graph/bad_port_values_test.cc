// Bad input through the set-port-value callback, as a control message or a runtime
// caller may bring it: text that is not JSON, JSON of the wrong type, texts of
// megabytes, numbers that are not finite, null text, and identifiers that name no
// data port. A data port stores what its type reads from the text (the start value
// where the text holds nothing the type can read) and reports it; nothing crashes,
// and no reference is left behind (the leak check of the sanitizer build covers what
// the heap does not count).

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "composition/graph/port_types.h"
#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"

namespace graphtest {
namespace {

// One data port of each of the 20 types, on nodes without dependents where there is
// one, then the ports whose update re-targets a receiver or rebuilds a list.
struct Representative {
  const char *identifier;
  uint8_t type;
};
constexpr Representative kRepresentatives[] = {
    {"Add17:values", kVuoList_VuoReal},
    {"BlurImage:radius", kVuoReal},
    {"SelectInput4:falseOption", kVuoImage},
    {"BlendImages4:blendMode", kVuoBlendMode},
    {"BlurImage:expandBounds", kVuoBoolean},
    {"BlurImage:shape", kVuoBlurShape},
    {"ConvertFrameToImage2:frame", kVuoVideoFrame},
    {"CropImage16:center", kVuoPoint2d},
    {"SpecifyOSCInput:port", kVuoInteger},
    {"GetFirstItemInList3:list", kVuoList_VuoVideoFrame},
    {"FilterByAddress:message", kVuoOscMessage},
    {"SpecifyOSCInput:name", kVuoText},
    {"SendOSCMessages:device", kVuoOscOutputDevice},
    {"GetRGBColorValues5:color", kVuoColor},
    {"SendOSCMessages:sendMessages", kVuoList_VuoOscMessage},
    {"MakeMessage2:type1", kVuoOscType},
    {"ReceiveImageViaSyphon3:serverDescription", kVuoSyphonServerDescription},
    {"ReceiveOSCMessages:device", kVuoOscInputDevice},
    {"ResizeImage5:sizingMode", kVuoSizingMode},
    {"SampleColorFromImage6:sampleType", kVuoColorSample},
    // Trigger ports with data, and a list maker's item.
    {"ReceiveOSCMessages:receivedMessage", kVuoOscMessage},
    {"ReceiveImageViaSyphon3:receivedImage", kVuoImage},
    {"MakeList35:1", kVuoReal},
};

constexpr size_t kMegabytes = 4 << 20;

// A long text cut for a failure message.
std::string clip(const std::string &s) {
  return s.size() <= 200 ? s : s.substr(0, 200) + "… (" + std::to_string(s.size()) + " bytes)";
}

// JSON text of a type's start value (what it reads from a null text).
std::string startValue(uint8_t type) {
  std::string json;
  forPortType(type, [&]<typename T>() {
    const typename T::Value value = T::makeFromString(nullptr);
    json = owned(T::getString(value));
    T::retain(value);
    T::release(value);
  });
  return json;
}

// The port's value, when it holds a counted reference of its own.
const void *countedReference(const Composition &c, const Representative &r) {
  switch (r.type) {
    case kVuoList_VuoReal:
    case kVuoImage:
    case kVuoList_VuoVideoFrame:
    case kVuoOscMessage:
    case kVuoText:
    case kVuoList_VuoOscMessage:
      return c.value<const void *>(r.identifier);
    default:
      return nullptr;
  }
}

struct BadText {
  const char *name;
  std::optional<std::string> text;  // none: a null text
  // Types that read something other than their start value from the text, with the
  // JSON text of what they read.
  std::map<uint8_t, std::string> readsAs;
};

std::vector<BadText> badTexts() {
  const std::string megabyteText = "\"" + std::string(kMegabytes, 'a') + "\"";
  size_t zeros = 1;
  std::string megabyteList = "[0";
  for (; megabyteList.size() < kMegabytes; ++zeros) megabyteList += ",0";
  megabyteList += "]";
  // What the two other list types read from it: an item each, at its start value.
  auto listOf = [&](const std::string &item) {
    std::string list = "[" + item;
    for (size_t i = 1; i < zeros; ++i) list += "," + item;
    return list + "]";
  };
  const std::string int64Max = "9223372036854775807", int64Min = "-9223372036854775808";
  const std::string noAddress = R"({"data":[],"types":[]})";
  // json-c reads the words NaN and Infinity, which JSON does not have, as numbers.
  return {
      {"null text", std::nullopt, {}},
      {"empty text", "", {}},
      {"white space only", " \t\r\n ", {}},
      {"unclosed object", "{", {}},
      {"unclosed list", "[1,", {}},
      {"unterminated string", "\"abc", {}},
      {"truncated word", "tru", {}},
      {"two values", "1 2", {}},
      {"trailing garbage", "{} x", {}},
      {"bytes that are not UTF-8", "\xff\xfe\xfd", {}},
      {"bare NaN", "NaN", {{kVuoReal, "\"nan\""}}},
      {"bare nan", "nan", {{kVuoReal, "\"nan\""}}},
      {"bare Infinity", "Infinity", {{kVuoReal, "\"inf\""}, {kVuoInteger, int64Max}}},
      {"bare -Infinity", "-Infinity", {{kVuoReal, "\"-inf\""}, {kVuoInteger, int64Min}}},
      {"number past double", "1e999", {{kVuoReal, "\"inf\""}, {kVuoInteger, int64Max}}},
      {"negative number past double", "-1e999", {{kVuoReal, "\"-inf\""}, {kVuoInteger, int64Min}}},
      {"integer past 64 bits", "184467440737095516160",
       {{kVuoReal, "184467440737095516160"}, {kVuoInteger, int64Max}}},
      {"negative integer past 64 bits", "-184467440737095516160",
       {{kVuoReal, "-184467440737095516160"}, {kVuoInteger, int64Min}}},
      {"string nan", "\"nan\"", {{kVuoReal, "\"nan\""}, {kVuoText, "\"nan\""}}},
      {"string inf", "\"inf\"", {{kVuoReal, "\"inf\""}, {kVuoText, "\"inf\""}}},
      {"string -inf", "\"-inf\"", {{kVuoReal, "\"-inf\""}, {kVuoText, "\"-inf\""}}},
      {"JSON null", "null", {}},
      {"JSON true", "true", {{kVuoBoolean, "true"}}},
      {"JSON number", "42", {{kVuoReal, "42"}, {kVuoInteger, "42"}}},
      {"JSON string", "\"text\"", {{kVuoText, "\"text\""}}},
      {"JSON empty list", "[]",
       {{kVuoList_VuoReal, "[]"}, {kVuoList_VuoVideoFrame, "[]"}, {kVuoList_VuoOscMessage, "[]"}}},
      {"JSON empty object", "{}", {{kVuoOscMessage, noAddress}}},
      {"string with an escaped NUL", "\"a\\u0000b\"", {{kVuoText, "\"a\""}}},
      {"lone surrogate", "\"\\ud800\"", {{kVuoText, "\"\xef\xbf\xbd\""}}},
      {"object with members of the wrong types",
       R"({"address":42,"data":{},"r":"x","g":[],"x":"nan","y":null,"name":7,)"
       R"("ipAddress":[],"port":"5000","serverName":1,"pixelsWide":-1,"pointer":1})",
       {{kVuoPoint2d, R"({"x":"nan","y":0})"}, {kVuoOscMessage, noAddress}}},
      {"pointer to no image", R"({"pointer":18446744073709551615})", {{kVuoOscMessage, noAddress}}},
      {"4 MB string", megabyteText, {{kVuoText, megabyteText}}},
      {"4 MB unterminated string", megabyteText.substr(0, kMegabytes), {}},
      {"4 MB of nesting", std::string(kMegabytes, '['), {}},
      {"4 MB of white space", std::string(kMegabytes, ' '), {}},
      {"4 MB number", std::string(kMegabytes, '7'), {{kVuoReal, "\"inf\""}, {kVuoInteger, int64Max}}},
      {"4 MB list of zeros", megabyteList,
       {{kVuoList_VuoReal, megabyteList},
        {kVuoList_VuoVideoFrame, listOf(R"({"timestamp":0,"duration":0})")},
        {kVuoList_VuoOscMessage, listOf("null")}}},
  };
}

class BadPortValues : public ::testing::Test {
 protected:
  Composition c;
};

TEST_F(BadPortValues, EveryTypeStoresWhatItReadsAndReportsIt) {
  std::set<uint8_t> types;
  for (const Representative &r : kRepresentatives) {
    ASSERT_EQ(vuoGetTypeIndexForPort(c.state, r.identifier), r.type) << r.identifier;
    types.insert(r.type);
  }
  ASSERT_EQ(types.size(), size_t(kDataTypeCount));

  for (const BadText &bad : badTexts()) {
    const char *text = bad.text ? bad.text->c_str() : nullptr;
    for (const Representative &r : kRepresentatives) {
      SCOPED_TRACE(std::string(bad.name) + " into " + r.identifier);
      c.telemetry.take();
      fake::reset();

      ::testing::internal::CaptureStderr();
      c.set(r.identifier, text);
      const std::string log = ::testing::internal::GetCapturedStderr();
      // What is logged about the text quotes a few dozen bytes of it at most.
      EXPECT_LT(log.size(), 512u) << clip(log);

      const auto special = bad.readsAs.find(r.type);
      const std::string expected =
          special != bad.readsAs.end() ? special->second : startValue(r.type);
      const std::string got = c.text(r.identifier, 1);
      EXPECT_TRUE(got == expected) << "stored " << clip(got) << ", expected " << clip(expected);
      // The port holds the only reference to what it stores.
      if (const void *held = countedReference(c, r)) {
        EXPECT_EQ(VuoHeap_getReferenceCount(held), 1);
      }
      // The last report is the port's own, with a summary of bounded size.
      const std::vector<std::string> reports = c.telemetry.take();
      ASSERT_FALSE(reports.empty());
      const std::string prefix = std::string("in ") + r.identifier + " event=0 data=1 summary=";
      EXPECT_EQ(reports.back().rfind(prefix, 0), 0u) << clip(reports.back());
      EXPECT_LT(reports.back().size(), prefix.size() + 1024) << clip(reports.back());
    }
  }
}

// Identifiers that name no port with data, event-only inputs and triggers among them:
// whatever the text, nothing is stored, reported or run.
TEST_F(BadPortValues, IdentifiersWithoutDataChangeNothing) {
  auto everyDataPort = [&] {
    std::vector<std::string> values;
    for (const PortRecord &p : kPorts)
      if (p.typeIndex != kEventOnly) values.push_back(c.text(p.identifier, 1));
    return values;
  };
  const std::vector<std::string> before = everyDataPort();
  const std::string megabyteIdentifier(kMegabytes, 'x');
  const std::string megabyteText(kMegabytes, '{');
  const char *identifiers[] = {
      nullptr, "", "NoSuchNode:port", "BlurImage", "BlurImage:", ":radius",
      "BlurImage:radius ", " BlurImage:radius", "blurimage:radius", "BlurImage:radius\n",
      "BlurImage:radius:radius", "Top", "Top:BlurImage:radius", megabyteIdentifier.c_str(),
      // Ports without data: event-only inputs and the event-only triggers.
      "BlurImage:refresh", "HoldValue5:update", "Switch2:toggle", "FireOnStart:refresh",
      "FireOnStart:started", "FireOnStart4:started", "ManuallyFirableTrigger:spunOff"};
  const char *texts[] = {"3", nullptr, "", "{", "\"nan\"", megabyteText.c_str()};
  c.telemetry.take();
  fake::reset();
  for (const char *identifier : identifiers)
    for (const char *text : texts) c.set(identifier, text);
  EXPECT_TRUE(c.telemetry.take().empty());
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(gFired.fireOnStart + gFired.fireOnStart4 + gFired.spunOff, 0);
  EXPECT_TRUE(everyDataPort() == before);
}

}  // namespace
}  // namespace graphtest
