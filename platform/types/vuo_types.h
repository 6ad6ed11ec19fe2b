// The port data types of the platform.
//
// Every type T has:
//   T    T_makeFromString(const char *text)   value from JSON text; null or the empty
//                                              text gives the start value (0, false,
//                                              null references, the first enumeration
//                                              value); text that is not valid JSON for
//                                              the type gives the start value as well
//   T    T_makeFromJson(struct json_object *)  the same from a parsed value (borrowed)
//   json T_getJson(T)                          a new json-c value the caller puts
//   char *T_getString(T)                       JSON text, a new heap string
//   char *T_getSummary(T)                      short human-readable text, a new heap string
// and a reference-holding type also T_retain(T) / T_release(T), which act on the
// values the record holds (null references are ignored).
//
// Values returned by _make functions of reference-counted types are registered with
// the Vuo heap at a count of 0: the caller retains what it keeps.
//
// Enumerations read a name outside their list as their first value. Their JSON form
// is the name.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/images/VuoImage.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

// ---------------------------------------------------------------------------------
// Plain values.

// VuoReal's JSON is the shortest number text that reads back as exactly the same
// double; JSON has no NaN or infinities, so those are the strings "nan", "inf" and
// "-inf", which read back as such.
typedef double VuoReal;
typedef int64_t VuoInteger;
typedef uint64_t VuoBoolean;  // 0 or 1, in a 64-bit word

VuoReal VuoReal_makeFromString(const char *text);
VuoReal VuoReal_makeFromJson(struct json_object *js);
struct json_object *VuoReal_getJson(VuoReal value);
char *VuoReal_getString(VuoReal value);
char *VuoReal_getSummary(VuoReal value);

VuoInteger VuoInteger_makeFromString(const char *text);
VuoInteger VuoInteger_makeFromJson(struct json_object *js);
struct json_object *VuoInteger_getJson(VuoInteger value);
char *VuoInteger_getString(VuoInteger value);
char *VuoInteger_getSummary(VuoInteger value);

VuoBoolean VuoBoolean_makeFromString(const char *text);
VuoBoolean VuoBoolean_makeFromJson(struct json_object *js);
struct json_object *VuoBoolean_getJson(VuoBoolean value);
char *VuoBoolean_getString(VuoBoolean value);
char *VuoBoolean_getSummary(VuoBoolean value);

typedef struct VuoPoint2d {
  float x, y;
} VuoPoint2d;
static inline VuoPoint2d VuoPoint2d_make(float x, float y) {
  VuoPoint2d p = {x, y};
  return p;
}
VuoPoint2d VuoPoint2d_makeFromString(const char *text);
VuoPoint2d VuoPoint2d_makeFromJson(struct json_object *js);
struct json_object *VuoPoint2d_getJson(VuoPoint2d value);
char *VuoPoint2d_getString(VuoPoint2d value);
char *VuoPoint2d_getSummary(VuoPoint2d value);

// ---------------------------------------------------------------------------------
// Enumerations (32-bit).

typedef enum VuoBlendMode {
  VuoBlendMode_Normal,            // "normal"
  VuoBlendMode_Multiply,          // "multiply"
  VuoBlendMode_DarkerComponents,  // "darker-components"
  VuoBlendMode_DarkerColor,       // "darker-color"
  VuoBlendMode_LinearBurn,        // "linear-burn"
  VuoBlendMode_ColorBurn,         // "color-burn"
  VuoBlendMode_Screen,            // "screen"
  VuoBlendMode_LighterComponents, // "lighter-components"
  VuoBlendMode_LighterColor,      // "lighter-color"
  VuoBlendMode_LinearDodge,       // "linear-dodge"
  VuoBlendMode_ColorDodge,        // "color-dodge"
  VuoBlendMode_Overlay,           // "overlay"
  VuoBlendMode_SoftLight,         // "soft-light"
  VuoBlendMode_HardLight,         // "hard-light"
  VuoBlendMode_VividLight,        // "vivid-light"
  VuoBlendMode_LinearLight,       // "linear-light"
  VuoBlendMode_PinLight,          // "pin-light"
  VuoBlendMode_HardMix,           // "hard-mix"
  VuoBlendMode_Difference,        // "difference"
  VuoBlendMode_Exclusion,         // "exclusion"
  VuoBlendMode_Subtract,          // "subtract"
  VuoBlendMode_Divide,            // "divide"
} VuoBlendMode;
VuoBlendMode VuoBlendMode_makeFromString(const char *text);
VuoBlendMode VuoBlendMode_makeFromJson(struct json_object *js);
struct json_object *VuoBlendMode_getJson(VuoBlendMode value);
char *VuoBlendMode_getString(VuoBlendMode value);
char *VuoBlendMode_getSummary(VuoBlendMode value);

