// Trigger and chain scheduling.
//
// Each event scheduled with vuoScheduleTriggerWorker gets a pooled EventRecord with
// one slot per chain of its plan. A chain's slot holds:
// - `waiters`: a lock-free stack of the chains waiting for this one, or CLOSED once
//   this chain has finished (vuoReturnThreadsForChainWorker);
// - `join`: for a scheduled chain, how many of its upstream chains it still waits
//   for, plus one that the scheduling call holds until it has looked at them all.
//
// Scheduling a chain pushes it onto the stack of each upstream chain that is still
// open and counts the closed ones as done; finishing a chain closes its stack and
// counts down every waiter on it. Whoever brings a join to 0 submits the chain. A
// waiting chain holds no thread and no lock, and nothing is allocated per chain:
// the link of each stack entry lives in the entry's own place in the upstream array
// that the composition handed over (its upstream index is read before it is
// overwritten).
//
// Memory ordering: pushes are release CASes and the close is an acquire-release
// exchange, so a finishing chain sees the links and joins of its waiters; joins
// count down with acquire-release, so a submitted chain sees everything that each of
// its upstream chains wrote before finishing.
//
// An event ends when every chain of its plan has finished, and its trigger worker
// and every chain worker scheduled for it have returned (so that nothing of the
// event still runs once it is reported finished); for an event that starts no chain
// (paused, or a plan without chains), when its trigger worker has returned its
// threads and then returned.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/dispatch_object.h"
#include "platform/runtime/runtime_internal.h"

namespace kesu::runtime {

namespace {
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kClosed = ~0ull;
constexpr unsigned kEntryBits = 16;  // an upstream list has fewer than 65536 entries

uint64_t encodeEntry(unsigned long chain, size_t entry) {
  return ((uint64_t{chain} << kEntryBits) | entry) + 1;
}
unsigned long entryChain(uint64_t e) { return (e - 1) >> kEntryBits; }
size_t entryIndex(uint64_t e) { return (e - 1) & ((1u << kEntryBits) - 1); }
}  // namespace

struct EventRecord;

struct alignas(64) ChainSlot {
  EventRecord *event = nullptr;
  std::atomic<uint64_t> waiters{kEmpty};
  std::atomic<long> join{0};
  std::atomic<bool> scheduled{false};
  dispatch_queue_t queue = nullptr;
  VuoWorkerFunction worker = nullptr;
  void *context = nullptr;
  unsigned long *upstream = nullptr;  // owned until the chain is submitted

  void reset() {
    waiters.store(kEmpty, std::memory_order_relaxed);
    join.store(0, std::memory_order_relaxed);
    scheduled.store(false, std::memory_order_relaxed);
    upstream = nullptr;
  }
};

struct EventRecord {
  // Read by every call of the event's workers: kept apart from what they write.
  alignas(64) std::atomic<unsigned long> eventId{0};
  VuoRuntimeState *runtime = nullptr;
  unsigned long chainCount = 0;
  VuoWorkerFunction triggerWorker = nullptr;
  void *triggerContext = nullptr;

  // Chains of the plan not yet finished, plus the trigger worker and the scheduled
  // chain workers that have not yet returned.
  alignas(64) std::atomic<unsigned long> pending{0};
  std::atomic<bool> chainsStarted{false};
  std::atomic<bool> chainsAbandoned{false};
  std::atomic<bool> finishReported{false};

  std::unique_ptr<ChainSlot[]> chains;
  unsigned long chainCapacity = 0;
  size_t inFlightIndex = 0;      // guarded by the table's mutex
  EventRecord *nextFree = nullptr;  // guarded by the table's mutex

  void markStarted() {
    // Tested first: every chain calls this, and a store would bounce the line.
    if (!chainsStarted.load(std::memory_order_relaxed))
      chainsStarted.store(true, std::memory_order_relaxed);
  }

