// The runtime state as a whole: making and freeing it, pause, node lifecycle
// questions, thread-local composition states and trigger-worker contexts.
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/runtime_internal.h"

using kesu::runtime::runtimeOf;

extern "C" VuoRuntimeState *vuoRuntimeStateMake(void) {
  auto *rt = new VuoRuntimeState;
  rt->compositionContext = vuoCreateNodeContext(false, true, 0);
  rt->triggerWorkersScheduled = dispatch_group_create();
  return rt;
}

extern "C" void vuoRuntimeStateFree(VuoRuntimeState *runtimeState) {
  if (!runtimeState) return;
  if (runtimeState->contextBuilt) {
    fprintf(stderr, "vuoRuntimeStateFree: the composition was not torn down; its contexts "
                    "are left as they are\n");
  }
  vuoFreeNodeContext(runtimeState->compositionContext);
  dispatch_release(runtimeState->triggerWorkersScheduled);
  delete runtimeState;
}

extern "C" void vuoRuntimeStatePause(VuoRuntimeState *runtimeState) {
  if (runtimeState) runtimeState->paused.store(true, std::memory_order_release);
}

extern "C" void vuoRuntimeStateResume(VuoRuntimeState *runtimeState) {
  if (runtimeState) runtimeState->paused.store(false, std::memory_order_release);
}

extern "C" bool vuoIsPaused(void *compositionState) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  return rt && rt->paused.load(std::memory_order_acquire);
}

extern "C" unsigned long vuoGetNextEventId(void *compositionState) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt) return 0;
  unsigned long id;
  do {
    id = rt->nextEventId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);  // after wrapping around: 0 means "no event" to the claims
  return id;
}

extern "C" dispatch_group_t vuoGetTriggerWorkersScheduled(void *compositionState) {
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  return rt ? rt->triggerWorkersScheduled : nullptr;
}

// ---------------------------------------------------------------------------------
// Node lifecycle. A node is added the first time it is asked about and removed when
// asked after that, so a composition set up again in the same runtime state has its
// nodes initialised again.

extern "C" bool vuoIsNodeBeingAddedOrReplaced(void *compositionState, const char *nodeIdentifier,
                                              struct json_object **nodeState) {
  if (nodeState) *nodeState = nullptr;
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt || !nodeIdentifier) return false;
  std::lock_guard lock(rt->lifecycleMutex);
  return rt->initialisedNodes.emplace(nodeIdentifier).second;
}

extern "C" bool vuoIsNodeBeingRemovedOrReplaced(void *compositionState, const char *nodeIdentifier,
                                                struct json_object **nodeState) {
  if (nodeState) *nodeState = nullptr;
  VuoRuntimeState *rt = runtimeOf(compositionState, __func__);
  if (!rt || !nodeIdentifier) return false;
  std::lock_guard lock(rt->lifecycleMutex);
  return rt->initialisedNodes.erase(nodeIdentifier) > 0;
}

// ---------------------------------------------------------------------------------
// Thread-local composition state. The calls come in pairs around node-class calls,
// which may nest (a node class that sets a port value); a small stack keeps the
// outer state in place when an inner pair ends.

namespace {
constexpr int kThreadStateDepth = 16;
thread_local const void *threadStates[kThreadStateDepth];
thread_local int threadStateDepth = 0;  // may exceed kThreadStateDepth; those are not kept
}  // namespace

extern "C" void vuoAddCompositionStateToThreadLocalStorage(const void *compositionState) {
  if (threadStateDepth < kThreadStateDepth) {
    threadStates[threadStateDepth] = compositionState;
  } else if (threadStateDepth == kThreadStateDepth) {
    fprintf(stderr, "vuoAddCompositionStateToThreadLocalStorage: nested too deeply\n");
  }
  ++threadStateDepth;
}

extern "C" void vuoRemoveCompositionStateFromThreadLocalStorage(void) {
  if (threadStateDepth == 0) {
    fprintf(stderr, "vuoRemoveCompositionStateFromThreadLocalStorage: nothing to remove\n");
    return;
  }
  --threadStateDepth;
}

extern "C" void *vuoGetCompositionStateFromThreadLocalStorage(void) {
  if (threadStateDepth == 0) return nullptr;
  int top = threadStateDepth <= kThreadStateDepth ? threadStateDepth - 1 : kThreadStateDepth - 1;
  return const_cast<void *>(threadStates[top]);
}

// ---------------------------------------------------------------------------------
// Trigger-worker contexts: three words, each cell owned by the context.

namespace {
struct TriggerWorkerContext {
  void *compositionState;
  void *dataCopy;
  unsigned long *eventIdCopy;
};
}  // namespace

extern "C" void *vuoCreateTriggerWorkerContext(void *compositionState, void *dataCopy,
                                               unsigned long *eventIdCopy) {
  auto *context = static_cast<TriggerWorkerContext *>(malloc(sizeof(TriggerWorkerContext)));
  if (context) *context = {compositionState, dataCopy, eventIdCopy};
  return context;
}

extern "C" void vuoFreeTriggerWorkerContext(void *context) {
  auto *c = static_cast<TriggerWorkerContext *>(context);
  if (!c) return;
  free(c->dataCopy);
  free(c->eventIdCopy);
  free(c);
}

extern "C" void vuoSpunOffExecutingEvent(NodeContext *compositionContext, unsigned long eventId) {
  // Nothing to track: a spun-off event is scheduled and finished like any other.
}
