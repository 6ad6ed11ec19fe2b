// Registration, node contexts, initial values and the data-only transmissions at
// set-up, against the real runtime and types.

#include <climits>
#include <map>
#include <set>
#include <string>

#include "composition/graph/list_makers.h"
#include "composition/graph/port_types.h"
#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"
#include "tests/graph/recording_runtime.h"

namespace graphtest {
namespace {

// Scope guard for one recorded test. Declare it before the Composition: the set-up calls are then
// recorded, and since locals are destroyed in reverse order, recording stops after the Composition
// is gone.
struct Recorded {
  rec::Recording &r = rec::recording();
  Recorded() {
    rec::start();
    fake::reset();
  }
  ~Recorded() { rec::stop(); }
};

// Leaves out the composition's own context and contexts without ports, so that entry n of the
// result can be compared with node n of the table. This relies on contexts being created in table
// order. The entries are copies, so they stay as they are if more calls are recorded.
std::vector<rec::NodeContextCall> nodeContexts() {
  std::vector<rec::NodeContextCall> out;
  for (const auto &c : rec::recording().contexts)
    if (!c.isComposition && !c.ports.empty()) out.push_back(c);
  return out;
}

TEST(Registration, RecordsEveryNodeAndPortInTableOrder) {
  Recorded recorded;
  Composition c;
  const std::vector<std::string> &lines = recorded.r.registration;

  // One line per node plus one per port. This is an ASSERT because the loop below indexes the
  // lines without checking bounds.
  ASSERT_EQ(lines.size(), kNodeCount + kPortCount);
  // Each node record is followed by its ports, exactly as the table gives them.
  std::size_t line = 0;
  // The index runs on across nodes: the node's own line takes one step and each of its ports
  // another, so a missing or extra port shifts every comparison after it.
  for (std::size_t n = 0; n < kNodeCount; ++n) {
    // The recorder writes this suffix if all five callback pointers were the composition's own.
    EXPECT_EQ(lines[line++], std::string("node ") + kNodes[n].identifier + " callbacks");
    for (std::size_t i = 0; i < portCountOfNode(n); ++i, ++line) {
      const PortRecord &p = port(n, i);
      EXPECT_EQ(lines[line], std::string("port ") + p.identifier + "|" + p.name + "|" +
                                 std::to_string(p.typeIndex) + "|" + p.initialValue);
    }
  }

  // Literal first and last records, independent of the table.
  const std::vector<std::string> first(lines.begin(), lines.begin() + 8);
  // Two nodes with three ports each give these eight lines. A port without a constant still ends
  // in '|', followed by an empty value.
  EXPECT_EQ(first, (std::vector<std::string>{
                       "node ReceiveOSCMessages callbacks",
                       "port ReceiveOSCMessages:refresh|refresh|20|",
                       "port ReceiveOSCMessages:device|device|17|",
                       "port ReceiveOSCMessages:receivedMessage|receivedMessage|10|",
                       "node ReceiveImageViaSyphon3 callbacks",
                       "port ReceiveImageViaSyphon3:refresh|refresh|20|",
                       R"(port ReceiveImageViaSyphon3:serverDescription|serverDescription|16|{"serverName":"kesu-send"})",
                       "port ReceiveImageViaSyphon3:receivedImage|receivedImage|2|",
                   }));
  EXPECT_EQ(lines.back(), "port SendOSCMessages:sendMessages|sendMessages|14|");
  // The last node has three ports, so its own line is the fourth from the end.
  EXPECT_EQ(lines[lines.size() - 4], "node SendOSCMessages callbacks");
}

// The constants as the composition's configuration gives them, written out here
// rather than taken from the node table, so that a constant changed there is caught.
TEST(Registration, RegistersExactlyTheConstantInitialValues) {
  // One expected constant. The port index counts from 0 within the port's node, and the value is
  // the registered text itself, before any type has parsed it.
  struct Constant {
    const char *identifier;
    std::size_t portIndex;
    unsigned long typeIndex;
    const char *value;
  };
  // Values are JSON text and are compared character by character, so strings keep their quotes,
  // slashes stay escaped as \/, and 0.0 is not the same as 0. Point coordinates are 32-bit floats
  // written out with double precision: -0.1 appears as -0.10000000149011612.
  const Constant constants[] = {
      {"ReceiveImageViaSyphon3:serverDescription", 1, 16, R"({"serverName":"kesu-send"})"},
      {"SpecifyOSCInput:name", 1, 11, R"("KESU-IN")"},
      {"SpecifyOSCInput:port", 2, 8, R"(5000)"},
      {"SpecifyOSCOutput2:name", 1, 11, R"("KESU-OUT")"},
      {"SpecifyOSCOutput2:port", 2, 8, R"(1234)"},
      {"SpecifyOSCIPOutput2:name", 1, 11, R"("Vuo OSC Client")"},
      {"SpecifyOSCIPOutput2:ipAddress", 2, 11, R"("127.0.0.1")"},
      {"SpecifyOSCIPOutput2:port", 3, 8, R"(0)"},
      {"SelectOutput5:which", 1, 4, R"(false)"},
      {"FilterByAddress5:address", 2, 11, R"("\/kesu\/disable")"},
      {"SelectInput4:which", 1, 4, R"(false)"},
      {"BlurImage:shape", 3, 5, R"("linear")"},
      {"BlurImage:radius", 4, 1, R"(10)"},
      {"BlurImage:expandBounds", 5, 4, R"(false)"},
      {"BlurImage:quality", 6, 1, R"(0.69999999999999996)"},
      {"Enqueue2:maxItemCount", 1, 8, R"(4)"},
      {"BlendImages4:blendMode", 3, 3, R"("difference")"},
      {"BlendImages4:foregroundOpacity", 4, 1, R"(1)"},
      {"BlendImages4:replaceOpacity", 5, 4, R"(true)"},
      {"FilterByAddress:address", 2, 11, R"("\/kesu\/amp")"},
      {"MakeList35:2", 2, 1, R"(0.01)"},
      {"ResizeImage5:sizingMode", 2, 18, R"("stretch")"},
      {"ResizeImage5:width", 3, 8, R"(80)"},
      {"ResizeImage5:height", 4, 8, R"(8)"},
      {"MakeMessage2:address", 1, 11, R"("\/kesu\/x2")"},
      {"MakeMessage2:type1", 3, 15, R"("float32")"},
      {"MakeMessage3:address", 1, 11, R"("\/kesu\/x3")"},
      {"MakeMessage3:type1", 3, 15, R"("float32")"},
      {"MakeMessage4:address", 1, 11, R"("\/kesu\/x4")"},
      {"MakeMessage4:type1", 3, 15, R"("float32")"},
      {"MakeMessage6:address", 1, 11, R"("\/kesu\/x6")"},
      {"MakeMessage6:type1", 3, 15, R"("float32")"},
      {"MakeMessage7:address", 1, 11, R"("\/kesu\/x7")"},
      {"MakeMessage7:type1", 3, 15, R"("float32")"},
      {"MakeMessage8:address", 1, 11, R"("\/kesu\/x8")"},
      {"MakeMessage8:type1", 3, 15, R"("float32")"},
      {"MakeMessage20:address", 1, 11, R"("\/kesu\/x9")"},
      {"MakeMessage20:type1", 3, 15, R"("float32")"},
      {"MakeMessage21:address", 1, 11, R"("\/kesu\/x10")"},
      {"MakeMessage21:type1", 3, 15, R"("float32")"},
      {"MakeMessage12:address", 1, 11, R"("\/kesu\/x1")"},
      {"MakeMessage12:type1", 3, 15, R"("float32")"},
      {"SampleColorFromImage6:center", 2, 7, R"({"x":-0.10000000149011612,"y":0})"},
      {"SampleColorFromImage6:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage6:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues5:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"MakeMessage5:address", 1, 11, R"("\/kesu\/x5")"},
      {"MakeMessage5:type1", 3, 15, R"("float32")"},
      {"ResizeImage2:sizingMode", 2, 18, R"("stretch")"},
      {"ResizeImage2:width", 3, 8, R"(80)"},
      {"ResizeImage2:height", 4, 8, R"(80)"},
      {"CropImage16:center", 2, 7, R"({"x":0,"y":0.89999997615814209})"},
      {"CropImage16:width", 3, 1, R"(2)"},
      {"CropImage16:height", 4, 1, R"(0.20000000000000001)"},
      {"ResizeImage18:sizingMode", 2, 18, R"("stretch")"},
      {"ResizeImage18:width", 3, 8, R"(40)"},
      {"ResizeImage18:height", 4, 8, R"(40)"},
      {"SampleColorFromImage18:center", 2, 7, R"({"x":0,"y":0})"},
      {"SampleColorFromImage18:width", 3, 1, R"(2)"},
      {"SampleColorFromImage18:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues17:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"MakeMessage19:address", 1, 11, R"("\/kesu\/y5")"},
      {"MakeMessage19:type1", 3, 15, R"("float32")"},
      {"SampleColorFromImage19:center", 2, 7, R"({"x":0.69999998807907104,"y":0})"},
      {"SampleColorFromImage19:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage19:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues18:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage2:center", 2, 7, R"({"x":-0.89999997615814209,"y":0})"},
      {"SampleColorFromImage2:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage2:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage20:center", 2, 7, R"({"x":0.89999997615814209,"y":0})"},
      {"SampleColorFromImage20:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage20:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues19:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage3:center", 2, 7, R"({"x":-0.69999998807907104,"y":0})"},
      {"SampleColorFromImage3:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage3:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues2:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage4:center", 2, 7, R"({"x":-0.5,"y":0})"},
      {"SampleColorFromImage4:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage4:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues3:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage5:center", 2, 7, R"({"x":-0.30000001192092896,"y":0})"},
      {"SampleColorFromImage5:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage5:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues4:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage7:center", 2, 7, R"({"x":0.10000000149011612,"y":0})"},
      {"SampleColorFromImage7:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage7:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues6:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage8:center", 2, 7, R"({"x":0.30000001192092896,"y":0})"},
      {"SampleColorFromImage8:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage8:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues7:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"SampleColorFromImage9:center", 2, 7, R"({"x":0.5,"y":0})"},
      {"SampleColorFromImage9:width", 3, 1, R"(0.25)"},
      {"SampleColorFromImage9:sampleType", 4, 19, R"("average")"},
      {"GetRGBColorValues8:color", 1, 13, R"({"r":1,"g":1,"b":1,"a":1})"},
      {"Divide:a", 1, 1, R"(0.0)"},
      {"Divide:b", 2, 1, R"(5)"},
      {"Enqueue:maxItemCount", 1, 8, R"(2)"},
      {"MakeMessage18:address", 1, 11, R"("\/kesu\/average")"},
      {"MakeMessage18:type1", 3, 15, R"("float32")"},
  };

  Recorded recorded;
  Composition c;
  // identifier -> (port index, type index, initial value), as registered.
  struct Registered {
    std::size_t portIndex;
    std::string typeIndex, value;
  };
  // Keyed by identifier, so the checks below don't depend on the order of the constants above.
  std::map<std::string, Registered> registered;
  // A port's line doesn't carry its index. It is worked out by counting port lines since the last
  // node line, which sets the count back to 0.
  std::size_t portIndex = 0;
  for (const std::string &line : recorded.r.registration) {
    if (line.starts_with("node ")) {
      portIndex = 0;
      continue;
    }
    // Positions of the three separators. In "port SendOSCMessages:sendMessages|sendMessages|14|"
    // they are 33, 46 and 49: the identifier is the 28 characters from 5, the type is the two from
    // 47, and the value starts at 50, the end of the line, so it is empty.
    const std::size_t a = line.find('|'), b = line.find('|', a + 1), t = line.find('|', b + 1);
    registered[line.substr(5, a - 5)] = {portIndex++, line.substr(b + 1, t - b - 1),
                                         line.substr(t + 1)};
  }
  // Two ports with the same identifier would share one map entry, so this also shows that the
  // identifiers are unique.
  ASSERT_EQ(registered.size(), kPortCount);

  std::set<std::string> expected;
  for (const Constant &k : constants) {
    expected.insert(k.identifier);
    const auto it = registered.find(k.identifier);
    // ASSERT, because the iterator is dereferenced in the checks that follow.
    ASSERT_NE(it, registered.end()) << k.identifier;
    EXPECT_EQ(it->second.portIndex, k.portIndex) << k.identifier;
    EXPECT_EQ(it->second.typeIndex, std::to_string(k.typeIndex)) << k.identifier;
    EXPECT_EQ(it->second.value, k.value) << k.identifier;
  }
  // Counts distinct identifiers, so a row repeated in the list above can't stand in for one that
  // was dropped.
  EXPECT_EQ(expected.size(), 104u);
  // The other direction: a port not listed above must have been registered with an empty value, so
  // a constant added to the node table fails here until it is added to the list too.
  for (const auto &[identifier, r] : registered) {
    if (!expected.count(identifier)) {
      EXPECT_EQ(r.value, "") << identifier;
    }
  }
}

// Looks each port up through the runtime by its identifier and compares the answers with the table
// and with the composition's own port contexts.
TEST(Registration, RuntimeFindsEveryPortByIdentifier) {
  Composition c;
  std::size_t dataPorts = 0;
  for (const PortRecord &p : kPorts) {
    EXPECT_EQ(vuoGetTypeIndexForPort(c.state, p.identifier), p.typeIndex) << p.identifier;
    EXPECT_EQ(vuoGetNodeIndexForPort(c.state, p.identifier), p.nodeIndex) << p.identifier;
    void *data = vuoGetDataForPort(c.state, p.identifier);
    // Event-only ports have no data, and ports of other types must have some.
    EXPECT_EQ(data != nullptr, p.typeIndex != kEventOnly) << p.identifier;
    // The runtime must hand out the very block that sits in the port context, not a copy;
    // otherwise a value set through one would not be seen through the other.
    EXPECT_EQ(data, vuoGetPortContextData(c.portContext(p.nodeIndex, p.portIndex)));
    dataPorts += data != nullptr;
  }
  // The same number of ports with data as the storage test below counts in allocated blocks.
  EXPECT_EQ(dataPorts, 436u);
}

TEST(Registration, ConstantsStoredAsTheirTypeReadsThem) {
  Composition c;
  // Every constant, as the port's type reads and writes it back.
  std::size_t constants = 0;
  for (const PortRecord &p : kPorts) {
    // Empty text means that the port has no constant.
    if (!*p.initialValue) continue;
    ++constants;
    std::string expected;
    // Builds the expected text by taking the constant through the port type's own parser and
    // printer, so a different spelling of the same value does not matter. The retain and release
    // pair keeps the temporary value alive while it is printed and lets it go afterwards; the
    // printed string is a separate allocation and is freed here.
    forPortType(p.typeIndex, [&]<typename T>() {
      const typename T::Value v = T::makeFromString(p.initialValue);
      T::retain(v);
      char *s = T::getString(v);
      expected = s;
      std::free(s);
      T::release(v);
    });
    EXPECT_EQ(c.text(p.identifier, 1), expected) << p.identifier;
  }
  // Makes sure that the loop did not pass by skipping ports: as many constants as the literal list
  // in the test above.
  EXPECT_EQ(constants, 104u);

  // Literal spot checks of what the constants mean.
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("MakeList35:2"), 0.01);
  // This input has no constant; its empty text reads as 0.
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("MakeList35:1"), 0.0);
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("Divide:a"), 0.0);
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("Divide:b"), 5.0);
  // The registered text is "\/kesu\/amp" with quotes; parsing removes the quotes and the escapes.
  EXPECT_STREQ(c.value<VuoText>("FilterByAddress:address"), "/kesu/amp");
  EXPECT_STREQ(c.value<VuoText>("SpecifyOSCIPOutput2:ipAddress"), "127.0.0.1");
  EXPECT_EQ(c.value<VuoBoolean>("BlendImages4:replaceOpacity"), 1u);
  EXPECT_EQ(c.value<VuoBoolean>("SelectInput4:which"), 0u);
  EXPECT_EQ(c.value<VuoInteger>("ResizeImage5:height"), 8);
  EXPECT_EQ(c.value<VuoInteger>("ResizeImage18:width"), 40);
  EXPECT_EQ(c.value<VuoBlendMode>("BlendImages4:blendMode"), VuoBlendMode_Difference);
  EXPECT_EQ(c.value<VuoBlurShape>("BlurImage:shape"), VuoBlurShape_Linear);
  EXPECT_EQ(c.value<VuoOscType>("MakeMessage18:type1"), VuoOscType_Float32);
  EXPECT_STREQ(c.value<VuoSyphonServerDescription>("ReceiveImageViaSyphon3:serverDescription")
                   .serverName,
               "kesu-send");

