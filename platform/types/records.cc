// Records that hold texts: the OSC devices and the frame-sharing server description.
// They travel by value; _make neither copies nor retains the texts, _retain and
// _release act on them.
#include <string>

#include "platform/types/type_support.h"

using namespace kesu::types;

namespace {

// The input and output devices share one layout and one behaviour.
template <class Device>
struct DeviceType {
  // Drives JSON reading, JSON writing, retain and release alike, so a text left out here would be
  // neither saved nor kept alive. make, areEqual and summary name the fields themselves and must
  // be changed separately.
  static constexpr std::array<TextField<Device>, 2> kTexts{{
      {"name", &Device::name},
      {"ipAddress", &Device::ipAddress},
  }};

  static Device make(VuoText name, VuoText ipAddress, VuoInteger port) {
    return Device{name, ipAddress, port};
  }
  // Texts are compared as Unicode, not as bytes: a full-width "ＫＥＳＵ" equals "KESU", but a null
  // name differs from an empty one. The integer test comes first because it is the cheapest.
  static bool areEqual(const Device &a, const Device &b) {
    return a.port == b.port && textsEquivalent(a.name, b.name) &&
           textsEquivalent(a.ipAddress, b.ipAddress);
  }
  static Device fromJson(json_object *js) {
    // When js is null or not an object, every member lookup gives null, so the result has null
    // texts and port 0.
    Device device{};
    readTexts(device, js, kTexts);
    // A real port is truncated (1234.9 gives 1234); a port written as a JSON string gives 0.
    device.port = VuoInteger_makeFromJson(member(js, "port"));
    return device;
  }
  static json_object *toJson(const Device &device) {
    json_object *object = json_object_new_object();
    // Null texts leave no key while the port is written even when 0, so an empty device becomes
    // {"port":0}.
    writeTexts(object, device, kTexts);
    json_object_object_add(object, "port", VuoInteger_getJson(device.port));
    return object;
  }
  // "KESU-OUT, port 1234" or "Studio, 192.168.1.20, port 1234".
  static char *summary(const Device &device) {
    std::string text;
    appendSummaryText(text, device.name ? device.name : "(no name)");
    if (device.ipAddress) appendSummaryText(text.append(", "), device.ipAddress);
    return heapString(text.append(", port ").append(std::to_string(device.port)));
  }
  static void retain(const Device &device) { retainTexts(device, kTexts); }
  static void release(const Device &device) { releaseTexts(device, kTexts); }
};

// The order matters: the summary pairs entry i with kLabels[i], so an entry added or moved here
// needs the same change there.
constexpr std::array<TextField<VuoSyphonServerDescription>, 3> kServerTexts{{
    {"serverUUID", &VuoSyphonServerDescription::serverUUID},
    {"serverName", &VuoSyphonServerDescription::serverName},
    {"applicationName", &VuoSyphonServerDescription::applicationName},
}};

}  // namespace

// Templates cannot have C linkage, so this macro stamps out the C functions for one device type
// and must be expanded inside extern "C". The last two lines call T##_makeFromJson and
// T##_getJson, so they have to follow those definitions.
#define KESU_DEVICE_TYPE(T)                                                                     \
  T T##_make(VuoText name, VuoText ipAddress, VuoInteger port) {                                \
    return DeviceType<T>::make(name, ipAddress, port);                                          \
  }                                                                                             \
  bool T##_areEqual(T a, T b) { return DeviceType<T>::areEqual(a, b); }                         \
  T T##_makeFromJson(json_object *js) { return DeviceType<T>::fromJson(js); }                   \
  json_object *T##_getJson(T value) { return DeviceType<T>::toJson(value); }                    \
  char *T##_getSummary(T value) { return DeviceType<T>::summary(value); }                       \
  void T##_retain(T value) { DeviceType<T>::retain(value); }                                    \
  void T##_release(T value) { DeviceType<T>::release(value); }                                  \
  KESU_TYPE_MAKE_FROM_STRING(T)                                                                 \
  KESU_TYPE_GET_STRING_VIA_JSON(T)

extern "C" {

KESU_DEVICE_TYPE(VuoOscInputDevice)
KESU_DEVICE_TYPE(VuoOscOutputDevice)

VuoSyphonServerDescription VuoSyphonServerDescription_make(VuoText serverUUID,
                                                           VuoText serverName,
                                                           VuoText applicationName,
                                                           bool useWildcard) {
  return VuoSyphonServerDescription{serverUUID, serverName, applicationName, useWildcard};
}

VuoSyphonServerDescription VuoSyphonServerDescription_makeFromJson(json_object *js) {
  VuoSyphonServerDescription description{};
  readTexts(description, js, kServerTexts);
  // Only JSON true sets the flag; a missing key, the number 1 or the string "true" leaves it
  // false.
  description.useWildcard = VuoBoolean_makeFromJson(member(js, "useWildcard")) != 0;
  return description;
}

json_object *VuoSyphonServerDescription_getJson(VuoSyphonServerDescription value) {
  json_object *object = json_object_new_object();
  writeTexts(object, value, kServerTexts);
  // Left out when false, which a missing key reads back as, so the round trip holds and an empty
  // description is {}.
  if (value.useWildcard) json_object_object_add(object, "useWildcard", json_object_new_boolean(1));
  return object;
}

// The fields that are set, such as "server name kesu-send", or "any server".
char *VuoSyphonServerDescription_getSummary(VuoSyphonServerDescription value) {
  static constexpr const char *kLabels[] = {"server UUID", "server name", "application name"};
  std::string text;
  for (size_t i = 0; i < kServerTexts.size(); ++i) {
    VuoText field = value.*kServerTexts[i].field;
    if (!field) continue;
    // Tests the text so far, not i, so skipped null fields leave no stray comma: with only the
    // last two fields set and no wildcard, the result is "server name containing A, application
    // name containing B".
    text += text.empty() ? "" : ", ";
    text += kLabels[i];
    text += value.useWildcard ? " matching " : " containing ";
    appendSummaryText(text, field);
  }
  // With no text set the result is "any server", whatever useWildcard says.
  return heapString(text.empty() ? "any server" : text);
}

// The record arrives as a copy, but its pointers are the caller's, so the counts of the shared
// texts change.
void VuoSyphonServerDescription_retain(VuoSyphonServerDescription value) {
  retainTexts(value, kServerTexts);
}
void VuoSyphonServerDescription_release(VuoSyphonServerDescription value) {
  releaseTexts(value, kServerTexts);
}

KESU_TYPE_MAKE_FROM_STRING(VuoSyphonServerDescription)
KESU_TYPE_GET_STRING_VIA_JSON(VuoSyphonServerDescription)

}  // extern "C"
