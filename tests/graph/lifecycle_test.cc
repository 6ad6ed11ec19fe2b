// The stateful nodes' lifecycle and trigger start and stop, against recording
// stand-ins of the node classes.

#include <algorithm>
#include <string>

#include "platform/nodes/vuo_node_classes.h"
#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"
#include "tests/graph/recording_runtime.h"

namespace graphtest {
namespace {

// The recording expected of one init pass, compared whole, so both the order and the 27 entries
// count. The order is not that of the node indices: nodes 0 and 1, the OSC and the Syphon
// receiver, come near the end, Syphon first. What follows a call's name is the arguments it was
// given, such as the item count 2 or, for an OSC device that is not set, the name (null) and port
// 0.
const std::vector<std::string> kInitCalls = {
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",  // AllowChanges10
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",
    "vuo_event_allowChanges2_VuoReal__nodeInstanceInit",  // AllowChanges9
    "vuo_image_blend__nodeInstanceInit",
    "vuo_image_blur__nodeInstanceInit",
    "vuo_image_crop__nodeInstanceInit",
    "vuo_list_enqueue_VuoReal__nodeInstanceInit 2",
    "vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit 4",
    "vuo_event_fireOnStart__nodeInstanceInit",
    "vuo_event_fireOnStart__nodeInstanceInit",
    "vuo_osc_get_output__nodeInstanceInit",
    "vuo_syphon_receive__nodeInstanceInit",
    "vuo_osc_receive2__nodeInstanceInit (null) 0",
    "vuo_image_resize__nodeInstanceInit",
    "vuo_image_resize__nodeInstanceInit",
    "vuo_image_resize__nodeInstanceInit",
    "vuo_osc_send__nodeInstanceInit (null) 0",
    "vuo_logic_switch__nodeInstanceInit",
};

// Derives the fini calls from kInitCalls, so the two orders cannot drift apart. Cutting at the
// first double underscore drops the call's name and its arguments:
// "vuo_list_enqueue_VuoReal__nodeInstanceInit 2" becomes "vuo_list_enqueue_VuoReal", then
// "vuo_list_enqueue_VuoReal__nodeInstanceFini". Leaving out vuo_image_blur makes 26 entries out of
// 27.
std::vector<std::string> finiCallsInOrder() {
  std::vector<std::string> out;
  for (const std::string &init : kInitCalls) {
    const std::string cls = init.substr(0, init.find("__"));
    if (cls != "vuo_image_blur") out.push_back(cls + "__nodeInstanceFini");
  }
  return out;
}

// Runs init, start, stop and fini the way the entry points run them, and checks the
// instance counts on the way.
class Lifecycle : public ::testing::Test {
 protected:
  // The composition is a member and so already built when this runs: the reset discards whatever
  // its construction recorded, and the baseline is taken before any init.
  void SetUp() override {
    fake::reset();
    livesBefore = fake::liveInstances();
  }
  void init() { EXPECT_EQ(Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(c.state), nullptr); }
  void fini() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(c.state, nullptr); }
  void start() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(c.state, nullptr); }
  void stop() { Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(c.state, nullptr); }
  // The node context holds a pointer to a cell and the cell holds the instance data, hence the
  // extra dereference. The cell pointer is not checked, so the node must have had its init.
  VuoInstanceData instance(unsigned long node) {
    return *static_cast<VuoInstanceData *>(vuoGetNodeContextInstanceData(c.node(node)));
  }
  // Tries each node with one fresh event and the non-waiting form of the wait, so a node left held
  // fails the test instead of blocking it. The claims are given back in a second loop, which
  // leaves the graph as it was found. It takes an event id itself, so the tests call it outside
  // rec::start() and rec::stop().
  void expectAllNodesFree() {
    const unsigned long event = vuoGetNextEventId(c.state);
    for (unsigned long n = 0; n < kNodeCount; ++n) {
      EXPECT_EQ(c.claimingEventId(n), 0u) << n;
      EXPECT_TRUE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(c.state, n, event, false)) << n;
    }
    for (unsigned long n = 0; n < kNodeCount; ++n) releaseNode(c.state, n);
  }

  Composition c;
  // Instance checks are relative to this count, so instances alive before the test do not disturb
  // them.
  int livesBefore = 0;
};

