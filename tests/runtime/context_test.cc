// The runtime's side of a small fake composition: registration, the building and
// tearing down of its context, access by port identifier, lifecycle questions,
// thread-local states and telemetry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/vuo_runtime_control.h"

namespace {

// Three nodes: a trigger node ("Fire": refresh, a real with constant "5", a data
// trigger), a plain node ("Text": refresh, a text with a constant, a real without)
// and a stateful node ("Keep": refresh only).
struct FakePort {
  // The identifier is the node's identifier, a colon and the port's name; the lookups by port take
  // this whole string.
  const char *identifier, *name;
  unsigned long typeIndex;
  // Handed to setPortValue as text. An empty string does not skip the call: a data port without a
  // constant is still set, with "".
  const char *initialValue;
  size_t storage;  // bytes; 0 for an event-only port
  bool trigger;
};
struct FakeNode {
  const char *identifier;
  // Passed on to vuoCreateNodeContext; true for "Keep" alone.
  bool hasInstanceData;
  std::vector<FakePort> ports;
};
// The position in this list is the node index that createContext receives and the tests use: Fire
// 0, Text 1, Keep 2. Port positions count the same way, so Text:text is port 1 of node 1.
const std::vector<FakeNode> kNodes = {
    {"Fire", false,
     {{"Fire:refresh", "refresh", 20, "", 0, false},
      {"Fire:seconds", "seconds", 1, "5", 8, false},
      {"Fire:fired", "fired", 2, "", 8, true}}},
    {"Text", false,
     {{"Text:refresh", "refresh", 20, "", 0, false},
      {"Text:text", "text", 11, "\"hi\"", 8, false},
      {"Text:real", "real", 1, "", 8, false}}},
    {"Keep", true, {{"Keep:refresh", "refresh", 20, "", 0, false}}},
};

struct Calls {
  std::vector<std::string> log;  // in call order
  // The storage address and type index of each release, in call order.
  std::vector<std::pair<void *, unsigned long>> released;
};
// The callbacks below are plain functions with no argument for the test, so they reach its records
// through this pointer. SetUp aims it at the running fixture's own records.
Calls *calls;

// The node callback that builds one context from the table. The array of ports is malloc'd and
// handed to the context; it is not freed here, because tearing down the context does that.
NodeContext *createContext(unsigned long nodeIndex) {
  calls->log.push_back("create " + std::to_string(nodeIndex));
  const FakeNode &node = kNodes[nodeIndex];
  NodeContext *context = vuoCreateNodeContext(node.hasInstanceData, false, 0);
  auto **ports = static_cast<PortContext **>(malloc(node.ports.size() * sizeof(PortContext *)));
  for (size_t i = 0; i < node.ports.size(); ++i) {
    const FakePort &p = node.ports[i];
    // For Fire:fired this gives "org.vuo.composition.Fire:fired", the queue label that a later
    // test reads back. Other ports pass an empty label.
    std::string label = p.trigger ? std::string("org.vuo.composition.") + p.identifier : "";
    // An event-only port has a null data pointer, which is what the lookups by identifier later
    // report for it. The storage of a data port stays unset until setPortValue fills it.
    ports[i] = vuoCreatePortContext(p.storage ? malloc(p.storage) : nullptr, p.trigger, label.c_str());
  }
  vuoSetNodeContextPortContexts(context, ports, node.ports.size());
  return context;
}

// Logs the call with its five flags as digits in parameter order, so "00001" means that
// setNewValue alone was set.
void setPortValue(void *state, const char *port, const char *value, int lockNode,
                  int updateDependents, int reportTelemetry, int releaseOldValue, int setNewValue) {
  calls->log.push_back(std::string("set ") + port + " " + value + " " + std::to_string(lockNode) +
                       std::to_string(updateDependents) + std::to_string(reportTelemetry) +
                       std::to_string(releaseOldValue) + std::to_string(setNewValue));
  // Eight bytes is the storage of every data port in the table. A call for an event-only port
  // would write through a null pointer, so the runtime must skip those.
  memset(vuoGetDataForPort(state, port), 0x5a, 8);
}

// Records the address without freeing it or reading through it; the storage itself belongs to the
// port context.
void releasePortData(void *data, unsigned long typeIndex) {
  calls->released.emplace_back(data, typeIndex);
}

class ContextTest : public ::testing::Test {
 protected:
  // Registers the composition without building it: no callback runs until a test calls the init
  // function. The order of registration sets the node indexes, and each node is followed by its
  // own ports.
  void SetUp() override {
    calls = &recorded;
    runtime = vuoRuntimeStateMake();
    state = vuoCreateCompositionState(runtime, "Top");
    for (const FakeNode &node : kNodes) {
      vuoAddNodeMetadata(state, node.identifier, createContext, setPortValue, nullptr, nullptr,
                         releasePortData);
      for (const FakePort &p : node.ports)
        vuoAddPortMetadata(state, p.identifier, p.name, p.typeIndex, p.initialValue);
    }
  }
  // The context is not torn down here, so a test that calls init must also call fini before it
  // ends.
  void TearDown() override {
    free(state);  // a composition state is one malloc'd block
    vuoRuntimeStateFree(runtime);
  }

