// The Vuo runtime, as the composition and the node classes call it.
//
// One runtime state holds one top-level composition ("Top"): the node and port
// metadata that registration hands over, the node and port contexts, event ids,
// trigger and chain scheduling, pause, telemetry and the trigger-workers group.
//
// Handles:
// - a composition state (`void *`) is a malloc'd record made by
//   vuoCreateCompositionState that `free` (or vuoFreeCompositionState) disposes of; it
//   names a runtime state and a composition identifier and owns nothing else, so any
//   number of them may exist at once;
// - node and port contexts are made by the composition's create-node-context callback
//   through vuoCreateNodeContext / vuoCreatePortContext and belong to the runtime
//   from then on; vuoFiniContextForTopLevelComposition frees them, with their storage
//   blocks, port-context arrays and instance-data cells (not the cells' values).
//
// Thread safety: every function may be called from any thread once
// vuoInitContextForTopLevelComposition has returned; registration and context
// creation run on one thread before that. Port data and event flags are not
// synchronised here: the node claim of the composition guards them.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/dispatch/dispatch.h"
#include "platform/runtime/vuo_heap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;
typedef struct NodeContext NodeContext;
typedef struct PortContext PortContext;
typedef struct VuoRuntimeState VuoRuntimeState;

// ---------------------------------------------------------------------------------
// Callbacks that the composition registers for every node.

typedef NodeContext *(*VuoCreateContextForNodeFunction)(unsigned long nodeIndex);
typedef void (*VuoSetPortValueFunction)(void *compositionState, const char *portIdentifier,
                                        const char *valueAsString, int lockNode,
                                        int updateDependents, int reportTelemetry,
                                        int releaseOldValue, int setNewValue);
typedef char *(*VuoGetPortValueFunction)(void *compositionState, const char *portIdentifier,
                                         int textForm, int lockNode);
typedef void (*VuoFireTriggerPortEventFunction)(void *compositionState,
                                                const char *portIdentifier);
typedef void (*VuoReleasePortDataFunction)(void *portData, unsigned long typeIndex);

// A trigger function as a port context stores it. The data triggers' functions take
// their value (a VuoImage or VuoOscMessage); callers cast to the real type.
typedef void (*VuoTriggerFunction)(void);

// A worker that the runtime runs on a queue with the context it was scheduled with.
typedef void (*VuoWorkerFunction)(void *context);

// ---------------------------------------------------------------------------------
// Composition state.

void *vuoCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void vuoFreeCompositionState(void *compositionState);
// The runtime state that a composition state names.
VuoRuntimeState *vuoGetRuntimeState(void *compositionState);
const char *vuoGetCompositionIdentifier(void *compositionState);

// Builds the top-level context: creates every registered node's context through its
// create-context callback (node-index order), then stores each data port's initial
// value through the set-port-value callback (port identifier, initial text, flags
// 0,0,0,0,1: store without releasing). An empty initial text gives the type's start
// value. `hasInstanceData` and `publishedOutputPortCount` are accepted (1 and 0).
void vuoInitContextForTopLevelComposition(void *compositionState, bool hasInstanceData,
                                          unsigned long publishedOutputPortCount);
// Releases every data port's value through the release-port-data callback, then frees
// every context, storage block and port-context array that the runtime holds.
void vuoFiniContextForTopLevelComposition(void *compositionState);
// The context of the composition itself (not one of its nodes).
NodeContext *vuoGetCompositionContext(void *compositionState);

// ---------------------------------------------------------------------------------
// Registration (before vuoInitContextForTopLevelComposition, on one thread).

// Starts the record of the next node; its node index is the number registered before.
void vuoAddNodeMetadata(void *compositionState, const char *nodeIdentifier,
                        VuoCreateContextForNodeFunction createContextForNode,
                        VuoSetPortValueFunction setPortValue,
                        VuoGetPortValueFunction getPortValue,
                        VuoFireTriggerPortEventFunction fireTriggerPortEvent,
                        VuoReleasePortDataFunction releasePortData);
