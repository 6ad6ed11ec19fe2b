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
// finished: an event finishes when its trigger worker has returned its threads and
// each of its chains has called vuoReturnThreadsForChainWorker.
unsigned long vuoRuntimeStateGetEventsInFlight(VuoRuntimeState *runtimeState);
// Waits until no event is in flight or the deadline passes; 0 when none is left.
long vuoRuntimeStateWaitForEvents(VuoRuntimeState *runtimeState, dispatch_time_t timeout);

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
