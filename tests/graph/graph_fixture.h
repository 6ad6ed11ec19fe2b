// A composition set up the way the entry points set it up (registration, the
// runtime's top-level context, the data-only transmissions), with recording trigger
// functions of the tests' own in the five trigger ports, and a recording telemetry
// sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "composition/graph/composition.h"
#include "composition/graph/node_table.h"
#include "platform/runtime/vuo_runtime_control.h"
#include "platform/types/vuo_types.h"

namespace graphtest {

using namespace kesu::graph;

// A heap text that a type function returned, as an owned string; "(null)" for none.
inline std::string owned(char *text) {
  std::string s = text ? text : "(null)";
  std::free(text);
  return s;
}

// What the test trigger functions saw. One composition at a time per process.
struct Fired {
  std::atomic<int> image{0}, message{0}, fireOnStart{0}, fireOnStart4{0}, spunOff{0};
  std::atomic<VuoImage> lastImage{nullptr};
  std::atomic<VuoOscMessage> lastMessage{nullptr};
  // Set by the fire-on-start triggers: how many of them fired while their own node
  // was free to claim or any node had no claiming event (trigger start holds every
  // node while they fire).
  std::atomic<int> firedWhileNodeFree{0};
  // The claiming event id of the data trigger's node when its trigger was called.
  std::atomic<unsigned long> imageNodeClaim{0}, messageNodeClaim{0};
  void *state = nullptr;

  void reset(void *compositionState) {
    image = message = fireOnStart = fireOnStart4 = spunOff = firedWhileNodeFree = 0;
    imageNodeClaim = messageNodeClaim = 0;
    lastImage = nullptr;
    lastMessage = nullptr;
    state = compositionState;
  }
};
inline Fired gFired;

inline unsigned long claimOfNode(unsigned long node) {
  return vuoGetNodeContextClaimingEventId(vuoGetNodeContext(gFired.state, node));
}
inline void recordIfNodeFree(unsigned long node) {
  bool someNodeFree = false;
  for (unsigned long n = 0; n < kNodeCount; ++n) someNodeFree |= claimOfNode(n) == 0;
  // An id that the runtime never hands out, so that counting event ids is not upset.
  const unsigned long eventId = ~0ul - node;
  if (Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(gFired.state, node, eventId, false)) {
    someNodeFree = true;
    releaseNode(gFired.state, node);
  }
  gFired.firedWhileNodeFree += someNodeFree;
}
// The data triggers take their own reference, as the real entry functions do, and
// drop it again: a value that nobody else holds is disposed of.
inline void onImage(VuoImage image) {
  gFired.imageNodeClaim = claimOfNode(1);
  VuoRetain(image);
  gFired.lastImage = image;
  ++gFired.image;
  VuoRelease(image);
}
inline void onMessage(VuoOscMessage message) {
  gFired.messageNodeClaim = claimOfNode(0);
  VuoRetain(message);
  gFired.lastMessage = message;
  ++gFired.message;
  VuoRelease(message);
}
inline void onFireOnStart() {
  recordIfNodeFree(2);
  ++gFired.fireOnStart;
}
inline void onFireOnStart4() {
  recordIfNodeFree(3);
  ++gFired.fireOnStart4;
}
inline void onSpunOff() { ++gFired.spunOff; }

// Telemetry as the runtime hands it over, one line per report.
struct Telemetry {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::set<std::string> wanted;  // ports whose data is wanted
  std::vector<std::string> asked;  // the ports whose data was asked about, in order

  static Telemetry &of(void *context) { return *static_cast<Telemetry *>(context); }
  static void add(void *context, std::string line) {
    std::lock_guard<std::mutex> lock(of(context).mutex);
    of(context).lines.push_back(std::move(line));
  }
  static std::string port(const char *kind, const char *id, bool event, bool data,
                          const char *summary) {
    return std::string(kind) + " " + id + " event=" + (event ? "1" : "0") +
           " data=" + (data ? "1" : "0") + " summary=" + (summary ? summary : "(null)");
  }
  VuoTelemetrySink sink() {
    VuoTelemetrySink s{};
    s.context = this;
    s.wantsPortData = [](void *c, const char *id) {
      std::lock_guard<std::mutex> lock(of(c).mutex);
      of(c).asked.push_back(id);
      return of(c).wanted.count(id) > 0;
    };
    s.outputPortUpdated = [](void *c, const char *id, bool e, bool d, const char *summary) {
      add(c, port("out", id, e, d, summary));
    };
    s.inputPortUpdated = [](void *c, const char *id, bool e, bool d, const char *summary) {
      add(c, port("in", id, e, d, summary));
    };
    return s;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    asked.clear();
    return std::exchange(lines, {});
  }
};

struct Composition {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  void *state = vuoCreateCompositionState(runtime, "Top");
  Telemetry telemetry;

  Composition() {
    const VuoTelemetrySink sink = telemetry.sink();
    vuoRuntimeStateSetTelemetrySink(runtime, &sink);
    Kesu_10r1_6_0_10YaE2ZC__compositionAddNodeMetadata(state);
    vuoInitContextForTopLevelComposition(state, true, 0);
    Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(state);
    installTriggers();
  }
  ~Composition() {
    vuoRuntimeStateSetTelemetrySink(runtime, nullptr);
    vuoFiniContextForTopLevelComposition(state);
    vuoFreeCompositionState(state);
    vuoRuntimeStateFree(runtime);
    gFired.state = nullptr;
  }
  Composition(const Composition &) = delete;
  Composition &operator=(const Composition &) = delete;

  void installTriggers() {
    gFired.reset(state);
    setTrigger(1, 2, reinterpret_cast<VuoTriggerFunction>(onImage));
    setTrigger(0, 2, reinterpret_cast<VuoTriggerFunction>(onMessage));
    setTrigger(2, 1, onFireOnStart);
    setTrigger(3, 1, onFireOnStart4);
    setTrigger(128, 2, onSpunOff);
  }
  void setTrigger(unsigned long node, std::size_t portIndex, VuoTriggerFunction f) {
    vuoSetPortContextTriggerFunction(portContext(node, portIndex), f);
  }

  NodeContext *node(unsigned long n) const { return vuoGetNodeContext(state, n); }
  PortContext *portContext(unsigned long n, std::size_t i) const {
    return vuoGetNodeContextPortContext(node(n), i);
  }
  template <typename T>
  T &value(const char *identifier) const {
    return *static_cast<T *>(vuoGetDataForPort(state, identifier));
  }
  bool event(const char *identifier) const {
    const std::size_t p = portRecordIndexOf(identifier);
    return vuoGetPortContextEvent(portContext(kPorts[p].nodeIndex, kPorts[p].portIndex));
  }
  // Get-port-value as an owned string; "(null)" when it gives no text.
  std::string text(const char *identifier, int textForm, int lockNode = 0) const {
    return owned(Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(state, identifier, textForm,
                                                                 lockNode));
  }
  void set(const char *identifier, const char *value, int lock = 1, int update = 1,
           int report = 1, int releaseOld = 1, int setNew = 1) {
    Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(state, identifier, value, lock, update,
                                                    report, releaseOld, setNew);
  }
  unsigned long claimingEventId(unsigned long n) const {
    return vuoGetNodeContextClaimingEventId(node(n));
  }
};

inline std::vector<double> reals(VuoList_VuoReal list) {
  std::vector<double> out;
  for (unsigned long i = 1; i <= VuoListGetCount_VuoReal(list); ++i)
    out.push_back(VuoListGetValue_VuoReal(list, i));
  return out;
}

}  // namespace graphtest
