// Node classes that decide whether an event goes on: the change filter and the
// fire-on-start trigger.
#include <cmath>

#include "platform/nodes/values/internal.h"
#include "platform/nodes/vuo_node_classes.h"

namespace {

// The change filter's memory. Touched only by its own node's steps, which the node
// claim serialises, so it needs no lock.
struct ChangeFilterState {
  bool noValueYet;     // true until the first value has passed
  VuoReal lastPassed;  // the value let through most recently; unset while noValueYet
};

constexpr VuoReal kChangeTolerance = 0.00001;

// Whether `next` counts as no change from `last`. A NaN equals nothing, itself
// included; an infinity equals only the same infinity; two finite values are equal
// within the tolerance, inclusive.
bool isUnchanged(VuoReal last, VuoReal next) {
  if (std::isnan(last) || std::isnan(next)) return false;
  if (std::isinf(last) || std::isinf(next)) return last == next;
  return std::fabs(last - next) <= kChangeTolerance;
}

struct FireOnStartState {
  bool started;
};

}  // namespace

extern "C" {

VuoInstanceData vuo_event_allowChanges2_VuoReal__nodeInstanceInit(void) {
  auto *state = kesu::nodes::makeInstanceRecord<ChangeFilterState>();
  if (state) state->noValueYet = true;
  return state;
}

void vuo_event_allowChanges2_VuoReal__nodeInstanceEvent(VuoInstanceData *instance,
                                                        VuoReal value, bool valueEvent,
                                                        VuoReal *changedValue,
                                                        bool *changedValueEvent) {
  // The value's own event plays no part: whenever the node runs, the port's current
  // value is compared with the last one that passed.
  auto *state = static_cast<ChangeFilterState *>(*instance);
  if (!state->noValueYet && isUnchanged(state->lastPassed, value)) return;
  state->noValueYet = false;
  state->lastPassed = value;
  *changedValue = value;
  *changedValueEvent = true;
}

void vuo_event_allowChanges2_VuoReal__nodeInstanceFini(VuoInstanceData *instance) {
  // A real holds no reference; the lifecycle releases the record itself.
}

VuoInstanceData vuo_event_fireOnStart__nodeInstanceInit(void) {
  return kesu::nodes::makeInstanceRecord<FireOnStartState>();
}

void vuo_event_fireOnStart__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                     VuoEventTrigger started) {
  // Fires at most once per instance, on the calling thread. The flag is set before the
  // call so that a start reached again from inside the trigger fires nothing.
  auto *state = static_cast<FireOnStartState *>(*instance);
  if (state->started) return;
  state->started = true;
  if (started) started();
}

void vuo_event_fireOnStart__nodeInstanceFini(VuoInstanceData *instance) {}

}  // extern "C"
