// The exported entry points: thin shells that make a composition state, call into the
// composition and free the state.

#include "composition/graph/entry_points.h"

#include "composition/events/events.h"
#include "composition/graph/composition.h"

namespace {

// The platform drives the composition's life through these C functions: set-up, instance
// initialisation, trigger start, trigger stop, finalisation and clean-up. Set-up has to come
// first, because it registers the nodes and stores the trigger functions that the fire-on-start
// nodes and receivers are later started with. Each life-cycle call reaches the graph through a
// short-lived state built on vuoRuntimeState, so that variable must be set beforehand. The
// published-port functions at the end report an empty set.
void *makeState() { return vuoCreateCompositionState(vuoRuntimeState, "Top"); }

// Each runs once with a state of its own.
template <typename F>
void withState(F &&f) {
  // The state is freed directly, without the reference counting that a trigger's state needs,
  // because nothing called here keeps it after f returns. Whatever f returns is dropped.
  void *state = makeState();
  f(state);
  vuoFreeCompositionState(state);
}

// Node and port must match the Trigger arguments in triggers.cc, where the entry function looks up
// the same port for its queue; the image trigger, for example, is node 1, port 2 in both.
struct StoredTrigger {
  unsigned long node;
  unsigned long port;
  // The image and message functions take an argument, so they are cast to fit here and must be
  // cast back to their real type before being called.
  VuoTriggerFunction function;
};

// In the order they are stored.
const StoredTrigger kTriggerFunctions[] = {
    {1, 2, reinterpret_cast<VuoTriggerFunction>(
               Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage)},
    {0, 2, reinterpret_cast<VuoTriggerFunction>(
               Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage)},
    {2, 1, Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started},
    {3, 1, Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started},
    {128, 2, Top__Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff},
};

// Each published-port table is a single zero word of its own.
char *gInputNames[1], *gOutputNames[1], *gInputTypes[1], *gOutputTypes[1],
    *gInputDetails[1], *gOutputDetails[1];

}  // namespace

extern "C" {

const char *vuoTopLevelCompositionIdentifier = "Top";

// Adjacent literals join into one JSON text, so a comma lost at the end of a piece still compiles
// but breaks the JSON.
const char *Kesu_10r1_6_0_10YaE2ZC__moduleDetails =
    "{\"title\":\"Kesu 10r1 6.0.10\",\"description\":\"\",\"keywords\":[],\"version\":\"6.x\","
    "\"dependencies\":[\"vuo.color.get.rgb\",\"vuo.data.hold2.VuoInteger\","
    "\"vuo.data.share.VuoReal\",\"vuo.event.allowChanges2.VuoReal\",\"vuo.event.fireOnStart\","
    "\"vuo.event.spinOffEvent2\",\"vuo.image.blend\",\"vuo.image.blur\",\"vuo.image.crop\","
    "\"vuo.image.mipmap\",\"vuo.image.resize\",\"vuo.image.sample.color\","
    "\"vuo.list.enqueue.VuoReal\",\"vuo.list.enqueue.VuoVideoFrame\","
    "\"vuo.list.get.first.VuoReal\",\"vuo.list.get.first.VuoVideoFrame\","
    "\"vuo.list.make.10.VuoReal\",\"vuo.list.make.12.VuoOscMessage\","
    "\"vuo.list.make.2.VuoReal\",\"vuo.list.make.3.VuoReal\",\"vuo.logic.switch\","
    "\"vuo.math.add.VuoReal\",\"vuo.math.average\",\"vuo.math.divide.VuoReal\","
    "\"vuo.math.multiply.VuoReal\",\"vuo.osc.filter.address\",\"vuo.osc.get.output\","
    "\"vuo.osc.make.input\",\"vuo.osc.make.output\",\"vuo.osc.make.output.ip\","
    "\"vuo.osc.message.get.1.VuoBoolean\",\"vuo.osc.message.get.1.VuoReal\","
    "\"vuo.osc.message.make.1.VuoReal\",\"vuo.osc.receive2\",\"vuo.osc.send\","
    "\"vuo.select.in.boolean.VuoImage\",\"vuo.select.out.boolean.VuoImage\","
    "\"vuo.syphon.receive\",\"vuo.type.image.videoframe\",\"vuo.type.videoframe.image\"],"
    "\"node\":{}}";

void vuoSetup(void) {
  withState([](void *state) {
    Kesu_10r1_6_0_10YaE2ZC__compositionAddNodeMetadata(state);
    vuoInitContextForTopLevelComposition(state, true, 0);
    // Needs the port storage to exist. It claims no node, which is fine here because no trigger
    // has been started yet.
    Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(state);
    for (const StoredTrigger &t : kTriggerFunctions)
      vuoSetPortContextTriggerFunction(
          vuoGetNodeContextPortContext(vuoGetNodeContext(state, t.node), t.port), t.function);
  });
}

void vuoCleanup(void) { withState(vuoFiniContextForTopLevelComposition); }
void vuoInstanceInit(void) { withState(Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit); }
void vuoInstanceFini(void) {
  withState([](void *state) { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(state, nullptr); });
}
// The fire-on-start triggers fire while the whole graph is claimed; this cannot block, since their
// entry functions only schedule workers, which then wait for their nodes.
void vuoInstanceTriggerStart(void) {
  withState([](void *state) { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(state, nullptr); });
}
// Waits without limit for running events, so a call from an event that still holds a node would
// never return. Finalisation relies on this wait having ended.
void vuoInstanceTriggerStop(void) {
  withState([](void *state) { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(state, nullptr); });
}
void vuoSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
  withState([&](void *state) {
    // All five flags are on: lock the node, update dependents, report, release the old value,
    // store the new one. The caller must therefore not hold the port's node.
    Kesu_10r1_6_0_10YaE2ZC__compositionSetPortValue(state, portIdentifier, valueAsString, 1, 1,
                                                    1, 1, 1);
  });
}

unsigned int getPublishedInputPortCount(void) { return 0; }
unsigned int getPublishedOutputPortCount(void) { return 0; }
// The tables are static storage, so the caller must not free them; their one entry is null.
char **getPublishedInputPortNames(void) { return gInputNames; }
char **getPublishedOutputPortNames(void) { return gOutputNames; }
char **getPublishedInputPortTypes(void) { return gInputTypes; }
char **getPublishedOutputPortTypes(void) { return gOutputTypes; }
char **getPublishedInputPortDetails(void) { return gInputDetails; }
char **getPublishedOutputPortDetails(void) { return gOutputDetails; }
// Returns null whatever the name, so the caller has no text to free.
char *getPublishedInputPortValue(const char *, int) {
  withState([](void *) {});
  return nullptr;
}
char *getPublishedOutputPortValue(const char *, int) {
  withState([](void *) {});
  return nullptr;
}
void setPublishedInputPortValue(const char *portName, const char *valueAsString) {
  withState([&](void *state) {
    Kesu_10r1_6_0_10YaE2ZC__compositionSetPublishedInputPortValue(state, portName, valueAsString,
                                                                  true);
  });
}
void firePublishedInputPortEvent(const char *const *, unsigned int) {}

}  // extern "C"
