/*
 * Collects, in one process-wide recording, what passes through the wrapped runtime functions
 * between start() and stop(). Malloc sizes are kept by address so that a later port-context call
 * can look up how many bytes its storage has. A node context's entry is built in steps: creating
 * the context opens it, each port context is appended to it, and handing over the port array
 * checks it. The later steps work on the newest entry, so one node's calls must come in that order
 * with no other node's in between. One mutex guards the containers; the event-id counter is atomic
 * instead.
 */
#include "tests/graph/recording_runtime.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "composition/graph/composition.h"

namespace rec {
namespace {
Recording gRecording;
std::atomic<bool> gOn{false};
std::mutex gMutex;
// Sizes of blocks allocated while recording, by address. An entry outlives a free, and a recorded
// malloc that gets the same address again overwrites it.
std::map<void *, std::size_t> gSizes;  // guarded by gMutex
// Set while __wrap_malloc does its own bookkeeping: the map insertion allocates, and if that came
// back into the wrapper it would lock gMutex twice on one thread.
thread_local bool tInWrapper = false;
}  // namespace

// Clears field by field because the atomic member makes Recording non-assignable, and turns
// recording on last so that nothing new lands in old data.
void start() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRecording.registration.clear();
  gRecording.contexts.clear();
  gRecording.mallocCalls = 0;
  gRecording.eventIdsTaken = 0;
  gSizes.clear();
  gOn = true;
}
void stop() { gOn = false; }
Recording &recording() { return gRecording; }

}  // namespace rec

using rec::gMutex;
using rec::gOn;
using rec::gRecording;

extern "C" {

void *__real_malloc(std::size_t size);
void *__wrap_malloc(std::size_t size) {
  void *p = __real_malloc(size);
  if (gOn && !rec::tInWrapper) {
    rec::tInWrapper = true;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      ++gRecording.mallocCalls;
      rec::gSizes[p] = size;
    }
    rec::tInWrapper = false;
  }
  return p;
}

void __real_vuoAddNodeMetadata(void *, const char *, VuoCreateContextForNodeFunction,
                               VuoSetPortValueFunction, VuoGetPortValueFunction,
                               VuoFireTriggerPortEventFunction, VuoReleasePortDataFunction);
void __wrap_vuoAddNodeMetadata(void *state, const char *id,
                               VuoCreateContextForNodeFunction create,
                               VuoSetPortValueFunction set, VuoGetPortValueFunction get,
                               VuoFireTriggerPortEventFunction fire,
                               VuoReleasePortDataFunction release) {
  if (gOn) {
    // A single differing pointer turns the whole record into WRONG-CALLBACKS.
    const bool callbacks = create == Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode &&
                           set == Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue &&
                           get == Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue &&
                           fire == Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent &&
                           release == Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData;
    std::lock_guard<std::mutex> lock(gMutex);
    gRecording.registration.push_back(std::string("node ") + id +
                                      (callbacks ? " callbacks" : " WRONG-CALLBACKS"));
  }
  __real_vuoAddNodeMetadata(state, id, create, set, get, fire, release);
}

void __real_vuoAddPortMetadata(void *, const char *, const char *, unsigned long,
                               const char *);
void __wrap_vuoAddPortMetadata(void *state, const char *id, const char *name,
                               unsigned long type, const char *value) {
  if (gOn) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The value goes last, so a reader can take the rest of the line as it is, even if it contains
    // a '|'.
    gRecording.registration.push_back(std::string("port ") + id + "|" + name + "|" +
                                      std::to_string(type) + "|" + value);
  }
  __real_vuoAddPortMetadata(state, id, name, type, value);
}

NodeContext *__real_vuoCreateNodeContext(bool, bool, size_t);
NodeContext *__wrap_vuoCreateNodeContext(bool hasInstanceData, bool isComposition,
                                         size_t outputEventCount) {
  if (gOn) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecording.contexts.push_back({hasInstanceData, isComposition, outputEventCount, {}});
  }
  return __real_vuoCreateNodeContext(hasInstanceData, isComposition, outputEventCount);
}

PortContext *__real_vuoCreatePortContext(void *, bool, const char *);
PortContext *__wrap_vuoCreatePortContext(void *data, bool isTrigger, const char *label) {
  PortContext *p = __real_vuoCreatePortContext(data, isTrigger, label);
  if (gOn) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Storage that is null or was not allocated while recording gets size 0.
    auto size = rec::gSizes.find(data);
    gRecording.contexts.back().ports.push_back(
        {data, data && size != rec::gSizes.end() ? size->second : 0, isTrigger, label});
  }
  return p;
}

void __real_vuoSetNodeContextPortContexts(NodeContext *, PortContext **, size_t);
void __wrap_vuoSetNodeContextPortContexts(NodeContext *node, PortContext **array,
                                          size_t count) {
  if (gOn) {
    std::lock_guard<std::mutex> lock(gMutex);
    rec::NodeContextCall &c = gRecording.contexts.back();
    c.arrayCount = count;
    auto arraySize = rec::gSizes.find(array);
    // The array must hold exactly one pointer per recorded port: with 8-byte pointers, three ports
    // need a 24-byte block.
    c.arrayMatchesPorts = count == c.ports.size() && arraySize != rec::gSizes.end() &&
                          arraySize->second == count * sizeof(PortContext *);
    // Stops at the first mismatch, and reads no element if the size check above has failed.
    for (size_t i = 0; c.arrayMatchesPorts && i < count; ++i)
      c.arrayMatchesPorts = vuoGetPortContextData(array[i]) == c.ports[i].storage;
  }
  __real_vuoSetNodeContextPortContexts(node, array, count);
}

unsigned long __real_vuoGetNextEventId(void *);
unsigned long __wrap_vuoGetNextEventId(void *state) {
  if (gOn) ++gRecording.eventIdsTaken;
  return __real_vuoGetNextEventId(state);
}

}  // extern "C"