  void reset(VuoRuntimeState *rt, unsigned long id, unsigned long count) {
    if (count > chainCapacity) {
      chains = std::make_unique<ChainSlot[]>(count);
      chainCapacity = count;
    }
    for (unsigned long i = 0; i < count; ++i) {
      chains[i].reset();
      chains[i].event = this;
    }
    runtime = rt;
    chainCount = count;
    pending.store(count + 1, std::memory_order_relaxed);
    chainsStarted.store(false, std::memory_order_relaxed);
    chainsAbandoned.store(false, std::memory_order_relaxed);
    finishReported.store(false, std::memory_order_relaxed);
    eventId.store(id, std::memory_order_release);
  }
};

EventTable::~EventTable() {
  if (!inFlight_.empty())
    fprintf(stderr, "runtime: %zu events were still in flight when the runtime state was freed\n",
            inFlight_.size());
  for (EventRecord *r : owned_) delete r;
}

EventRecord *EventTable::begin(VuoRuntimeState *runtime, unsigned long eventId,
                               unsigned long chainCount) {
  EventRecord *record;
  {
    std::lock_guard lock(mutex_);
    if (free_) {
      record = free_;
      free_ = record->nextFree;
    } else {
      record = new EventRecord;
      owned_.push_back(record);
    }
    record->inFlightIndex = inFlight_.size();
    inFlight_.push_back(record);
    ++count_;
  }
  record->reset(runtime, eventId, chainCount);
  return record;
}

void EventTable::end(EventRecord *record) {
  record->eventId.store(0, std::memory_order_release);
  std::lock_guard lock(mutex_);
  EventRecord *last = inFlight_.back();
  inFlight_[record->inFlightIndex] = last;
  last->inFlightIndex = record->inFlightIndex;
  inFlight_.pop_back();
  record->nextFree = free_;
  free_ = record;
  // Under the lock, so that a waiter cannot miss it (and the table cannot be freed
  // under the notification).
  if (--count_ == 0) drained_.notify_all();
}

EventRecord *EventTable::find(unsigned long eventId) {
  std::lock_guard lock(mutex_);
  for (EventRecord *r : inFlight_) {
    if (r->eventId.load(std::memory_order_relaxed) == eventId) return r;
  }
  return nullptr;
}

// Both read the count under the mutex: once they have seen 0, the end() that made
// it 0 is done with the table, and the runtime state may be freed.
unsigned long EventTable::inFlight() {
  std::lock_guard lock(mutex_);
  return count_;
}

long EventTable::waitUntilNoneInFlight(dispatch_time_t timeout) {
  std::unique_lock lock(mutex_);
  auto none = [this] { return count_ == 0; };
  if (timeout == DISPATCH_TIME_FOREVER) {
    drained_.wait(lock, none);
    return 0;
  }
  if (none()) return 0;
  if (timeout == DISPATCH_TIME_NOW) return 1;
  return drained_.wait_until(lock, kesu::dispatch::toTimePoint(timeout), none) ? 0 : 1;
}

namespace {

// The record of the event: through the composition state when it was the one
// that scheduled the event (always, for the composition's own workers), else by a
// search of the events in flight.
EventRecord *findEvent(void *compositionState, unsigned long eventId, const char *caller,
                       bool logMissing = true) {
  VuoRuntimeState *rt = runtimeOf(compositionState, caller);
  if (!rt) return nullptr;
  EventRecord *r = static_cast<CompositionState *>(compositionState)->event.load(
      std::memory_order_acquire);
  if (r && r->eventId.load(std::memory_order_acquire) == eventId) return r;
  r = rt->events.find(eventId);
  if (!r && logMissing) fprintf(stderr, "%s: event %lu is not in flight; ignored\n", caller, eventId);
  return r;
}

void finishEvent(EventRecord *record) {
  VuoRuntimeState *rt = record->runtime;
  // Reported before the event leaves the table: once it has, a waiter may free
  // the runtime state.
  if (!record->finishReported.load(std::memory_order_acquire)) {
    const VuoTelemetrySink *sink = rt->telemetry.sink();
    if (sink && sink->eventFinished)
      sink->eventFinished(sink->context, record->eventId.load(std::memory_order_relaxed));
  }
  rt->events.end(record);
}

void finishPart(EventRecord *record, unsigned long parts = 1) {
  if (record->pending.fetch_sub(parts, std::memory_order_acq_rel) == parts) finishEvent(record);
}

// A chain worker runs through this frame, so that a chain made ready by the worker
// (the first one, if the worker readies several) runs next on the same thread
// instead of going through the queue.
struct ChainFrame {
  ChainSlot *next = nullptr;
};
thread_local ChainFrame *currentChainFrame = nullptr;

void runChain(void *slotPointer) {
  ChainFrame frame;
  ChainFrame *outer = currentChainFrame;
  currentChainFrame = &frame;
  for (auto *slot = static_cast<ChainSlot *>(slotPointer); slot;) {
    slot->worker(slot->context);
    // The next chain has not run yet, so its event is still in flight even when
    // this one's ends here.
    ChainSlot *next = frame.next;
    frame.next = nullptr;
    finishPart(slot->event);
    slot = next;
  }
  currentChainFrame = outer;
}

void submitChain(ChainSlot &slot) {
  free(slot.upstream);
  slot.upstream = nullptr;
  ChainFrame *frame = currentChainFrame;
  if (frame && !frame->next && slot.queue == dispatch_get_global_queue(0, 0)) {
    frame->next = &slot;
  } else {
    dispatch_async_f(slot.queue, &slot, runChain);
  }
}

void runTriggerWorker(void *recordPointer) {
  auto *record = static_cast<EventRecord *>(recordPointer);
  VuoWorkerFunction worker = record->triggerWorker;
  void *context = record->triggerContext;
  worker(context);
  finishPart(record);
}

dispatch_queue_t queueOrGlobal(dispatch_queue_t queue, const char *caller) {
  if (queue) return queue;
  fprintf(stderr, "%s: no queue given; the global queue runs the worker\n", caller);
  return dispatch_get_global_queue(0, 0);
}

// Counts how many of the chain's upstream chains have already finished, and waits
// on each of the others. Returns the count, plus entries that name no other chain
// of the plan (logged), which are not waited for.
long waitOnUpstream(EventRecord &event, unsigned long chainIndex, unsigned long *upstream,
                    size_t count) {
  long satisfied = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned long u = upstream[i];
    if (u >= event.chainCount || u == chainIndex) {
      fprintf(stderr, "vuoScheduleChainWorker: chain %lu lists chain %lu upstream; ignored\n",
              chainIndex, u);
      ++satisfied;
      continue;
    }
    std::atomic<uint64_t> &waiters = event.chains[u].waiters;
    uint64_t head = waiters.load(std::memory_order_acquire);
    for (;;) {
      if (head == kClosed) {
        ++satisfied;
        break;
      }
      upstream[i] = head;  // the entry's place becomes its link
      if (waiters.compare_exchange_weak(head, encodeEntry(chainIndex, i),
                                        std::memory_order_release, std::memory_order_acquire))
        break;
    }
  }
  return satisfied;
}

}  // namespace
}  // namespace kesu::runtime