typedef enum VuoBlurShape {
  VuoBlurShape_Gaussian,  // "gaussian"
  VuoBlurShape_Linear,    // "linear"
  VuoBlurShape_Box,       // "box"
  VuoBlurShape_Disc,      // "disc"
} VuoBlurShape;
VuoBlurShape VuoBlurShape_makeFromString(const char *text);
VuoBlurShape VuoBlurShape_makeFromJson(struct json_object *js);
struct json_object *VuoBlurShape_getJson(VuoBlurShape value);
char *VuoBlurShape_getString(VuoBlurShape value);
char *VuoBlurShape_getSummary(VuoBlurShape value);

typedef enum VuoOscType {
  VuoOscType_Auto,     // "auto"
  VuoOscType_Int32,    // "int32"
  VuoOscType_Float32,  // "float32"
} VuoOscType;
VuoOscType VuoOscType_makeFromString(const char *text);
VuoOscType VuoOscType_makeFromJson(struct json_object *js);
struct json_object *VuoOscType_getJson(VuoOscType value);
char *VuoOscType_getString(VuoOscType value);
char *VuoOscType_getSummary(VuoOscType value);

typedef enum VuoSizingMode {
  VuoSizingMode_Stretch,  // "stretch"
  VuoSizingMode_Fit,      // "fit"
  VuoSizingMode_Fill,     // "fill"
} VuoSizingMode;
VuoSizingMode VuoSizingMode_makeFromString(const char *text);
VuoSizingMode VuoSizingMode_makeFromJson(struct json_object *js);
struct json_object *VuoSizingMode_getJson(VuoSizingMode value);
char *VuoSizingMode_getString(VuoSizingMode value);
char *VuoSizingMode_getSummary(VuoSizingMode value);

typedef enum VuoColorSample {
  VuoColorSample_Average,             // "average"
  VuoColorSample_DarkestComponents,   // "darkest-components"
  VuoColorSample_DarkestColor,        // "darkest-color"
  VuoColorSample_LightestComponents,  // "lightest-components"
  VuoColorSample_LightestColor,       // "lightest-color"
} VuoColorSample;
VuoColorSample VuoColorSample_makeFromString(const char *text);
VuoColorSample VuoColorSample_makeFromJson(struct json_object *js);
struct json_object *VuoColorSample_getJson(VuoColorSample value);
char *VuoColorSample_getString(VuoColorSample value);
char *VuoColorSample_getSummary(VuoColorSample value);

// ---------------------------------------------------------------------------------
// Reference-holding types.

// Straight (unpremultiplied) colour channels, nominally 0 to 1. Retain and release
// do nothing; they exist so that callers treat every record type alike.
typedef struct VuoColor {
  float r, g, b, a;
} VuoColor;
static inline VuoColor VuoColor_makeWithRGBA(float r, float g, float b, float a) {
  VuoColor c = {r, g, b, a};
  return c;
}
VuoColor VuoColor_makeFromString(const char *text);
VuoColor VuoColor_makeFromJson(struct json_object *js);
struct json_object *VuoColor_getJson(VuoColor value);
char *VuoColor_getString(VuoColor value);
char *VuoColor_getSummary(VuoColor value);
void VuoColor_retain(VuoColor value);
void VuoColor_release(VuoColor value);

