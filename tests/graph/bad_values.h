// Bad values for a port of each of the 20 types, and the check of what a setter does
// with them: text that is not JSON, JSON of the wrong type, texts of megabytes,
// numbers that are not finite and null text. Shared by the tests that set ports
// through the set-port-value callback and through vuoSetInputPortValue, with the
// stand-in node classes and with the real ones.
//
// Each port stores what its type reads from the text (the start value where the text
// holds nothing the type can read), holds the only reference to it, reports it with a
// summary of bounded size, and the log quotes a few dozen bytes of the text at most.
// Nothing crashes; the leak check of the sanitizer build covers what the heap does
// not count.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "composition/graph/composition.h"
#include "composition/graph/port_types.h"
#include "platform/runtime/vuo_heap.h"
#include "platform/runtime/vuo_runtime.h"

namespace badvalues {

using namespace kesu::graph;

// One data port of each of the 20 types, on nodes without dependents where there is
// one, then the ports whose update re-targets a receiver or rebuilds a list.
struct Representative {
  const char *identifier;
  uint8_t type;
};
inline constexpr Representative kRepresentatives[] = {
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

inline constexpr size_t kMegabytes = 4 << 20;

// A heap text as an owned string; "(null)" for none.
inline std::string text(char *heapText) {
  std::string s = heapText ? heapText : "(null)";
  std::free(heapText);
  return s;
}

// A long text cut for a failure message.
inline std::string clip(const std::string &s) {
  return s.size() <= 200 ? s : s.substr(0, 200) + "… (" + std::to_string(s.size()) + " bytes)";
}

// JSON text of a type's start value (what it reads from a null text).
inline std::string startValue(uint8_t type) {
  std::string json;
  forPortType(type, [&]<typename T>() {
    const typename T::Value value = T::makeFromString(nullptr);
    json = text(T::getString(value));
    T::retain(value);
    T::release(value);
  });
  return json;
}

// Whether the port's type holds a counted reference of its own in the port.
inline bool holdsCountedReference(uint8_t type) {
  switch (type) {
    case kVuoList_VuoReal:
    case kVuoImage:
    case kVuoList_VuoVideoFrame:
    case kVuoOscMessage:
    case kVuoText:
    case kVuoList_VuoOscMessage:
      return true;
    default:
      return false;
  }
}

struct BadText {
  const char *name;
  std::optional<std::string> text;  // none: a null text
  // Types that read something other than their start value from the text, with the
  // JSON text of what they read.
  std::map<uint8_t, std::string> readsAs;
};

inline std::vector<BadText> badTexts() {
  const std::string megabyteText = "\"" + std::string(kMegabytes, 'a') + "\"";
  // A list of reals in their longest form, so that 4 MB hold fewer items to read.
  const std::string real = "1.2345678901234567e+300";
  size_t items = 1;
  std::string megabyteList = "[" + real;
  for (; megabyteList.size() < kMegabytes; ++items) megabyteList += "," + real;
  megabyteList += "]";
  // What the two other list types read from it: an item each, at its start value.
  auto listOf = [&](const std::string &item) {
    std::string list = "[" + item;
    for (size_t i = 1; i < items; ++i) list += "," + item;
    return list + "]";
  };
  const std::string int64Max = "9223372036854775807", int64Min = "-9223372036854775808";
  const std::string noAddress = R"({"data":[],"types":[]})";
  // Every text member of every record type at a megabyte.
  const std::string megabyte = "\"/" + std::string(kMegabytes / 4, 'm') + "\"";
  std::string hugeRecord = "{";
  for (const char *key : {"address", "name", "ipAddress", "serverUUID", "serverName",
                          "applicationName"})
    hugeRecord += std::string(hugeRecord.size() > 1 ? "," : "") + "\"" + key + "\":" + megabyte;
  hugeRecord += R"(,"port":5000,"useWildcard":true})";
  const std::string megabyteJson = "\"\\/" + std::string(kMegabytes / 4, 'm') + "\"";  // "\/mm…"
  const std::string device = R"({"name":)" + megabyteJson + R"(,"ipAddress":)" + megabyteJson +
                             R"(,"port":5000})";
  const std::map<uint8_t, std::string> hugeRecordReadsAs = {
      {kVuoOscMessage, R"({"address":)" + megabyteJson + R"(,"data":[],"types":[]})"},
      {kVuoOscInputDevice, device},
      {kVuoOscOutputDevice, device},
      {kVuoSyphonServerDescription, R"({"serverUUID":)" + megabyteJson + R"(,"serverName":)" +
                                        megabyteJson + R"(,"applicationName":)" + megabyteJson +
                                        R"(,"useWildcard":true})"},
  };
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
      // json-c reads comments, which JSON does not have.
      {"text ending in a comment", "500 //", {{kVuoReal, "500"}, {kVuoInteger, "500"}}},
      {"text ending in an open comment", "500 /* ", {{kVuoReal, "500"}, {kVuoInteger, "500"}}},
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
      {"record of megabyte texts", hugeRecord, hugeRecordReadsAs},
      {"4 MB list of reals", megabyteList,
       {{kVuoList_VuoReal, megabyteList},
        {kVuoList_VuoVideoFrame, listOf(R"({"timestamp":0,"duration":0})")},
        {kVuoList_VuoOscMessage, listOf("null")}}},
  };
}

// How a test sets a port and looks at the outcome.
struct Setter {
  void *compositionState;
  std::function<void(const char *identifier, const char *text)> set;
  std::function<std::vector<std::string>()> takeReports;
  // The report line of a port set from outside, up to its summary.
  std::function<std::string(const char *identifier)> reportPrefix;
};

inline void setEveryBadTextIntoEveryType(const Setter &s) {
  std::set<uint8_t> types;
  for (const Representative &r : kRepresentatives) {
    ASSERT_EQ(vuoGetTypeIndexForPort(s.compositionState, r.identifier), r.type) << r.identifier;
    types.insert(r.type);
  }
  ASSERT_EQ(types.size(), size_t(kDataTypeCount));

  for (const BadText &bad : badTexts()) {
    const char *value = bad.text ? bad.text->c_str() : nullptr;
    for (const Representative &r : kRepresentatives) {
      SCOPED_TRACE(std::string(bad.name) + " into " + r.identifier);
      s.takeReports();

      ::testing::internal::CaptureStderr();
      s.set(r.identifier, value);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_LT(log.size(), 512u) << clip(log);

      const auto special = bad.readsAs.find(r.type);
      const std::string expected =
          special != bad.readsAs.end() ? special->second : startValue(r.type);
      const std::string got =
          text(Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(s.compositionState, r.identifier, 1, 1));
      EXPECT_TRUE(got == expected) << "stored " << clip(got) << ", expected " << clip(expected);
      if (holdsCountedReference(r.type)) {
        const void *held = *static_cast<void **>(vuoGetDataForPort(s.compositionState, r.identifier));
        if (held) {
          EXPECT_EQ(VuoHeap_getReferenceCount(held), 1);
        }
      }
      // The last report is the port's own.
      const std::vector<std::string> reports = s.takeReports();
      ASSERT_FALSE(reports.empty());
      const std::string prefix = s.reportPrefix(r.identifier);
      EXPECT_EQ(reports.back().rfind(prefix, 0), 0u) << clip(reports.back());
      EXPECT_LT(reports.back().size(), prefix.size() + 1024) << clip(reports.back());
    }
  }
}

// Identifiers that name no port with data, event-only inputs and triggers among them:
// whatever the text, no port changes and nothing is reported.
inline void setIntoEveryIdentifierWithoutData(const Setter &s) {
  auto everyDataPort = [&] {
    std::vector<std::string> values;
    for (const PortRecord &p : kPorts)
      if (p.typeIndex != kEventOnly)
        values.push_back(
            text(Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(s.compositionState, p.identifier, 1, 1)));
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
  s.takeReports();
  for (const char *identifier : identifiers)
    for (const char *value : texts) s.set(identifier, value);
  EXPECT_TRUE(s.takeReports().empty());
  EXPECT_TRUE(everyDataPort() == before);
}

}  // namespace badvalues