// Adds the next port to the node registered last. The texts must outlive the runtime
// state (they are not copied).
void vuoAddPortMetadata(void *compositionState, const char *portIdentifier,
                        const char *portName, unsigned long typeIndex,
                        const char *initialValue);

// Node context with its semaphore (count 1), claiming event id 0, event flags clear
// and, when `hasInstanceData`, an instance-data slot. The two other arguments are
// accepted (0 and 0).
NodeContext *vuoCreateNodeContext(bool hasInstanceData, bool isComposition,
                                  size_t outputEventCount);
// Port context holding `data` (the port's storage, or null for an event-only port).
// A trigger port also gets a serial queue made from `triggerQueueName` and a
// semaphore of count 1.
PortContext *vuoCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
// Hands the array (malloc'd, `portContextCount` pointers) to the node context.
void vuoSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts,
                                   size_t portContextCount);

// ---------------------------------------------------------------------------------
// Access. Lookups by port identifier take constant time; an unknown identifier gives
// null, or the value noted.

NodeContext *vuoGetNodeContext(void *compositionState, unsigned long nodeIndex);
PortContext *vuoGetNodeContextPortContext(NodeContext *nodeContext, size_t portIndex);
void *vuoGetPortContextData(PortContext *portContext);
bool vuoGetPortContextEvent(PortContext *portContext);
void vuoSetPortContextEvent(PortContext *portContext, bool event);
// Clears the event flag of every port of the node.
void vuoResetNodeContextEvents(NodeContext *nodeContext);

void *vuoGetDataForPort(void *compositionState, const char *portIdentifier);
dispatch_semaphore_t vuoGetNodeSemaphoreForPort(void *compositionState,
                                                const char *portIdentifier);
// 20 (event-only) for an unknown identifier.
unsigned long vuoGetTypeIndexForPort(void *compositionState, const char *portIdentifier);
// ULONG_MAX for an unknown identifier.
unsigned long vuoGetNodeIndexForPort(void *compositionState, const char *portIdentifier);

// ---------------------------------------------------------------------------------
// Claims. The claiming event id is atomic: read without the semaphore, written by
// the event that holds it (release store, acquire load).

dispatch_semaphore_t vuoGetNodeContextSemaphore(NodeContext *nodeContext);
unsigned long vuoGetNodeContextClaimingEventId(NodeContext *nodeContext);
void vuoSetNodeContextClaimingEventId(NodeContext *nodeContext, unsigned long eventId);

// ---------------------------------------------------------------------------------
// Instance data. The node context owns the instance-data cell (a malloc'd block) that
// it is given: setting a different cell frees the one it held, and freeing the
// context frees the last. The cell's value is the caller's.

void vuoSetNodeContextInstanceData(NodeContext *nodeContext, void *instanceDataCell);
void *vuoGetNodeContextInstanceData(NodeContext *nodeContext);
// Whether the node is to be initialised (true when the node is not initialised yet,
// which it then is) / finalised (true when it is initialised, which it then no
// longer is). So each set-up initialises every node once and each tear-down
// finalises it once. `*nodeState` is set to null: this runtime keeps no node state
// across replacements.
bool vuoIsNodeBeingAddedOrReplaced(void *compositionState, const char *nodeIdentifier,
                                   struct json_object **nodeState);
bool vuoIsNodeBeingRemovedOrReplaced(void *compositionState, const char *nodeIdentifier,
                                     struct json_object **nodeState);

// ---------------------------------------------------------------------------------
// Thread-local composition state (for the platform code that node classes run).

void vuoAddCompositionStateToThreadLocalStorage(const void *compositionState);
void vuoRemoveCompositionStateFromThreadLocalStorage(void);
// The composition state added on this thread, or null.
void *vuoGetCompositionStateFromThreadLocalStorage(void);

