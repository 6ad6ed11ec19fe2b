// The Vuo heap: reference counts for values that many owners share.
//
// A pointer is registered once with its deallocator and starts with a count of 0.
// VuoRetain adds one, VuoRelease takes one away, and the release that brings the
// count to 0 calls the deallocator with the pointer, after which the pointer is no
// longer registered. So a value that nobody retains is disposed of by a retain
// followed by a release.
//
// Null is ignored by every function. A retain or release of a pointer that was never
// registered (or was already disposed of) is logged and otherwise ignored.
//
// Thread safety: every function may be called from any thread at once.
// Memory ordering: a retain is relaxed; a release is acquire-release, so the
// deallocator sees every write made by every owner before its last release.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DeallocateFunctionType)(void *);

// These functions use the pointer's address only, never what it points to; telling
// GCC so keeps it from warning that freshly malloc'd memory is read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#define VUO_HEAP_ADDRESS_ONLY __attribute__((access(none, 1)))
#else
#define VUO_HEAP_ADDRESS_ONLY
#endif

// Registers `heapPointer` with a count of 0. The four trailing arguments describe the
// caller for log messages and may be null or 0. Returns the count (0), or -1 when the
// pointer is null or already registered (logged; the existing record is kept).
VUO_HEAP_ADDRESS_ONLY int VuoRegisterF(const void *heapPointer,
                                       DeallocateFunctionType deallocate, const char *file,
                                       unsigned int linenumber, const char *func,
                                       const char *pointerName);
#define VuoRegister(heapPointer, deallocate) \
  VuoRegisterF(heapPointer, deallocate, __FILE__, __LINE__, __func__, #heapPointer)

// Returns the new count, or -1 for null or an unregistered pointer.
VUO_HEAP_ADDRESS_ONLY int VuoRetain(const void *heapPointer);
// Returns the new count (0 when the deallocator was called), or -1 for null or an
// unregistered pointer.
VUO_HEAP_ADDRESS_ONLY int VuoRelease(const void *heapPointer);

// The current count, or -1 for null or an unregistered pointer. For tests and logs.
VUO_HEAP_ADDRESS_ONLY int VuoHeap_getReferenceCount(const void *heapPointer);

#ifdef __cplusplus
}
#endif