using namespace kesu::runtime;

extern "C" void vuoScheduleTriggerWorker(void *compositionState, dispatch_queue_t queue,
                                         void *context, VuoWorkerFunction worker,
                                         int minThreadsNeeded, int maxThreadsNeeded,
                                         unsigned long eventId, int chainCount) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt || !worker) {
    fprintf(stderr, "vuoScheduleTriggerWorker: no runtime state or worker; event %lu dropped\n",
            eventId);
    return;
  }
  if (chainCount < 0) {
    fprintf(stderr, "vuoScheduleTriggerWorker: chain count %d read as 0\n", chainCount);
    chainCount = 0;
  }
  EventRecord *record = rt->events.begin(rt, eventId, static_cast<unsigned long>(chainCount));
  record->triggerWorker = worker;
  record->triggerContext = context;
  static_cast<CompositionState *>(compositionState)->event.store(record, std::memory_order_release);
  dispatch_async_f(queueOrGlobal(queue, __func__), record, runTriggerWorker);
}

extern "C" void vuoScheduleChainWorker(void *compositionState, dispatch_queue_t queue,
                                       void *context, VuoWorkerFunction worker,
                                       int minThreadsNeeded, int maxThreadsNeeded,
                                       unsigned long eventId, unsigned long chainIndex,
                                       unsigned long *upstreamChainIndices,
                                       int upstreamChainIndicesCount) {
  queue = queueOrGlobal(queue, __func__);
  EventRecord *event = findEvent(compositionState, eventId, __func__);
  size_t count = upstreamChainIndicesCount > 0 ? static_cast<size_t>(upstreamChainIndicesCount) : 0;
  if (!event || chainIndex >= event->chainCount || count >= (1u << kEntryBits) || !worker) {
    // Nothing to order it by: run it rather than lose it.
    fprintf(stderr, "vuoScheduleChainWorker: chain %lu of event %lu cannot be tracked; "
                    "it runs at once\n", chainIndex, eventId);
    free(upstreamChainIndices);
    if (worker) dispatch_async_f(queue, context, worker);
    return;
  }
  ChainSlot &slot = event->chains[chainIndex];
  if (slot.scheduled.exchange(true, std::memory_order_relaxed)) {
    fprintf(stderr, "vuoScheduleChainWorker: chain %lu of event %lu is already scheduled; "
                    "ignored\n", chainIndex, eventId);
    free(upstreamChainIndices);
    return;
  }
  event->markStarted();
  slot.queue = queue;
  slot.worker = worker;
  slot.context = context;
  slot.upstream = upstreamChainIndices;
  // Published to the finishing chains by the release of each push below.
  slot.join.store(static_cast<long>(count) + 1, std::memory_order_relaxed);
  // The caller is a worker of the event, whose own part keeps the event in flight.
  event->pending.fetch_add(1, std::memory_order_relaxed);
  long done = 1 + waitOnUpstream(*event, chainIndex, upstreamChainIndices, count);
  if (slot.join.fetch_sub(done, std::memory_order_acq_rel) == done) submitChain(slot);
}