  // The ten boxes differ only in x, as 32-bit floats.
  const struct {
    // The node name is the prefix of the port identifiers built below, such as
    // SampleColorFromImage2:center.
    const char *node;
    float x;
  } boxes[] = {{"SampleColorFromImage2", -0.9f}, {"SampleColorFromImage3", -0.7f},
               {"SampleColorFromImage4", -0.5f}, {"SampleColorFromImage5", -0.3f},
               {"SampleColorFromImage6", -0.1f}, {"SampleColorFromImage7", 0.1f},
               {"SampleColorFromImage8", 0.3f},  {"SampleColorFromImage9", 0.5f},
               {"SampleColorFromImage19", 0.7f}, {"SampleColorFromImage20", 0.9f}};
  for (const auto &b : boxes) {
    const std::string node = b.node;
    // Exact comparison works because both sides are the same 32-bit float: the registered
    // -0.89999997615814209 parses to -0.9f. A double literal -0.9 would not be equal.
    EXPECT_EQ(c.value<VuoPoint2d>((node + ":center").c_str()).x, b.x) << node;
    EXPECT_EQ(c.value<VuoPoint2d>((node + ":center").c_str()).y, 0.0f) << node;
    EXPECT_DOUBLE_EQ(c.value<VuoReal>((node + ":width").c_str()), 0.25) << node;
    EXPECT_EQ(c.value<VuoColorSample>((node + ":sampleType").c_str()), VuoColorSample_Average);
  }
}

// Compares the recorded context calls with the node table port by port, then checks totals and
// single nodes against literal numbers, which do not move when the table does.
TEST(NodeContexts, EveryNodeGetsItsPortsStorageAndTriggerQueues) {
  Recorded recorded;
  Composition c;
  const std::vector<rec::NodeContextCall> contexts = nodeContexts();
  // Has to hold before contexts[n] is used, here and in the literal cases further down.
  ASSERT_EQ(contexts.size(), kNodeCount);

  std::size_t blocks = 0, bytes = 0, instanceNodes = 0;
  for (std::size_t n = 0; n < kNodeCount; ++n) {
    const rec::NodeContextCall &node = contexts[n];
    EXPECT_EQ(node.hasInstanceData, hasInstanceData(n)) << n;
    EXPECT_FALSE(node.isComposition);
    EXPECT_EQ(node.outputEventCount, 0u);
    // Set by the recorder if the array handed to the node context had the right length and listed
    // the ports' storage in the order of their creation.
    EXPECT_TRUE(node.arrayMatchesPorts) << n;
    instanceNodes += node.hasInstanceData;
    ASSERT_EQ(node.ports.size(), portCountOfNode(n)) << n;
    for (std::size_t i = 0; i < node.ports.size(); ++i) {
      const PortRecord &p = port(n, i);
      const rec::PortContextCall &pc = node.ports[i];
      // The recorded size is what was passed to malloc for the block, so storage that is too large
      // fails as well as storage that is too small. Event-only ports have no block and count as 0.
      EXPECT_EQ(pc.storageSize, kTypes[p.typeIndex].storageSize) << p.identifier;
      EXPECT_EQ(pc.storage != nullptr, p.typeIndex != kEventOnly) << p.identifier;
      EXPECT_EQ(pc.isTrigger, p.direction == Direction::Trigger) << p.identifier;
      // A trigger's queue is named after its port's full identifier, which keeps the names of
      // different triggers apart. Other ports must pass an empty label.
      EXPECT_EQ(pc.queueLabel, pc.isTrigger ? std::string("org.vuo.composition.") + p.identifier
                                            : std::string())
          << p.identifier;
      blocks += pc.storage != nullptr;
      bytes += pc.storageSize;
    }
  }
  // Literal totals over the whole table. The loop compares with table entries, so a wrong entry
  // used by both sides would agree there and show up here.
  EXPECT_EQ(blocks, 436u);
  EXPECT_EQ(bytes, 3928u);
  EXPECT_EQ(instanceNodes, 27u);

  // Literal cases of the shape of single nodes.
  struct Case {
    // Expected shape of one node, with one size per port in port order. 0 can stand for "no
    // trigger" in triggerPort because port 0 is not a trigger in any of these cases.
    std::size_t node;
    bool instanceData;
    std::vector<std::size_t> sizes;
    std::size_t triggerPort;  // 0: none
    const char *label;
  };
  // A size of 0 marks a port without data. Node 16 has one in the middle, at port 3, and the
  // trigger ports of nodes 2, 3 and 128 carry events alone, while those of nodes 0 and 1 have 8
  // bytes of storage.
  const Case cases[] = {
      {0, true, {0, 24, 8}, 2, "org.vuo.composition.ReceiveOSCMessages:receivedMessage"},
      {1, true, {0, 32, 8}, 2, "org.vuo.composition.ReceiveImageViaSyphon3:receivedImage"},
      {2, true, {0, 0}, 1, "org.vuo.composition.FireOnStart:started"},
      {3, true, {0, 0}, 1, "org.vuo.composition.FireOnStart4:started"},
      {14, true, {0, 8, 8, 4, 8, 8, 8, 8}, 0, ""},
      {16, true, {0, 8, 72, 0, 8}, 0, ""},
      {54, false, {0, 16, 8, 8, 8, 8}, 0, ""},
      {127, false, {0, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 0, ""},
      {128, false, {0, 0, 0}, 2, "org.vuo.composition.ManuallyFirableTrigger:spunOff"},
      {129, true, {0, 24, 8}, 0, ""},
  };
  for (const Case &k : cases) {
    const rec::NodeContextCall &node = contexts[k.node];
    EXPECT_EQ(node.hasInstanceData, k.instanceData) << k.node;
    EXPECT_EQ(node.arrayCount, k.sizes.size()) << k.node;
    // Bounded by both lengths, since the count check above is an EXPECT and the test goes on after
    // it fails.
    for (std::size_t i = 0; i < k.sizes.size() && i < node.ports.size(); ++i) {
      EXPECT_EQ(node.ports[i].storageSize, k.sizes[i]) << k.node << ":" << i;
      EXPECT_EQ(node.ports[i].isTrigger, k.triggerPort != 0 && i == k.triggerPort);
      // With triggerPort 0 the label is "", so port 0 is compared with an empty string whichever
      // side of the condition is taken.
      EXPECT_EQ(node.ports[i].queueLabel, i == k.triggerPort ? k.label : "");
    }
  }
}

// Nodes run from 0 to 129, so 130 is the first index outside. ULONG_MAX would expose a bounds
// check that adds to the index and wraps round. No Composition is made here because its set-up
// would fill the recording.
TEST(NodeContexts, IndexOutsideTheTableGetsNothing) {
  Recorded recorded;
  for (unsigned long index : {130ul, 131ul, 1000ul, ULONG_MAX})
    EXPECT_EQ(Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode(index), nullptr);
  EXPECT_TRUE(recorded.r.contexts.empty());
  // The index must be refused before anything is allocated.
  EXPECT_EQ(recorded.r.mallocCalls, 0u);
}

// Calls the callback directly, twice for the same node, and owns both results, which it frees at
// the end.
TEST(NodeContexts, EachCallMakesAnIndependentContext) {
  Recorded recorded;
  NodeContext *a = Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode(14);
  NodeContext *b = Kesu_10r1_6_0_10YaE2ZC__compositionCreateContextForNode(14);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Starts at 1 because port 0 has no storage: both pointers would be null and compare equal.
  for (std::size_t i = 1; i < portCountOfNode(14); ++i) {
    void *storageA = vuoGetPortContextData(vuoGetNodeContextPortContext(a, i));
    void *storageB = vuoGetPortContextData(vuoGetNodeContextPortContext(b, i));
    EXPECT_NE(storageA, storageB) << i;
  }
  vuoFreeNodeContext(a);
  vuoFreeNodeContext(b);
}

// Checks set-up from both ends: the list-making calls that were logged, then the lists that the
// makers and their consumers hold afterwards.
TEST(DataOnlyTransmissions, EveryConsumerHoldsItsListMakersListWithoutEvent) {
  Recorded recorded;
  Composition c;

  // One class call per list maker, in set-up order, every item with its event.
  std::vector<std::string> makers;
  // The log also takes calls of other classes; the prefix picks out the list makers and keeps
  // their order.
  for (const std::string &call : fake::calls())
    if (call.starts_with("vuo_list_make")) makers.push_back(call);
  // ASSERT, as fixed positions are read next.
  ASSERT_EQ(makers.size(), std::size(kListMakers));
  EXPECT_EQ(makers[0], "vuo_list_make_2_VuoReal__nodeEvent 0;0;");             // MakeList
  EXPECT_EQ(makers[9], "vuo_list_make_10_VuoReal__nodeEvent 0;0;0;0;0;0;0;0;0;0;");  // MakeList18
  // The second item is MakeList35's constant 0.01; its first input has no constant and reads as 0.
  EXPECT_EQ(makers[13], "vuo_list_make_2_VuoReal__nodeEvent 0;0.01;");          // MakeList35
  EXPECT_TRUE(makers[21].starts_with("vuo_list_make_12_VuoOscMessage__nodeEvent"));  // MakeList5

  // The same two values as in the MakeList35 call, now read at a consumer's input.
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{0, 0.01}));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add9:values")).size(), 10u);
  EXPECT_EQ(VuoListGetCount_VuoOscMessage(
                c.value<VuoList_VuoOscMessage>("SendOSCMessages:sendMessages")),
            12u);