TEST_F(Lifecycle, InitVisitsEveryStatefulNodeInOrderAndHoldsOneReference) {
  init();
  EXPECT_EQ(fake::calls(), kInitCalls);
  // One instance for each entry of kInitCalls: 12 AllowChanges nodes and 15 others.
  EXPECT_EQ(fake::liveInstances(), livesBefore + 27);
  for (unsigned long n = 0; n < kNodeCount; ++n) {
    if (!hasInstanceData(n)) continue;
    EXPECT_EQ(VuoHeap_getReferenceCount(instance(n)), 1) << kNodes[n].identifier;
  }

  // The runtime answers no for nodes already added: nothing happens.
  fake::reset();
  init();
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(fake::liveInstances(), livesBefore + 27);

  fini();
  EXPECT_EQ(fake::calls(), finiCallsInOrder());  // BlurImage's class has no fini
  // BlurImage's instance goes too, although no fini call is recorded for it: releasing the one
  // reference held by its cell is enough.
  EXPECT_EQ(fake::liveInstances(), livesBefore);

  // Finalised nodes are not finalised twice.
  fake::reset();
  fini();
  EXPECT_TRUE(fake::calls().empty());
}

// A node finalised and then initialised again in the same context gets a new cell;
// the one it had must not be lost (the sanitizer build finds a leaked cell).
TEST_F(Lifecycle, InitAgainAfterFiniStartsAfresh) {
  init();
  fini();
  fake::reset();
  init();
  EXPECT_EQ(fake::calls(), kInitCalls);
  for (unsigned long n = 0; n < kNodeCount; ++n) {
    if (!hasInstanceData(n)) continue;
    EXPECT_EQ(VuoHeap_getReferenceCount(instance(n)), 1) << kNodes[n].identifier;
  }
  fini();
  EXPECT_EQ(fake::liveInstances(), livesBefore);
}

