// The platform's own side of the runtime: what main and the tests use to make a
// runtime state, pause it, watch its telemetry and know when events have finished.
// The composition never calls these.
#pragma once

#include <stdbool.h>

#include "platform/runtime/vuo_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new, empty runtime state. Its trigger-workers group, event ids and contexts are
// its own. Free it with vuoRuntimeStateFree once the composition is torn down
// (vuoFiniContextForTopLevelComposition).
VuoRuntimeState *vuoRuntimeStateMake(void);
void vuoRuntimeStateFree(VuoRuntimeState *runtimeState);

void vuoRuntimeStatePause(VuoRuntimeState *runtimeState);
void vuoRuntimeStateResume(VuoRuntimeState *runtimeState);

// How many events have been scheduled (vuoScheduleTriggerWorker) and not yet
// finished. An event finishes once its trigger worker has returned and each chain
// of its plan (the chain count given to vuoScheduleTriggerWorker) has called
// vuoReturnThreadsForChainWorker; an event whose trigger worker calls
// vuoReturnThreadsForTriggerWorker before any chain has started (a paused event,
// or one with no chains) finishes once that worker has returned. The runtime
// reports each finished event to the telemetry sink, unless the composition has
// already reported it with vuoSendEventFinished.
unsigned long vuoRuntimeStateGetEventsInFlight(VuoRuntimeState *runtimeState);
// Waits until no event is in flight or the deadline passes; 0 when none is left.
// Once either function has reported none in flight, no worker of any event touches
// the runtime state any more, and it may be freed.
long vuoRuntimeStateWaitForEvents(VuoRuntimeState *runtimeState, dispatch_time_t timeout);

// Frees a node context with its port contexts, their storage blocks, trigger queues
// and semaphores, its port-context array and its instance-data cell (not the value
// in the cell). For contexts made outside vuoInitContextForTopLevelComposition,
// such as a test's; the runtime frees the ones it holds itself.
void vuoFreeNodeContext(NodeContext *nodeContext);

// Telemetry sink. Each member may be null. The runtime calls them on the thread that
// reports; the texts are valid only during the call.
typedef struct VuoTelemetrySink {
  void *context;
  // Whether the port's data is wanted. Null means no port's data is wanted.
  bool (*wantsPortData)(void *context, const char *portIdentifier);
  void (*nodeExecutionStarted)(void *context, const char *nodeIdentifier);
  void (*nodeExecutionFinished)(void *context, const char *nodeIdentifier);
  void (*outputPortUpdated)(void *context, const char *portIdentifier, bool event, bool data,
                            const char *summary);
  void (*inputPortUpdated)(void *context, const char *portIdentifier, bool event, bool data,
                           const char *summary);
  void (*eventDropped)(void *context, const char *portIdentifier);
  void (*eventFinished)(void *context, unsigned long eventId);
} VuoTelemetrySink;

// Installs a copy of `sink` (null removes it). Install it before events run; a
// report racing with the change may go to either sink.
void vuoRuntimeStateSetTelemetrySink(VuoRuntimeState *runtimeState,
                                     const VuoTelemetrySink *sink);

#ifdef __cplusplus
}
#endif
