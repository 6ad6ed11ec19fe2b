// Internal to kesu_runtime: the records behind the runtime's opaque handles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/runtime/vuo_runtime.h"
#include "platform/runtime/vuo_runtime_control.h"

// Event flags and data are guarded by the node claims of the composition, not
// here; the trigger slots are written during set-up, before any trigger fires.
struct PortContext {
  void *data = nullptr;
  bool event = false;
  VuoTriggerFunction triggerFunction = nullptr;
  dispatch_queue_t triggerQueue = nullptr;
  dispatch_semaphore_t triggerSemaphore = nullptr;
};

struct NodeContext {
  PortContext **portContexts = nullptr;  // malloc'd by the composition
  size_t portContextCount = 0;
  dispatch_semaphore_t semaphore = nullptr;
  std::atomic<unsigned long> claimingEventId{0};
  void *instanceData = nullptr;  // the instance-data cell (malloc'd by the composition)
};

namespace kesu::runtime {

struct NodeMetadata {
  const char *identifier;
  VuoCreateContextForNodeFunction createContext;
  VuoSetPortValueFunction setPortValue;
  VuoGetPortValueFunction getPortValue;
  VuoFireTriggerPortEventFunction fireTriggerPortEvent;
  VuoReleasePortDataFunction releasePortData;
  size_t firstPort;
  size_t portCount;
  NodeContext *context;
};

struct PortMetadata {
  const char *identifier;
  const char *name;
  unsigned long typeIndex;
  const char *initialValue;
  unsigned long nodeIndex;
  size_t portIndex;  // within its node
  PortContext *context;
};

struct EventRecord;

// The events scheduled with vuoScheduleTriggerWorker and not yet finished. Records
// are pooled: an event takes one from the pool and gives it back when it ends, so
// running events allocate nothing once the pool has grown to the peak.
class EventTable {
 public:
  EventTable() = default;
  EventTable(const EventTable &) = delete;
  EventTable &operator=(const EventTable &) = delete;
  ~EventTable();

  EventRecord *begin(VuoRuntimeState *runtime, unsigned long eventId, unsigned long chainCount);
  void end(EventRecord *record);
  // The in-flight record of the event, or null. Takes the table's mutex: the fast
  // path goes through the composition state instead (see findEvent).
  EventRecord *find(unsigned long eventId);

  unsigned long inFlight();
  long waitUntilNoneInFlight(dispatch_time_t timeout);

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::vector<EventRecord *> inFlight_;               // guarded by mutex_
  EventRecord *free_ = nullptr;                        // guarded by mutex_
  std::vector<EventRecord *> owned_;  // guarded by mutex_; freed with the table
  unsigned long count_ = 0;  // guarded by mutex_
};

// The installed sink. Replaced copies are kept until the runtime state goes, since
// a report may still be reading one.
class Telemetry {
 public:
  const VuoTelemetrySink *sink() const { return sink_.load(std::memory_order_acquire); }
  void install(const VuoTelemetrySink *sink);

 private:
  std::atomic<const VuoTelemetrySink *> sink_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<VuoTelemetrySink>> copies_;  // guarded by mutex_
};

}  // namespace kesu::runtime

struct VuoRuntimeState {
  // Registration and contexts: written on one thread before the context is built
  // and after it is torn down, read-only in between.
  std::vector<kesu::runtime::NodeMetadata> nodes;
  std::vector<kesu::runtime::PortMetadata> ports;
  std::unordered_map<std::string_view, size_t> portsByIdentifier;
  bool contextBuilt = false;

  NodeContext *compositionContext = nullptr;
  dispatch_group_t triggerWorkersScheduled = nullptr;
  std::atomic<unsigned long> nextEventId{1};
  std::atomic<bool> paused{false};
  kesu::runtime::EventTable events;
  kesu::runtime::Telemetry telemetry;

  std::mutex lifecycleMutex;
  std::unordered_set<std::string> initialisedNodes;  // guarded by lifecycleMutex
};

namespace kesu::runtime {

// A composition state: one malloc'd block holding its fields and its identifier,
// so that `free` alone disposes of it.
struct CompositionState {
  VuoRuntimeState *runtime;
  // The event last scheduled with this state, so that the calls of that event's
  // workers find its record without a search. Not owned.
  std::atomic<EventRecord *> event;
  char identifier[];
};

// The runtime state that a composition state names, or null (logged, naming the
// caller) when there is none.
VuoRuntimeState *runtimeOf(void *compositionState, const char *caller);

}  // namespace kesu::runtime