extern "C" void vuoReturnThreadsForChainWorker(void *compositionState, unsigned long eventId,
                                               unsigned long chainIndex) {
  EventRecord *event = findEvent(compositionState, eventId, __func__);
  if (!event) return;
  if (chainIndex >= event->chainCount) {
    fprintf(stderr, "vuoReturnThreadsForChainWorker: event %lu has no chain %lu; ignored\n",
            eventId, chainIndex);
    return;
  }
  event->markStarted();
  uint64_t entry = event->chains[chainIndex].waiters.exchange(kClosed, std::memory_order_acq_rel);
  if (entry == kClosed) {
    fprintf(stderr, "vuoReturnThreadsForChainWorker: chain %lu of event %lu finished twice; "
                    "ignored\n", chainIndex, eventId);
    return;
  }
  while (entry != kEmpty) {
    ChainSlot &waiter = event->chains[entryChain(entry)];
    uint64_t next = waiter.upstream[entryIndex(entry)];  // before the waiter may go
    if (waiter.join.fetch_sub(1, std::memory_order_acq_rel) == 1) submitChain(waiter);
    entry = next;
  }
  finishPart(event);
}

extern "C" void vuoGrantThreadsToChain(void *compositionState, int minThreadsNeeded,
                                       int maxThreadsNeeded, unsigned long eventId,
                                       unsigned long chainIndex) {
  if (EventRecord *event = findEvent(compositionState, eventId, __func__))
    event->markStarted();
}

extern "C" void vuoReturnThreadsForTriggerWorker(void *compositionState, unsigned long eventId) {
  EventRecord *event = findEvent(compositionState, eventId, __func__);
  if (!event) return;
  // Called by a trigger worker that ran no chain: the plan's chains will not come.
  if (!event->chainsStarted.load(std::memory_order_relaxed) &&
      !event->chainsAbandoned.exchange(true, std::memory_order_relaxed) && event->chainCount > 0)
    finishPart(event, event->chainCount);
}

extern "C" void vuoSendEventFinished(void *compositionState, unsigned long eventId) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt) return;
  // The event's end then goes unreported by the runtime: it has been reported.
  if (EventRecord *r = findEvent(compositionState, eventId, __func__, false))
    r->finishReported.store(true, std::memory_order_release);
  const VuoTelemetrySink *sink = rt->telemetry.sink();
  if (sink && sink->eventFinished) sink->eventFinished(sink->context, eventId);
}

extern "C" unsigned long vuoRuntimeStateGetEventsInFlight(VuoRuntimeState *runtimeState) {
  return runtimeState ? runtimeState->events.inFlight() : 0;
}

extern "C" long vuoRuntimeStateWaitForEvents(VuoRuntimeState *runtimeState,
                                             dispatch_time_t timeout) {
  return runtimeState ? runtimeState->events.waitUntilNoneInFlight(timeout) : 0;
}
