/*
 * Gives the graph code under test node-class functions to call by their C names, with bodies that
 * log and do almost no real work. Each body reaches record(), directly or through makeList(),
 * which appends one line to a log shared by the whole process. The Init functions, and the
 * TriggerUpdate functions of both receivers, also hand out a fresh Instance whose lifetime is left
 * to Vuo reference counting. The list makers build real lists, and the fire-on-start trigger is
 * the only one ever called from here.
 */
#include "tests/graph/fake_classes.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_runtime.h"

namespace fake {
namespace {

// Guards gCalls only. gLive is atomic instead, because dispose() runs on whichever thread drops
// the last reference.
std::mutex gMutex;
std::vector<std::string> gCalls;
std::atomic<int> gLive{0};

// Only the fire-on-start class reads this flag; for the other classes the record just has to exist
// and be counted.
struct Instance {
  bool started;
};

// Runs when the reference count falls to zero, not when a Fini function is called. It must use
// free() because the memory comes from calloc().
void dispose(void *p) {
  std::free(p);
  --gLive;
}

// calloc() leaves started false. The record is registered with no reference held, so the caller
// has to retain it.
VuoInstanceData makeInstance() {
  auto *instance = static_cast<Instance *>(std::calloc(1, sizeof(Instance)));
  VuoRegister(instance, dispose);
  ++gLive;
  return instance;
}

// Joins the name and arguments with spaces: a name "f" with 4 and true gives "f 4 1", as bools
// print as digits. The line is built before the lock is taken, so concurrent calls are logged in
// the order they get the mutex.
template <typename... Args>
void record(const char *function, const Args &...args) {
  std::ostringstream line;
  line << function;
  ((line << ' ' << args), ...);
  if (!vuoGetCompositionStateFromThreadLocalStorage()) line << " !tls";
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.push_back(line.str());
}

// Streaming a null char pointer is undefined, so an absent text needs a printable form.
const char *text(VuoText t) { return t ? t : "(null)"; }

// Item is deduced from append, since the nested braces at the call sites carry no type. An item
// whose event flag is false gets a "!" prefix: {3, true}, {0.01, false} is logged as "3;!0.01;".
// The previous value of *list is overwritten without a release, so dropping it is up to the
// caller.
template <typename List, typename Item>
void makeList(const char *function, List (*create)(), void (*append)(List, Item), List *list,
              std::initializer_list<std::pair<Item, bool>> items) {
  std::ostringstream args;
  List made = create();
  for (const auto &[item, event] : items) {
    append(made, item);
    args << (event ? "" : "!") << item << ';';
  }
  record(function, args.str());
  *list = made;
}

}  // namespace

// Leaves gLive alone, so records made before a reset still count.
void reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.clear();
}
// Returns a copy made under the lock, so a test can walk it while other threads go on logging.
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCalls;
}
int liveInstances() { return gLive; }

}  // namespace fake

using fake::makeInstance;
using fake::record;
using fake::text;

extern "C" {

// ---- list makers ----------------------------------------------------------------

void vuo_list_make_2_VuoReal__nodeEvent(VuoReal a, bool ae, VuoReal b, bool be,
                                        VuoList_VuoReal *list, bool *) {
  // __func__ has to be passed from here; inside makeList() it would name the helper.
  fake::makeList(__func__, VuoListCreate_VuoReal, VuoListAppendValue_VuoReal, list,
                 {{a, ae}, {b, be}});
}
void vuo_list_make_3_VuoReal__nodeEvent(VuoReal a, bool ae, VuoReal b, bool be, VuoReal c,
                                        bool ce, VuoList_VuoReal *list, bool *) {
  fake::makeList(__func__, VuoListCreate_VuoReal, VuoListAppendValue_VuoReal, list,
                 {{a, ae}, {b, be}, {c, ce}});
}
void vuo_list_make_10_VuoReal__nodeEvent(VuoReal i1, bool e1, VuoReal i2, bool e2, VuoReal i3,
                                         bool e3, VuoReal i4, bool e4, VuoReal i5, bool e5,
                                         VuoReal i6, bool e6, VuoReal i7, bool e7, VuoReal i8,
                                         bool e8, VuoReal i9, bool e9, VuoReal i10, bool e10,
                                         VuoList_VuoReal *list, bool *) {
  fake::makeList(__func__, VuoListCreate_VuoReal, VuoListAppendValue_VuoReal, list,
                 {{i1, e1}, {i2, e2}, {i3, e3}, {i4, e4}, {i5, e5}, {i6, e6}, {i7, e7},
                  {i8, e8}, {i9, e9}, {i10, e10}});
}
void vuo_list_make_12_VuoOscMessage__nodeEvent(
    VuoOscMessage i1, bool e1, VuoOscMessage i2, bool e2, VuoOscMessage i3, bool e3,
    VuoOscMessage i4, bool e4, VuoOscMessage i5, bool e5, VuoOscMessage i6, bool e6,
    VuoOscMessage i7, bool e7, VuoOscMessage i8, bool e8, VuoOscMessage i9, bool e9,
    VuoOscMessage i10, bool e10, VuoOscMessage i11, bool e11, VuoOscMessage i12, bool e12,
    VuoList_VuoOscMessage *list, bool *) {
  fake::makeList(__func__, VuoListCreate_VuoOscMessage, VuoListAppendValue_VuoOscMessage,
                 list,
                 {{i1, e1}, {i2, e2}, {i3, e3}, {i4, e4}, {i5, e5}, {i6, e6}, {i7, e7},
                  {i8, e8}, {i9, e9}, {i10, e10}, {i11, e11}, {i12, e12}});
}

// ---- stateful classes without init arguments --------------------------------------

#define FAKE_INIT(cls)                         \
  VuoInstanceData cls##__nodeInstanceInit(void) { \
    record(__func__);                          \
    return makeInstance();                     \
  }
