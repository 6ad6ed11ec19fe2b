// Helpers shared by the port-type tests.
#pragma once

#include <json-c/json.h>

#include <cstdlib>
#include <string>

#include "platform/runtime/vuo_heap.h"
#include "platform/types/vuo_types.h"

// Takes a returned heap text, frees it and gives its contents.
inline std::string take(char *text) {
  std::string copy = text ? text : "(null)";
  std::free(text);
  return copy;
}

inline int countOf(const void *heapPointer) { return VuoHeap_getReferenceCount(heapPointer); }

// Disposes of a value made at count 0 the way an owner would: retain, then release.
template <class T>
void dispose(T value, void (*retain)(T), void (*release)(T)) {
  retain(value);
  release(value);
}