  // GoogleTest makes a new fixture for each test, so the records start empty.
  Calls recorded;
  VuoRuntimeState *runtime = nullptr;
  void *state = nullptr;
};

// All contexts must exist before the first value is stored, since storing one looks up a port's
// data. The three refresh ports are missing from the log because they hold no data.
TEST_F(ContextTest, InitCreatesEveryContextThenStoresEveryInitialValue) {
  vuoInitContextForTopLevelComposition(state, true, 0);
  // The two spaces after Fire:fired and Text:real enclose their empty initial value.
  const std::vector<std::string> expected = {
      "create 0", "create 1", "create 2",
      "set Fire:seconds 5 00001", "set Fire:fired  00001",
      "set Text:text \"hi\" 00001", "set Text:real  00001"};
  EXPECT_EQ(recorded.log, expected);
  vuoFiniContextForTopLevelComposition(state);
}

TEST_F(ContextTest, LookupsByIdentifierAndIndex) {
  vuoInitContextForTopLevelComposition(state, true, 0);
  NodeContext *text = vuoGetNodeContext(state, 1);
  ASSERT_NE(text, nullptr);
  // With three nodes, index 3 is the first one past the end and must give null.
  EXPECT_EQ(vuoGetNodeContext(state, 3), nullptr);

  PortContext *textPort = vuoGetNodeContextPortContext(text, 1);
  EXPECT_EQ(vuoGetDataForPort(state, "Text:text"), vuoGetPortContextData(textPort));
  EXPECT_NE(vuoGetDataForPort(state, "Text:text"), nullptr);
  EXPECT_EQ(vuoGetNodeContextPortContext(text, 3), nullptr);

  struct Row {
    const char *port;
    unsigned long typeIndex, nodeIndex;
    bool hasData;
  };
  // The last row fixes the answers for an unknown port: type index 20 as for an event-only port,
  // ULONG_MAX as the node, and null for both data and semaphore.
  const Row rows[] = {{"Fire:refresh", 20, 0, false}, {"Fire:fired", 2, 0, true},
                      {"Text:real", 1, 1, true},      {"Keep:refresh", 20, 2, false},
                      {"Nope:port", 20, ULONG_MAX, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.port);
    EXPECT_EQ(vuoGetTypeIndexForPort(state, r.port), r.typeIndex);
    EXPECT_EQ(vuoGetNodeIndexForPort(state, r.port), r.nodeIndex);
    EXPECT_EQ(vuoGetDataForPort(state, r.port) != nullptr, r.hasData);
    dispatch_semaphore_t s = vuoGetNodeSemaphoreForPort(state, r.port);
    if (r.nodeIndex == ULONG_MAX) {
      EXPECT_EQ(s, nullptr);
    } else {
      // Every port of a node answers with the one semaphore of that node, event-only ports
      // included.
      EXPECT_EQ(s, vuoGetNodeContextSemaphore(vuoGetNodeContext(state, r.nodeIndex)));
    }
  }
  vuoFiniContextForTopLevelComposition(state);
}

TEST_F(ContextTest, FreshContextsAndTriggerPorts) {
  vuoInitContextForTopLevelComposition(state, true, 0);
  NodeContext *fire = vuoGetNodeContext(state, 0);
  // The node semaphore has a count of one, the claiming event id starts at 0.
  dispatch_semaphore_t claim = vuoGetNodeContextSemaphore(fire);
  // A wait returns 0 when it takes the count. The first wait takes the only one, so the second,
  // which may not block, must report a timeout.
  EXPECT_EQ(dispatch_semaphore_wait(claim, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(claim, DISPATCH_TIME_NOW), 0);
  // Gives the count back before fini: libdispatch aborts when a semaphore is destroyed with a
  // lower count than it was created with.
  dispatch_semaphore_signal(claim);
  EXPECT_EQ(vuoGetNodeContextClaimingEventId(fire), 0u);
  vuoSetNodeContextClaimingEventId(fire, 7);
  EXPECT_EQ(vuoGetNodeContextClaimingEventId(fire), 7u);

  // Events start clear; a reset clears every port of the node.
  PortContext *seconds = vuoGetNodeContextPortContext(fire, 1);
  PortContext *fired = vuoGetNodeContextPortContext(fire, 2);
  EXPECT_FALSE(vuoGetPortContextEvent(seconds));
  vuoSetPortContextEvent(seconds, true);
  vuoSetPortContextEvent(fired, true);
  EXPECT_TRUE(vuoGetPortContextEvent(seconds));
  vuoResetNodeContextEvents(fire);
  EXPECT_FALSE(vuoGetPortContextEvent(seconds));
  EXPECT_FALSE(vuoGetPortContextEvent(fired));

  // Only the trigger port has a queue named after its label and a free semaphore.
  EXPECT_EQ(vuoGetPortContextTriggerQueue(seconds), nullptr);
  ASSERT_NE(vuoGetPortContextTriggerQueue(fired), nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(vuoGetPortContextTriggerQueue(fired)),
               "org.vuo.composition.Fire:fired");
  EXPECT_EQ(dispatch_semaphore_wait(vuoGetPortContextTriggerSemaphore(fired), DISPATCH_TIME_NOW), 0);
  dispatch_semaphore_signal(vuoGetPortContextTriggerSemaphore(fired));
  EXPECT_EQ(vuoGetPortContextTriggerFunction(fired), nullptr);
  // Any function address serves here. It is stored and compared but must not be called, as
  // createContext has another signature.
  auto trigger = reinterpret_cast<VuoTriggerFunction>(&createContext);
  vuoSetPortContextTriggerFunction(fired, trigger);
  EXPECT_EQ(vuoGetPortContextTriggerFunction(fired), trigger);

  // The instance-data cell is the composition's malloc'd block; fini frees it.
  NodeContext *keep = vuoGetNodeContext(state, 2);
  // A node with instance data still starts without a cell; the composition supplies it.
  EXPECT_EQ(vuoGetNodeContextInstanceData(keep), nullptr);
  void *cell = malloc(sizeof(void *));
  vuoSetNodeContextInstanceData(keep, cell);
  EXPECT_EQ(vuoGetNodeContextInstanceData(keep), cell);
  // A node initialised again gets a new cell, which replaces (and frees) the old;
  // setting the cell it holds keeps it.
  void *again = malloc(sizeof(void *));
  vuoSetNodeContextInstanceData(keep, again);
  vuoSetNodeContextInstanceData(keep, again);
  EXPECT_EQ(vuoGetNodeContextInstanceData(keep), again);
  vuoFiniContextForTopLevelComposition(state);
}

// Fini releases each data port's value through the callback, with the port's own
// storage and type index, and frees what was made (the sanitizer build checks the
// freeing). The runtime state is then empty and can take a new set-up.
TEST_F(ContextTest, FiniReleasesEveryDataPortAndEmptiesTheState) {
  vuoInitContextForTopLevelComposition(state, true, 0);
  // The addresses are taken before fini, because the lookups return null afterwards. The order is
  // that of the nodes and, within each, of the ports.
  const std::vector<std::pair<void *, unsigned long>> expected = {
      {vuoGetDataForPort(state, "Fire:seconds"), 1},
      {vuoGetDataForPort(state, "Fire:fired"), 2},
      {vuoGetDataForPort(state, "Text:text"), 11},
      {vuoGetDataForPort(state, "Text:real"), 1}};
  vuoFiniContextForTopLevelComposition(state);
  EXPECT_EQ(recorded.released, expected);
  EXPECT_EQ(vuoGetNodeContext(state, 0), nullptr);
  EXPECT_EQ(vuoGetDataForPort(state, "Fire:seconds"), nullptr);

  // Cleared so that the counts below cover the second set-up alone.
  recorded.log.clear();
  vuoAddNodeMetadata(state, "Fire", createContext, setPortValue, nullptr, nullptr, releasePortData);
  for (const FakePort &p : kNodes[0].ports)
    vuoAddPortMetadata(state, p.identifier, p.name, p.typeIndex, p.initialValue);
  vuoInitContextForTopLevelComposition(state, true, 0);
  EXPECT_EQ(recorded.log.front(), "create 0");
  // One create and two sets, for Fire:seconds and Fire:fired. Nodes left over from the first
  // set-up would add entries.
  EXPECT_EQ(recorded.log.size(), 3u);
  vuoFiniContextForTopLevelComposition(state);
}

// Each question also changes what is remembered about the node: a true answer to "added" marks it
// initialised, and a true answer to "removed" clears that mark. Asking the same question twice
// therefore gives true and then false. No context has to be built for this.
TEST_F(ContextTest, NodesAreInitialisedOnceAndFinalisedOnce) {
  // A non-null start value, so that the null check below proves that the call wrote to it. It is
  // not a real JSON object.
  struct json_object *nodeState = reinterpret_cast<struct json_object *>(&recorded);
  EXPECT_FALSE(vuoIsNodeBeingRemovedOrReplaced(state, "Keep", &nodeState)) << "never initialised";
  EXPECT_EQ(nodeState, nullptr);
  EXPECT_TRUE(vuoIsNodeBeingAddedOrReplaced(state, "Keep", &nodeState));
  EXPECT_FALSE(vuoIsNodeBeingAddedOrReplaced(state, "Keep", &nodeState));
  EXPECT_TRUE(vuoIsNodeBeingRemovedOrReplaced(state, "Keep", &nodeState));
  EXPECT_FALSE(vuoIsNodeBeingRemovedOrReplaced(state, "Keep", &nodeState));
  // The pointer for the node's state is optional.
  EXPECT_TRUE(vuoIsNodeBeingAddedOrReplaced(state, "Keep", nullptr)) << "a new set-up";
}

TEST_F(ContextTest, CompositionStateAndThreadLocalStorage) {
  EXPECT_EQ(vuoGetRuntimeState(state), runtime);
  EXPECT_STREQ(vuoGetCompositionIdentifier(state), "Top");
  EXPECT_NE(vuoGetCompositionContext(state), nullptr);

  void *other = vuoCreateCompositionState(runtime, "Other");
  // Creating a composition state does not enter it in the thread's storage; that takes the
  // explicit call below.
  EXPECT_EQ(vuoGetCompositionStateFromThreadLocalStorage(), nullptr);
  vuoAddCompositionStateToThreadLocalStorage(state);
  // The entries nest like a stack: the latest added is current, and removing it uncovers the one
  // before.
  vuoAddCompositionStateToThreadLocalStorage(other);
  EXPECT_EQ(vuoGetCompositionStateFromThreadLocalStorage(), other);
  vuoRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(vuoGetCompositionStateFromThreadLocalStorage(), state) << "the outer state is kept";
  vuoRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(vuoGetCompositionStateFromThreadLocalStorage(), nullptr);
  vuoRemoveCompositionStateFromThreadLocalStorage();  // unbalanced: logged
  vuoFreeCompositionState(other);

  EXPECT_FALSE(vuoIsPaused(state));
  // The pause is set on the runtime state and seen through the composition state that refers to
  // it.
  vuoRuntimeStatePause(runtime);
  EXPECT_TRUE(vuoIsPaused(state));
  vuoRuntimeStateResume(runtime);
  EXPECT_FALSE(vuoIsPaused(state));
}

TEST_F(ContextTest, TelemetryGoesToTheInstalledSinkOnly) {
  // No sink: nothing is wanted and reports do nothing.
  EXPECT_FALSE(vuoShouldSendPortDataTelemetry(state, "Text:text"));
  vuoSendNodeExecutionStarted(state, "Text");
  vuoSendOutputPortsUpdated(state, "Text:text", true, true, "hi");

  std::vector<std::string> seen;
  // The braces set every member to null, so those not assigned below stay without a function.
  VuoTelemetrySink sink{};
  sink.context = &seen;
  // These lambdas capture nothing, since the members are plain function pointers; the records
  // travel through `context` instead.
  sink.wantsPortData = [](void *, const char *port) { return strcmp(port, "Text:text") == 0; };
  sink.nodeExecutionStarted = [](void *c, const char *node) {
    static_cast<std::vector<std::string> *>(c)->push_back(std::string("started ") + node);
  };
  sink.inputPortUpdated = [](void *c, const char *port, bool event, bool data, const char *summary) {
    static_cast<std::vector<std::string> *>(c)->push_back(
        std::string("input ") + port + (event ? " event" : "") + (data ? " data " : " ") +
        (summary ? summary : "(none)"));
  };
  sink.eventDropped = [](void *c, const char *port) {
    static_cast<std::vector<std::string> *>(c)->push_back(std::string("dropped ") + port);
  };
  vuoRuntimeStateSetTelemetrySink(runtime, &sink);
  EXPECT_TRUE(vuoShouldSendPortDataTelemetry(state, "Text:text"));
  EXPECT_FALSE(vuoShouldSendPortDataTelemetry(state, "Text:real"));
  vuoSendNodeExecutionStarted(state, "Text");
  vuoSendNodeExecutionFinished(state, "Text");  // no member for it: ignored
  // With no event but new data, the sink builds "input Text:text data hi", without the word
  // "event".
  vuoSendInputPortsUpdated(state, "Text:text", false, true, "hi");
  vuoSendEventDropped(state, "Fire:fired");
  // Null removes the sink, so the report that follows must leave no trace: "dropped Fire:fired" is
  // expected once.
  vuoRuntimeStateSetTelemetrySink(runtime, nullptr);
  vuoSendEventDropped(state, "Fire:fired");
  const std::vector<std::string> expected = {"started Text", "input Text:text data hi",
                                             "dropped Fire:fired"};
  EXPECT_EQ(seen, expected);
}

// A composition state made with neither runtime state nor identifier must still answer every call
// here: an empty identifier, no node, event id 0 and type index 20, the same value as for an
// unknown port. Init and fini must return without a runtime state to work on.
TEST(CompositionState, WithoutRuntimeStateEverythingIsIgnored) {
  void *state = vuoCreateCompositionState(nullptr, nullptr);
  EXPECT_STREQ(vuoGetCompositionIdentifier(state), "");
  EXPECT_EQ(vuoGetNodeContext(state, 0), nullptr);
  EXPECT_EQ(vuoGetNextEventId(state), 0u);
  EXPECT_EQ(vuoGetTypeIndexForPort(state, "A:b"), 20u);
  vuoInitContextForTopLevelComposition(state, true, 0);
  vuoFiniContextForTopLevelComposition(state);
  free(state);
}

}  // namespace