// __func__ expands inside the generated function, so FAKE_FINI(vuo_image_crop) logs
// "vuo_image_crop__nodeInstanceFini". Nothing is freed here.
#define FAKE_FINI(cls) \
  void cls##__nodeInstanceFini(VuoInstanceData *) { record(__func__); }

FAKE_INIT(vuo_event_allowChanges2_VuoReal)
FAKE_FINI(vuo_event_allowChanges2_VuoReal)
FAKE_INIT(vuo_image_blend)
FAKE_FINI(vuo_image_blend)
FAKE_INIT(vuo_image_blur)
FAKE_INIT(vuo_image_crop)
FAKE_FINI(vuo_image_crop)
FAKE_INIT(vuo_image_resize)
FAKE_FINI(vuo_image_resize)
FAKE_INIT(vuo_event_fireOnStart)
FAKE_FINI(vuo_event_fireOnStart)
FAKE_INIT(vuo_osc_get_output)
FAKE_FINI(vuo_osc_get_output)
FAKE_INIT(vuo_syphon_receive)
FAKE_FINI(vuo_syphon_receive)
FAKE_INIT(vuo_logic_switch)
FAKE_FINI(vuo_logic_switch)
FAKE_FINI(vuo_list_enqueue_VuoReal)
FAKE_FINI(vuo_list_enqueue_VuoVideoFrame)
FAKE_FINI(vuo_osc_receive2)
FAKE_FINI(vuo_osc_send)

// ---- with init arguments ------------------------------------------------------------

VuoInstanceData vuo_list_enqueue_VuoReal__nodeInstanceInit(VuoInteger maxItemCount) {
  // The count is only logged; no queue is sized from it.
  record(__func__, maxItemCount);
  return makeInstance();
}
VuoInstanceData vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit(VuoInteger maxItemCount) {
  record(__func__, maxItemCount);
  return makeInstance();
}
VuoInstanceData vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice device) {
  record(__func__, text(device.name), device.port);
  return makeInstance();
}
VuoInstanceData vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice device) {
  record(__func__, text(device.name), device.port);
  return makeInstance();
}

// ---- triggers --------------------------------------------------------------------

void vuo_event_fireOnStart__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                     VuoEventTrigger started) {
  // Logged before the started check, so a repeated call still shows in the log although it fires
  // nothing.
  record(__func__);
  auto *state = static_cast<fake::Instance *>(*instance);
  if (state->started) return;
  // Set before the trigger runs, so a nested start made from within the trigger returns early.
  state->started = true;
  if (started) started();
}
void vuo_syphon_receive__nodeInstanceTriggerStart(VuoInstanceData *,
                                                  VuoSyphonServerDescription description,
                                                  VuoImageTrigger trigger) {
  // The trigger is logged as 1 or 0, since its address would differ between builds. It is never
  // called, so no image comes from this class.
  record(__func__, text(description.serverName), trigger != nullptr);
}
void vuo_syphon_receive__nodeInstanceTriggerUpdate(VuoInstanceData *instance,
                                                   VuoSyphonServerDescription description,
                                                   VuoImageTrigger trigger) {
  // Logged first, then *instance is overwritten without releasing the old record. The caller must
  // release the old one and retain the new one, or liveInstances() stays too high.
  record(__func__, text(description.serverName), trigger != nullptr);
  *instance = makeInstance();
}
void vuo_syphon_receive__nodeInstanceTriggerStop(VuoInstanceData *) { record(__func__); }
void vuo_osc_receive2__nodeInstanceTriggerStart(VuoInstanceData *,
                                                VuoOscMessageTrigger trigger) {
  record(__func__, trigger != nullptr);
}
void vuo_osc_receive2__nodeInstanceTriggerUpdate(VuoInstanceData *instance,
                                                 VuoOscInputDevice device,
                                                 VuoOscMessageTrigger trigger) {
  // Follows the same replacement rule as the Syphon update. A null name with port 5000 and a
  // trigger ends the line with "(null) 5000 1".
  record(__func__, text(device.name), device.port, trigger != nullptr);
  *instance = makeInstance();
}
void vuo_osc_receive2__nodeInstanceTriggerStop(VuoInstanceData *) { record(__func__); }

}  // extern "C"
