// The Vuo heap: a registry of pointers with their counts and deallocators.
#include "platform/runtime/vuo_heap.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

struct Record {
  int count;
  DeallocateFunctionType deallocate;
};

std::mutex &heapMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const void *, Record> &records() {
  static auto *r = new std::unordered_map<const void *, Record>;
  return *r;
}

}  // namespace

extern "C" int VuoRegisterF(const void *heapPointer, DeallocateFunctionType deallocate,
                            const char *file, unsigned int linenumber, const char *func,
                            const char *pointerName) {
  if (!heapPointer) return -1;
  std::lock_guard lock(heapMutex());
  if (!records().emplace(heapPointer, Record{0, deallocate}).second) {
    fprintf(stderr, "VuoRegister: %p (%s, %s:%u %s) is already registered\n", heapPointer,
            pointerName ? pointerName : "?", file ? file : "?", linenumber, func ? func : "?");
    return -1;
  }
  return 0;
}

extern "C" int VuoRetain(const void *heapPointer) {
  if (!heapPointer) return -1;
  std::lock_guard lock(heapMutex());
  auto it = records().find(heapPointer);
  if (it == records().end()) {
    fprintf(stderr, "VuoRetain: %p was not registered\n", heapPointer);
    return -1;
  }
  return ++it->second.count;
}

extern "C" int VuoRelease(const void *heapPointer) {
  if (!heapPointer) return -1;
  DeallocateFunctionType deallocate;
  {
    std::lock_guard lock(heapMutex());
    auto it = records().find(heapPointer);
    if (it == records().end() || it->second.count <= 0) {
      fprintf(stderr, "VuoRelease: %p was not registered or not retained\n", heapPointer);
      return -1;
    }
    if (--it->second.count > 0) return it->second.count;
    deallocate = it->second.deallocate;
    records().erase(it);
  }
  if (deallocate) deallocate(const_cast<void *>(heapPointer));
  return 0;
}

extern "C" int VuoHeap_getReferenceCount(const void *heapPointer) {
  if (!heapPointer) return -1;
  std::lock_guard lock(heapMutex());
  auto it = records().find(heapPointer);
  return it == records().end() ? -1 : it->second.count;
}
