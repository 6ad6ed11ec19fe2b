// The event flow: the five trigger entry functions, which turn one firing into one
// event, and the five trigger workers, which take the event into the graph.
//
// An entry function makes the event's own composition state (on the Vuo heap, one
// reference that the event holds), takes an event id, retains the fired value, and
// schedules the trigger's worker on the trigger's queue; it never waits and claims
// nothing. Only the image trigger's refuses a firing: while an earlier frame waits
// to enter the graph the frame is released and reported dropped, with no event id.
//
// A trigger worker claims every node of its event in ascending node index, moves the
// fired value into the trigger port, transmits it, releases the trigger node, lets
// the next frame in, leaves the trigger-workers group and runs one chain of the
// event's plan itself; the other chains run as chain workers on the global queue.
// While the runtime is paused an event runs nothing and is reported finished.
//
// Thread safety: entry functions may be called from any thread at once; the runtime
// runs each worker on the trigger's own queue.
#pragma once

#include "platform/runtime/vuo_runtime.h"
#include "platform/types/vuo_types.h"

#define KESU_PRIVATE __attribute__((visibility("hidden")))
#define KESU_EXPORTED __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Trigger entry functions, stored in the trigger ports by vuoSetup. The caller keeps
// its own reference to the value.
KESU_PRIVATE void Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(
    VuoImage image);
KESU_PRIVATE void Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage(
    VuoOscMessage message);
KESU_PRIVATE void Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started(void);
KESU_PRIVATE void Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started(void);
KESU_PRIVATE void Top__Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff(void);

// Trigger workers, run by the runtime with the context the entry function made.
KESU_EXPORTED void Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(
    void *triggerWorkerContext);
KESU_EXPORTED void Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage(
    void *triggerWorkerContext);
KESU_EXPORTED void Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started(void *triggerWorkerContext);
KESU_EXPORTED void Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started(void *triggerWorkerContext);
KESU_EXPORTED void Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff(
    void *triggerWorkerContext);

// Called by the Vuo heap when the last chain of an event releases its
// ChainWorkerContext: drops the context's reference to the event's composition
// state and frees the context and its event-id cell.
KESU_PRIVATE void vuoFreeChainWorkerContext(void *chainWorkerContext);

#ifdef __cplusplus
}
#endif