// UTF-8 text registered with the Vuo heap; null is "no text".
typedef const char *VuoText;
// A heap copy of `text` at count 0, or null for null.
VuoText VuoText_make(const char *text);
// Byte-for-byte equality; two nulls are equal, null and a text are not.
bool VuoText_areEqual(VuoText a, VuoText b);
VuoText VuoText_makeFromString(const char *text);
VuoText VuoText_makeFromJson(struct json_object *js);
struct json_object *VuoText_getJson(VuoText value);
char *VuoText_getString(VuoText value);
char *VuoText_getSummary(VuoText value);
void VuoText_retain(VuoText value);
void VuoText_release(VuoText value);

// A frame: its image, a timestamp and a duration. 72 bytes, always moved whole;
// retain and release act on the image.
typedef struct VuoVideoFrame {
  VuoImage image;
  VuoReal timestamp;
  VuoReal duration;
  char reserved[42];
} VuoVideoFrame;
VuoVideoFrame VuoVideoFrame_make(VuoImage image, VuoReal timestamp, VuoReal duration);
VuoVideoFrame VuoVideoFrame_makeFromString(const char *text);
VuoVideoFrame VuoVideoFrame_makeFromJson(struct json_object *js);
struct json_object *VuoVideoFrame_getJson(VuoVideoFrame value);
char *VuoVideoFrame_getString(VuoVideoFrame value);
char *VuoVideoFrame_getSummary(VuoVideoFrame value);
// Names the frame's image in a form another process of the same user can map.
char *VuoVideoFrame_getInterprocessString(VuoVideoFrame value);
void VuoVideoFrame_retain(VuoVideoFrame value);
void VuoVideoFrame_release(VuoVideoFrame value);

// OSC devices: name and IP address texts (each may be null) and a port. JSON:
// {"name":..., "ipAddress":..., "port":...}, absent keys giving null / 0.
typedef struct VuoOscInputDevice {
  VuoText name;
  VuoText ipAddress;
  VuoInteger port;
} VuoOscInputDevice;
typedef struct VuoOscOutputDevice {
  VuoText name;
  VuoText ipAddress;
  VuoInteger port;
} VuoOscOutputDevice;
VuoOscInputDevice VuoOscInputDevice_make(VuoText name, VuoText ipAddress, VuoInteger port);
// Names and addresses compare as Unicode text with canonical equivalence and
// character width ignored; ports as integers.
bool VuoOscInputDevice_areEqual(VuoOscInputDevice a, VuoOscInputDevice b);
VuoOscInputDevice VuoOscInputDevice_makeFromString(const char *text);
VuoOscInputDevice VuoOscInputDevice_makeFromJson(struct json_object *js);
struct json_object *VuoOscInputDevice_getJson(VuoOscInputDevice value);
char *VuoOscInputDevice_getString(VuoOscInputDevice value);
char *VuoOscInputDevice_getSummary(VuoOscInputDevice value);
void VuoOscInputDevice_retain(VuoOscInputDevice value);
void VuoOscInputDevice_release(VuoOscInputDevice value);

VuoOscOutputDevice VuoOscOutputDevice_make(VuoText name, VuoText ipAddress, VuoInteger port);
bool VuoOscOutputDevice_areEqual(VuoOscOutputDevice a, VuoOscOutputDevice b);
VuoOscOutputDevice VuoOscOutputDevice_makeFromString(const char *text);
VuoOscOutputDevice VuoOscOutputDevice_makeFromJson(struct json_object *js);
struct json_object *VuoOscOutputDevice_getJson(VuoOscOutputDevice value);
char *VuoOscOutputDevice_getString(VuoOscOutputDevice value);
char *VuoOscOutputDevice_getSummary(VuoOscOutputDevice value);
void VuoOscOutputDevice_retain(VuoOscOutputDevice value);
void VuoOscOutputDevice_release(VuoOscOutputDevice value);

