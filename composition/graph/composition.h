// The composition's functions that the runtime, the platform and the other parts of
// the composition call: registration, the five per-node callbacks, the data-only
// transmissions, the node claim and the lifecycle of the stateful nodes.
//
// Composition states are the runtime's (vuoCreateCompositionState); none of these
// functions keeps one beyond the call, except where noted.
#pragma once

#include <stdbool.h>

#include "platform/runtime/vuo_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set by the platform's main before the composition starts; read by every entry point
// that makes a composition state.
extern void *vuoRuntimeState;

// Registers the 130 nodes and 576 ports, in node-index and port-index order, with
// their constant initial values and the five per-node callbacks below. Once per
// set-up, before vuoInitContextForTopLevelComposition; the texts passed are constants.
void Kesu_10r1_6_0_10YaE2ZC__compositionAddNodeMetadata(void *compositionState);

// Create-context callback: a new node context with its port contexts and fresh,
// uninitialised storage blocks (which pass to the runtime), or null for an index
// outside 0 to 129 (nothing allocated). Touches nothing shared.
NodeContext *Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode(unsigned long nodeIndex);

// Get-port-value callback: the port's value as a new heap text that the caller frees
// (textForm 0 summary, 1 JSON, any other value the interprocess text for images and
// video frames and JSON for the rest), or null for a port without data. With
// lockNode it waits on the port's node semaphore (without recording an event id)
// and signals it before returning; a caller that holds the node must not lock.
char *Kesu_10r1_6_0_10YaE2ZC__compositionGetPortValue(void *compositionState,
                                                      const char *portIdentifier,
                                                      int textForm, int lockNode);

// Release-port-data callback: releases the value in `portData` by its type index
// (reference-holding types only) and leaves the storage as it is. No lock: the
// caller keeps everyone else away from the port.
void Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData(void *portData,
                                                        unsigned long typeIndex);

// Fire-trigger callback: calls the stored entry function of an event-only trigger at
// once; for the two data triggers, claims the trigger node with a fresh event id,
// fires the value that the trigger port holds (not retained here) and releases the
// node. Any other identifier, or a port without a stored function, fires nothing.
// A caller that holds the trigger node must not fire its data trigger.
void Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(void *compositionState,
                                                             const char *portIdentifier);

// The composition publishes no port: does nothing.
void Kesu_10r1_6_0_10YaE2ZC__compositionSetPublishedInputPortValue(
    void *compositionState, const char *publishedInputPortName, const char *valueAsString,
    bool flag);

// Set-port-value callback: stores the value read from `valueAsString` as the five
// flags ask (any of the 32 combinations): lockNode holds the port's node semaphore
// around the store and the update of dependents; updateDependents re-targets a
// receiver or runs a list maker's data-only transmission (which claims its
// consumer); reportTelemetry reports the port; releaseOldValue releases what the
// port held (after the new value, if any, is retained); setNewValue stores the value.
// A port without data is left alone and nothing is waited on.
void Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(void *compositionState,
                                                     const char *portIdentifier,
                                                     const char *valueAsString, int lockNode,
                                                     int updateDependents, int reportTelemetry,
                                                     int releaseOldValue, int setNewValue);

// Rebuilds all 26 list makers' lists and stores each in its consumer's port without
// an event. Set-up only: takes no claim and reports nothing.
void Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(void *compositionState);

// Node claim: whether `eventId` holds the node when the call returns. Returns at once
// when the event already holds it; otherwise, with shouldBlock, waits on the node's
// semaphore in 1 ms slices (looking before each slice whether another thread of the
// event has taken it) and records the event id; without it, tries once.
// Release a node with kesu::graph::releaseNode (claiming event id 0, then signal).
bool Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(void *compositionState,
                                                    unsigned long nodeIndex,
                                                    unsigned long eventId, bool shouldBlock);

// Initialises each of the 27 stateful nodes that the runtime reports as being added
// or replaced, in the fixed order; returns null. Run when no event runs.
void *Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(void *compositionState);
// Finalises each stateful node that the runtime reports as being removed or
// replaced, in the same order. Run when no event runs.
void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(void *compositionState, void *unused);

// Under a whole-graph claim: starts the two fire-on-start triggers (which fire during
// the claim, the first time only), the Syphon receiver and the OSC receiver.
void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(void *compositionState, void *unused);
// Under a whole-graph claim stops the two receivers, then waits (no time limit) for
// every accepted trigger event to enter the graph and, with a second whole-graph
// claim, for every event to leave it.
void Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(void *compositionState, void *unused);

#ifdef __cplusplus
}

namespace kesu::graph {

// Gives back a node that an event claimed: claiming event id 0 first, then the
// semaphore. Called once per claimed node, from any thread of the event.
void releaseNode(void *compositionState, unsigned long nodeIndex);

}  // namespace kesu::graph
#endif