  for (const ListMaker &m : kListMakers) {
    // A list maker's output is its last port, after its inputs.
    const PortRecord &list = port(m.node, portCountOfNode(m.node) - 1);
    const PortRecord &input = port(m.consumer, m.consumerPort);
    // Read as a plain pointer, since the lists have different element types and only identity and
    // reference count matter here.
    void *held = c.value<void *>(input.identifier);
    EXPECT_NE(held, nullptr) << input.identifier;
    // The consumer shares the maker's list and does not get a copy.
    EXPECT_EQ(held, c.value<void *>(list.identifier)) << list.identifier;
    EXPECT_EQ(VuoHeap_getReferenceCount(held), 2) << input.identifier;  // each port's own
    // The data arrives without an event: a flag left set on the consumer or on the maker would
    // look like an event that nobody fired.
    for (std::size_t i = 0; i < portCountOfNode(m.consumer); ++i)
      EXPECT_FALSE(vuoGetPortContextEvent(c.portContext(m.consumer, i))) << input.identifier;
    for (std::size_t i = 0; i < portCountOfNode(m.node); ++i)
      EXPECT_FALSE(vuoGetPortContextEvent(c.portContext(m.node, i))) << list.identifier;
  }
  // Set-up takes no claim (so no event id) and reports nothing.
  EXPECT_EQ(recorded.r.eventIdsTaken, 0u);
  // An id of 0 means that no event holds the node.
  for (std::size_t n = 0; n < kNodeCount; ++n) EXPECT_EQ(c.claimingEventId(n), 0u);
  EXPECT_TRUE(c.telemetry.take().empty());
}

}  // namespace
}  // namespace graphtest