// Which frame-sharing server to receive from. A set field (non-null text) must be
// contained in the server's field; with `useWildcard` a field may instead hold
// shell-style wildcards ('*', '?') matched against the whole server field. JSON keys
// "serverUUID", "serverName", "applicationName", "useWildcard".
typedef struct VuoSyphonServerDescription {
  VuoText serverUUID;
  VuoText serverName;
  VuoText applicationName;
  bool useWildcard;
} VuoSyphonServerDescription;
VuoSyphonServerDescription VuoSyphonServerDescription_make(VuoText serverUUID,
                                                           VuoText serverName,
                                                           VuoText applicationName,
                                                           bool useWildcard);
VuoSyphonServerDescription VuoSyphonServerDescription_makeFromString(const char *text);
VuoSyphonServerDescription VuoSyphonServerDescription_makeFromJson(struct json_object *js);
struct json_object *VuoSyphonServerDescription_getJson(VuoSyphonServerDescription value);
char *VuoSyphonServerDescription_getString(VuoSyphonServerDescription value);
char *VuoSyphonServerDescription_getSummary(VuoSyphonServerDescription value);
void VuoSyphonServerDescription_retain(VuoSyphonServerDescription value);
void VuoSyphonServerDescription_release(VuoSyphonServerDescription value);

// An OSC message: an address and at most VuoOscMessage_maxArguments arguments, each
// a json-c value (null for OSC nil) and a type. Registered with the Vuo heap; its
// deallocator releases the address and puts each argument's value. A message is
// shared between threads: treat its json-c values as read-only, and note that
// json_object_to_json_string (and json_object_get_string of a non-string) writes a
// cache inside the value, so serialise a json_object_deep_copy instead. JSON:
// {"address": ..., "data": [...], "types": ["float32", ...]}.
enum { VuoOscMessage_maxArguments = 256 };
typedef struct VuoOscMessageData {
  VuoText address;  // retained by the message
  uint32_t dataCount;
  struct json_object **data;  // dataCount values, each owned by the message
  VuoOscType *dataTypes;      // dataCount types
} *VuoOscMessage;
// A new message at count 0 that retains `address`, takes ownership of the `dataCount`
// json values and copies the arrays. More than VuoOscMessage_maxArguments arguments,
// or no memory, is logged and gives null; the values are then put and the address
// retained and released (so an address that nobody holds is disposed of).
VuoOscMessage VuoOscMessage_make(VuoText address, uint32_t dataCount,
                                 struct json_object **data, const VuoOscType *dataTypes);
VuoOscMessage VuoOscMessage_makeFromString(const char *text);
VuoOscMessage VuoOscMessage_makeFromJson(struct json_object *js);
struct json_object *VuoOscMessage_getJson(VuoOscMessage value);
char *VuoOscMessage_getString(VuoOscMessage value);
char *VuoOscMessage_getSummary(VuoOscMessage value);
void VuoOscMessage_retain(VuoOscMessage value);
void VuoOscMessage_release(VuoOscMessage value);

// ---------------------------------------------------------------------------------
// Lists: registered with the Vuo heap, made at count 0, holding a reference on each
// item (for VuoVideoFrame, on its image). Indices are 1-based; an index outside
// 1..count (or a null list) gives the type's start value. A null list has count 0.
// A list is not locked: its owner changes it before sharing it; once shared, any
// number of threads may read it. JSON: an array of the items' JSON.

typedef struct VuoList_VuoReal_s *VuoList_VuoReal;
VuoList_VuoReal VuoListCreate_VuoReal(void);
VuoList_VuoReal VuoListCreateWithCount_VuoReal(unsigned long count, VuoReal value);
unsigned long VuoListGetCount_VuoReal(VuoList_VuoReal list);
VuoReal VuoListGetValue_VuoReal(VuoList_VuoReal list, unsigned long index);
// The items as one array of count values (null for an empty or null list); valid
// until the list changes.
const VuoReal *VuoListGetData_VuoReal(VuoList_VuoReal list);
void VuoListAppendValue_VuoReal(VuoList_VuoReal list, VuoReal value);
void VuoListRemoveFirstValue_VuoReal(VuoList_VuoReal list);
void VuoListRemoveAll_VuoReal(VuoList_VuoReal list);
// A new list at count 0 with the same items (an empty list for null).
VuoList_VuoReal VuoListCopy_VuoReal(VuoList_VuoReal list);
VuoList_VuoReal VuoList_VuoReal_makeFromString(const char *text);
VuoList_VuoReal VuoList_VuoReal_makeFromJson(struct json_object *js);
struct json_object *VuoList_VuoReal_getJson(VuoList_VuoReal value);
char *VuoList_VuoReal_getString(VuoList_VuoReal value);
char *VuoList_VuoReal_getSummary(VuoList_VuoReal value);
void VuoList_VuoReal_retain(VuoList_VuoReal value);
void VuoList_VuoReal_release(VuoList_VuoReal value);

