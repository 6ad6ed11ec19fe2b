// The node claim: how an event takes a node, and how it gives it back.

#include "composition/graph/composition.h"

extern "C" bool Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(void *compositionState,
                                                               unsigned long nodeIndex,
                                                               unsigned long eventId,
                                                               bool shouldBlock) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, nodeIndex);
  // A blocking claim waits in short slices so that it notices when another thread of
  // the same event has taken the node meanwhile (its own wait would never succeed).
  // The clock is read only once the node turns out to be held: a trigger worker
  // claims a hundred free nodes per event, and reading the clock costs more than the
  // claim.
  dispatch_time_t deadline = DISPATCH_TIME_NOW;
  for (;;) {
    if (vuoGetNodeContextClaimingEventId(nodeContext) == eventId) return true;
    if (dispatch_semaphore_wait(vuoGetNodeContextSemaphore(nodeContext), deadline) == 0) {
      vuoSetNodeContextClaimingEventId(nodeContext, eventId);
      return true;
    }
    if (!shouldBlock) return false;
    deadline = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(NSEC_PER_MSEC));
  }
}

namespace kesu::graph {

void releaseNode(void *compositionState, unsigned long nodeIndex) {
  NodeContext *nodeContext = vuoGetNodeContext(compositionState, nodeIndex);
  // Cleared before the semaphore is given back, so that the next holder never finds
  // the old event's id.
  vuoSetNodeContextClaimingEventId(nodeContext, 0);
  dispatch_semaphore_signal(vuoGetNodeContextSemaphore(nodeContext));
}

}  // namespace kesu::graph
