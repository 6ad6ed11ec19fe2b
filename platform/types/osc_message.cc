// VuoOscMessage: one heap block holding the record and its two argument arrays.
//
// The message's json-c values are never handed out or serialised in place: json-c
// values are neither reference-counted atomically nor free of caches written on
// reading, and a message is read from several threads at once. JSON forms are made
// from deep copies.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/vuo_heap.h"
#include "platform/types/type_support.h"

using namespace kesu::types;

namespace {

void destroyMessage(void *heapPointer) {
  auto message = static_cast<VuoOscMessage>(heapPointer);
  VuoText_release(message->address);
  for (uint32_t i = 0; i < message->dataCount; ++i) json_object_put(message->data[i]);
  std::free(message);
}

json_object *copyOf(json_object *js) {
  json_object *copy = nullptr;
  if (js && json_object_deep_copy(js, &copy, nullptr) != 0) {
    logError("could not copy an OSC argument");
    return nullptr;
  }
  return copy;
}

bool tooManyArguments(size_t count) {
  if (count <= VuoOscMessage_maxArguments) return false;
  logError("an OSC message has %zu arguments; at most %d are allowed", count,
           VuoOscMessage_maxArguments);
  return true;
}

// A make that fails still owns what it was given: it puts the values and disposes of
// an address that nobody else holds (retain, then release), as the message would have.
VuoOscMessage dropArguments(VuoText address, uint32_t dataCount, json_object **data) {
  for (uint32_t i = 0; data && i < dataCount; ++i) json_object_put(data[i]);
  VuoText_retain(address);
  VuoText_release(address);
  return nullptr;
}

}  // namespace

extern "C" {

VuoOscMessage VuoOscMessage_make(VuoText address, uint32_t dataCount, json_object **data,
                                 const VuoOscType *dataTypes) {
  if (tooManyArguments(dataCount)) return dropArguments(address, dataCount, data);
  // Record, values and types in one block: the values' alignment is the record's.
  size_t bytes = sizeof(VuoOscMessageData) + dataCount * (sizeof(json_object *) + sizeof(VuoOscType));
  auto message = static_cast<VuoOscMessage>(std::malloc(bytes));
  if (!message) {
    logError("out of memory for an OSC message of %u arguments", dataCount);
    return dropArguments(address, dataCount, data);
  }
  message->address = address;
  VuoText_retain(address);
  message->dataCount = dataCount;
  message->data = dataCount ? reinterpret_cast<json_object **>(message + 1) : nullptr;
  message->dataTypes =
      dataCount ? reinterpret_cast<VuoOscType *>(message->data + dataCount) : nullptr;
  for (uint32_t i = 0; i < dataCount; ++i) {
    message->data[i] = data ? data[i] : nullptr;
    message->dataTypes[i] = dataTypes ? dataTypes[i] : VuoOscType_Auto;
  }
  VuoRegister(message, destroyMessage);
  return message;
}

// {"address": text, "data": [values], "types": [names]}; missing types are "auto".
VuoOscMessage VuoOscMessage_makeFromJson(json_object *js) {
  if (!json_object_is_type(js, json_type_object)) return nullptr;
  json_object *values = member(js, "data");
  json_object *types = member(js, "types");
  size_t count = json_object_is_type(values, json_type_array) ? json_object_array_length(values) : 0;
  if (tooManyArguments(count)) return nullptr;
  json_object *data[VuoOscMessage_maxArguments];
  VuoOscType dataTypes[VuoOscMessage_maxArguments];
  for (size_t i = 0; i < count; ++i) {
    data[i] = copyOf(json_object_array_get_idx(values, i));
    dataTypes[i] = VuoOscType_makeFromJson(
        json_object_is_type(types, json_type_array) ? json_object_array_get_idx(types, i) : nullptr);
  }
  return VuoOscMessage_make(VuoText_makeFromJson(member(js, "address")),
                            static_cast<uint32_t>(count), data, dataTypes);
}

json_object *VuoOscMessage_getJson(VuoOscMessage value) {
  if (!value) return nullptr;
  json_object *object = json_object_new_object();
  if (value->address) json_object_object_add(object, "address", VuoText_getJson(value->address));
  json_object *values = json_object_new_array_ext(static_cast<int>(value->dataCount));
  json_object *types = json_object_new_array_ext(static_cast<int>(value->dataCount));
  for (uint32_t i = 0; i < value->dataCount; ++i) {
    json_object_array_add(values, copyOf(value->data[i]));
    json_object_array_add(types, VuoOscType_getJson(value->dataTypes[i]));
  }
  json_object_object_add(object, "data", values);
  json_object_object_add(object, "types", types);
  return object;
}
KESU_TYPE_MAKE_FROM_STRING(VuoOscMessage)
KESU_TYPE_GET_STRING_VIA_JSON(VuoOscMessage)

// "/kesu/amp: 1.5, \"yes\", nil".
char *VuoOscMessage_getSummary(VuoOscMessage value) {
  if (!value) return heapString("(no message)");
  std::string text;
  appendSummaryText(text, value->address ? value->address : "(no address)");
  for (uint32_t i = 0; i < value->dataCount; ++i) {
    text += i ? ", " : ": ";
    json_object *copy = copyOf(value->data[i]);
    appendSummaryText(text, copy ? json_object_to_json_string_ext(copy, JSON_C_TO_STRING_NOSLASHESCAPE)
                                 : "nil");
    json_object_put(copy);
  }
  return heapString(text);
}

void VuoOscMessage_retain(VuoOscMessage value) { VuoRetain(value); }
void VuoOscMessage_release(VuoOscMessage value) { VuoRelease(value); }

}  // extern "C"