typedef struct VuoList_VuoVideoFrame_s *VuoList_VuoVideoFrame;
VuoList_VuoVideoFrame VuoListCreate_VuoVideoFrame(void);
unsigned long VuoListGetCount_VuoVideoFrame(VuoList_VuoVideoFrame list);
VuoVideoFrame VuoListGetValue_VuoVideoFrame(VuoList_VuoVideoFrame list, unsigned long index);
void VuoListAppendValue_VuoVideoFrame(VuoList_VuoVideoFrame list, VuoVideoFrame value);
void VuoListRemoveFirstValue_VuoVideoFrame(VuoList_VuoVideoFrame list);
void VuoListRemoveAll_VuoVideoFrame(VuoList_VuoVideoFrame list);
VuoList_VuoVideoFrame VuoListCopy_VuoVideoFrame(VuoList_VuoVideoFrame list);
VuoList_VuoVideoFrame VuoList_VuoVideoFrame_makeFromString(const char *text);
VuoList_VuoVideoFrame VuoList_VuoVideoFrame_makeFromJson(struct json_object *js);
struct json_object *VuoList_VuoVideoFrame_getJson(VuoList_VuoVideoFrame value);
char *VuoList_VuoVideoFrame_getString(VuoList_VuoVideoFrame value);
char *VuoList_VuoVideoFrame_getSummary(VuoList_VuoVideoFrame value);
void VuoList_VuoVideoFrame_retain(VuoList_VuoVideoFrame value);
void VuoList_VuoVideoFrame_release(VuoList_VuoVideoFrame value);

typedef struct VuoList_VuoOscMessage_s *VuoList_VuoOscMessage;
VuoList_VuoOscMessage VuoListCreate_VuoOscMessage(void);
unsigned long VuoListGetCount_VuoOscMessage(VuoList_VuoOscMessage list);
// Null items are kept as items (a list of twelve may hold nulls).
VuoOscMessage VuoListGetValue_VuoOscMessage(VuoList_VuoOscMessage list, unsigned long index);
void VuoListAppendValue_VuoOscMessage(VuoList_VuoOscMessage list, VuoOscMessage value);
void VuoListRemoveAll_VuoOscMessage(VuoList_VuoOscMessage list);
VuoList_VuoOscMessage VuoList_VuoOscMessage_makeFromString(const char *text);
VuoList_VuoOscMessage VuoList_VuoOscMessage_makeFromJson(struct json_object *js);
struct json_object *VuoList_VuoOscMessage_getJson(VuoList_VuoOscMessage value);
char *VuoList_VuoOscMessage_getString(VuoList_VuoOscMessage value);
char *VuoList_VuoOscMessage_getSummary(VuoList_VuoOscMessage value);
void VuoList_VuoOscMessage_retain(VuoList_VuoOscMessage value);
void VuoList_VuoOscMessage_release(VuoList_VuoOscMessage value);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(VuoVideoFrame) == 72);
static_assert(sizeof(VuoOscInputDevice) == 24 && sizeof(VuoOscOutputDevice) == 24);
static_assert(sizeof(VuoSyphonServerDescription) == 32);
static_assert(sizeof(VuoColor) == 16 && sizeof(VuoPoint2d) == 8);
static_assert(sizeof(VuoBlendMode) == 4 && sizeof(VuoBlurShape) == 4 &&
              sizeof(VuoOscType) == 4 && sizeof(VuoSizingMode) == 4 &&
              sizeof(VuoColorSample) == 4);
#endif