// ---------------------------------------------------------------------------------
// Telemetry. Costs nothing when no sink is installed; see vuo_telemetry.h.

void vuoSendNodeExecutionStarted(void *compositionState, const char *nodeIdentifier);
void vuoSendNodeExecutionFinished(void *compositionState, const char *nodeIdentifier);
bool vuoShouldSendPortDataTelemetry(void *compositionState, const char *portIdentifier);
// The summary stays the caller's.
void vuoSendOutputPortsUpdated(void *compositionState, const char *portIdentifier,
                               bool sentEvent, bool sentData, const char *portDataSummary);
void vuoSendInputPortsUpdated(void *compositionState, const char *portIdentifier,
                              bool receivedEvent, bool receivedData,
                              const char *portDataSummary);
void vuoSendEventDropped(void *compositionState, const char *portIdentifier);
void vuoSendEventFinished(void *compositionState, unsigned long eventId);

// ---------------------------------------------------------------------------------
// Events and workers.

// 1, 2, 3, ... from any thread; never 0.
unsigned long vuoGetNextEventId(void *compositionState);
// The group of scheduled trigger workers.
dispatch_group_t vuoGetTriggerWorkersScheduled(void *compositionState);
bool vuoIsPaused(void *compositionState);

// Three words: composition state, data cell (or null), event-id cell. The cells pass
// to the context; vuoFreeTriggerWorkerContext frees them with the context.
void *vuoCreateTriggerWorkerContext(void *compositionState, void *dataCopy,
                                    unsigned long *eventIdCopy);
void vuoFreeTriggerWorkerContext(void *context);

// Runs worker(context) on `queue` later. The thread counts are accepted; the chain
// count tells the runtime how many chains the event will report finished with
// vuoReturnThreadsForChainWorker (the chain run in the trigger worker included).
void vuoScheduleTriggerWorker(void *compositionState, dispatch_queue_t queue, void *context,
                              VuoWorkerFunction worker, int minThreadsNeeded,
                              int maxThreadsNeeded, unsigned long eventId, int chainCount);
// Runs worker(context) on `queue` once every chain listed in `upstreamChainIndices`
// (ascending, `upstreamChainIndicesCount` entries; malloc'd, owned by the runtime
// from now on) has called vuoReturnThreadsForChainWorker for the same event. A chain
// that waits holds no thread and no lock. A chain on the global queue that becomes
// ready during a chain worker's call may run on that worker's thread right after
// the worker returns, so a chain worker must not wait for a chain that it readies.
// An upstream index outside the event's chain count is logged and not waited for;
// a chain that cannot be tracked (unknown event, index outside the chain count) is
// logged and run at once.
void vuoScheduleChainWorker(void *compositionState, dispatch_queue_t queue, void *context,
                            VuoWorkerFunction worker, int minThreadsNeeded,
                            int maxThreadsNeeded, unsigned long eventId,
                            unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            int upstreamChainIndicesCount);
void vuoGrantThreadsToChain(void *compositionState, int minThreadsNeeded,
                            int maxThreadsNeeded, unsigned long eventId,
                            unsigned long chainIndex);
void vuoReturnThreadsForTriggerWorker(void *compositionState, unsigned long eventId);
// Marks the chain finished for the event; releases the chains that waited for it.
void vuoReturnThreadsForChainWorker(void *compositionState, unsigned long eventId,
                                    unsigned long chainIndex);
void vuoSpunOffExecutingEvent(NodeContext *compositionContext, unsigned long eventId);

// ---------------------------------------------------------------------------------
// Trigger ports.

void vuoSetPortContextTriggerFunction(PortContext *portContext, VuoTriggerFunction function);
VuoTriggerFunction vuoGetPortContextTriggerFunction(PortContext *portContext);
dispatch_queue_t vuoGetPortContextTriggerQueue(PortContext *portContext);
dispatch_semaphore_t vuoGetPortContextTriggerSemaphore(PortContext *portContext);

#ifdef __cplusplus
}
#endif