TEST_F(Lifecycle, InitReadsArgumentsFromThePorts) {
  // The five trailing flags are lock, update dependents, report, release old and set new. The
  // values are stored without updating dependents, so the init calls are what must pick them up.
  // The devices also release the old value, since they hold a counted name.
  c.set("Enqueue:maxItemCount", "7", 0, 0, 0, 0, 1);
  c.set("ReceiveOSCMessages:device", R"({"name":"in","port":5000})", 0, 0, 0, 1, 1);
  c.set("SendOSCMessages:device", R"({"name":"out","port":1234})", 0, 0, 0, 1, 1);
  init();
  const std::vector<std::string> calls = fake::calls();
  for (const char *expected : {"vuo_list_enqueue_VuoReal__nodeInstanceInit 7",
                               "vuo_osc_receive2__nodeInstanceInit in 5000",
                               "vuo_osc_send__nodeInstanceInit out 1234"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
  // Passed by value, neither retained nor released.
  EXPECT_EQ(VuoHeap_getReferenceCount(c.value<VuoOscInputDevice>("ReceiveOSCMessages:device").name), 1);
  fini();
}

TEST_F(Lifecycle, StartFiresEachFireOnStartTriggerOnceWhileHoldingEveryNode) {
  init();
  fake::reset();
  rec::start();
  start();
  rec::stop();
  EXPECT_EQ(fake::calls(), (std::vector<std::string>{
                               "vuo_event_fireOnStart__nodeInstanceTriggerStart",
                               "vuo_event_fireOnStart__nodeInstanceTriggerStart",
                               "vuo_syphon_receive__nodeInstanceTriggerStart kesu-send 1",
                               "vuo_osc_receive2__nodeInstanceTriggerStart 1",
                           }));
  EXPECT_EQ(gFired.fireOnStart, 1);
  EXPECT_EQ(gFired.fireOnStart4, 1);
  EXPECT_EQ(gFired.firedWhileNodeFree, 0);  // they fired inside the whole-graph claim
  // All nodes are claimed under a single event id, not one id per node.
  EXPECT_EQ(rec::recording().eventIdsTaken, 1u);
  expectAllNodesFree();

  fake::reset();
  rec::start();
  stop();
  rec::stop();
  EXPECT_EQ(fake::calls(), (std::vector<std::string>{
                               "vuo_syphon_receive__nodeInstanceTriggerStop",
                               "vuo_osc_receive2__nodeInstanceTriggerStop",
                           }));
  EXPECT_EQ(rec::recording().eventIdsTaken, 2u);  // one for each whole-graph claim
  expectAllNodesFree();

  // A second start fires neither again while their instance data lives.
  start();
  EXPECT_EQ(gFired.fireOnStart, 1);
  EXPECT_EQ(gFired.fireOnStart4, 1);
  stop();
  fini();
  EXPECT_EQ(fake::liveInstances(), livesBefore);
}

TEST_F(Lifecycle, RetargetingReceiversKeepsOneReferenceToTheNewInstance) {
  init();
  fake::reset();
  // Kept as addresses to compare with. They must not be dereferenced after the updates, which
  // dispose of the old instances.
  VuoInstanceData oscBefore = instance(0), syphonBefore = instance(1);

  c.set("ReceiveOSCMessages:device", R"({"name":"KESU-IN","port":5000})");
  c.set("ReceiveOSCMessages:receivedMessage", "");  // re-targets with the device it holds
  c.set("ReceiveImageViaSyphon3:serverDescription", R"({"serverName":"other"})");
  EXPECT_EQ(fake::calls(), (std::vector<std::string>{
                               "vuo_osc_receive2__nodeInstanceTriggerUpdate KESU-IN 5000 1",
                               "vuo_osc_receive2__nodeInstanceTriggerUpdate KESU-IN 5000 1",
                               "vuo_syphon_receive__nodeInstanceTriggerUpdate other 1",
                           }));
  // The stand-ins put new instance data in the cell each time: the old is disposed of.
  EXPECT_NE(instance(0), oscBefore);
  EXPECT_NE(instance(1), syphonBefore);
  EXPECT_EQ(VuoHeap_getReferenceCount(instance(0)), 1);
  EXPECT_EQ(VuoHeap_getReferenceCount(instance(1)), 1);
  // Each update replaced one instance by another, so the total is still 27.
  EXPECT_EQ(fake::liveInstances(), livesBefore + 27);

  // Without updateDependents nothing is re-targeted.
  fake::reset();
  // Lock, report, release old and set new are on and only the second flag, update dependents, is
  // off: the device is stored but the receiver keeps its target.
  c.set("ReceiveOSCMessages:device", R"({"name":"x","port":1})", 1, 0, 1, 1, 1);
  EXPECT_TRUE(fake::calls().empty());
  fini();
  EXPECT_EQ(fake::liveInstances(), livesBefore);
}

TEST_F(Lifecycle, RetargetingWithoutInstanceDataIsDroppedAndTheValueKept) {
  // No instance data exists yet, so the default update of dependents has nothing to re-target and
  // must leave no call behind.
  c.set("ReceiveOSCMessages:device", R"({"name":"early","port":7000})");
  c.set("ReceiveImageViaSyphon3:serverDescription", R"({"serverName":"early"})");
  EXPECT_TRUE(fake::calls().empty());
  init();  // the receiver starts with the value that was set
  const std::vector<std::string> calls = fake::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "vuo_osc_receive2__nodeInstanceInit early 7000"),
            calls.end());
  fini();
  // After fini() the nodes are again without instance data, so setting a value must once more
  // re-target nothing.
  fake::reset();
  c.set("ReceiveOSCMessages:device", R"({"name":"late","port":7001})");
  c.set("ReceiveImageViaSyphon3:serverDescription", R"({"serverName":"late"})");
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(fake::liveInstances(), livesBefore);
}

// A plain test, not the fixture, because each cycle builds and destroys a composition of its own.
// fireOnStart must be 1 in every cycle, so no count may carry over. The assertions are fatal, to
// stop at the first cycle that goes wrong and name it.
TEST(LifecycleCycles, RepeatedSetUpToTearDownLeaksNothing) {
  const int livesBefore = fake::liveInstances();
  for (int cycle = 0; cycle < 50; ++cycle) {
    Composition c;
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceInit(c.state);
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStart(c.state, nullptr);
    c.set("MakeList35:1", "3");
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceTriggerStop(c.state, nullptr);
    Kesu_10r1_6_0_10YaE2ZC__nodeInstanceFini(c.state, nullptr);
    ASSERT_EQ(gFired.fireOnStart, 1) << cycle;
    ASSERT_EQ(fake::liveInstances(), livesBefore) << cycle;
  }
}

}  // namespace
}  // namespace graphtest
