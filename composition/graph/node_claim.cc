// The node claim: how an event takes a node, and how it gives it back.

#include "composition/graph/composition.h"

extern "C" bool Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(void *compositionState,
                                                               unsigned long nodeIndex,
                                                               unsigned long eventId,
                                                               bool shouldBlock) {
  bool holding = true;
  // A blocking claim waits in short slices so that it notices when another thread of
  // the same event has taken the node meanwhile (its own wait would never succeed).
  const int64_t slice = shouldBlock ? static_cast<int64_t>(NSEC_PER_MSEC) : 0;
  for (;;) {
    const dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, slice);
    NodeContext *nodeContext = vuoGetNodeContext(compositionState, nodeIndex);
    if (vuoGetNodeContextClaimingEventId(nodeContext) == eventId) return holding;
    if (!holding) return false;
    if (dispatch_semaphore_wait(vuoGetNodeContextSemaphore(nodeContext), deadline) == 0)
      vuoSetNodeContextClaimingEventId(nodeContext, eventId);
    else if (!shouldBlock)
      holding = false;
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
