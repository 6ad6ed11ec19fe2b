// The node steps driven directly, chain by chain in plan order on one thread, over
// synthetic frames: frame selection and delay, the measurements and their gain, the
// change filters and the bundle, the video switch, and the frame of every step
// (events, telemetry, reference counts).

#include <cmath>

#include "tests/composition/road_fixture.h"

namespace road {
namespace {

using kesu::nodes::kNodeSteps;

constexpr std::size_t kImageTrigger = portRecordIndexOf("ReceiveImageViaSyphon3:receivedImage");
constexpr std::size_t kOscTrigger = portRecordIndexOf("ReceiveOSCMessages:receivedMessage");
constexpr std::size_t kFireOnStart = portRecordIndexOf("FireOnStart:started");
constexpr std::size_t kFireOnStart4 = portRecordIndexOf("FireOnStart4:started");

struct NodeSteps : ::testing::Test {
  Road r;
  BundleListener bundles;

  NodeSteps() {
    kesu::nodes::transmitTrigger<kFireOnStart4>(r.state);
    runChains(r.state, kesu::events::kFireOnStart4Plan);
    kesu::nodes::transmitTrigger<kFireOnStart>(r.state);
    runChains(r.state, kesu::events::kFireOnStartPlan);
    r.telemetry.take();
  }
  void frame(VuoImage image) {
    store<kImageTrigger>(r, image, VuoImage_retain, VuoImage_release);
    kesu::nodes::transmitTrigger<kImageTrigger>(r.state);
    runChains(r.state, kesu::events::kImagePlan);
  }
  // Each picture twice: only every second accepted frame goes on.
  void passedFrame(VuoImage image) {
    VuoImage_retain(image);
    frame(image);
    frame(image);
    VuoImage_release(image);
  }
  void control(VuoOscMessage m) {
    store<kOscTrigger>(r, m, VuoOscMessage_retain, VuoOscMessage_release);
    kesu::nodes::transmitTrigger<kOscTrigger>(r.state);
    runChains(r.state, kesu::events::kOscPlan);
  }
  VuoImage blurred() { return r.value<VuoImage>("BlurImage:blurredImage"); }
};

TEST_F(NodeSteps, EverySecondFrameGoesOnAndIsBlendedWithTheOldestOfTheLastFour) {
  frame(picture(64, 36, 10));
  auto lines = r.telemetry.take();
  EXPECT_TRUE(Telemetry::has(lines, "start SelectOutput5"));
  EXPECT_FALSE(Telemetry::has(lines, "start SelectInput4"));
  EXPECT_FALSE(Telemetry::has(lines, "start BlurImage"));

  std::vector<VuoImage> blurs;
  std::vector<VuoImage> foregrounds;
  for (int pass = 1; pass <= 5; ++pass) {
    frame(picture(64, 36, static_cast<uint8_t>(20 * pass)));  // passes
    lines = r.telemetry.take();
    EXPECT_TRUE(Telemetry::has(lines, "start BlendImages4")) << pass;
    blurs.push_back(blurred());
    VuoImage_retain(blurs.back());
    foregrounds.push_back(r.value<VuoImage>("BlendImages4:foreground"));
    EXPECT_EQ(r.value<VuoImage>("BlendImages4:background"), blurs.back());
    if (pass < 5) frame(picture(64, 36, 1));  // stops at SelectOutput5
    lines = r.telemetry.take();
    if (pass < 5) {
      EXPECT_FALSE(Telemetry::has(lines, "start BlurImage")) << pass;
    }
  }
  // The first passed frame with itself, the next three with the first, the fifth
  // with the second.
  EXPECT_EQ(foregrounds[0], blurs[0]);
  EXPECT_EQ(foregrounds[1], blurs[0]);
  EXPECT_EQ(foregrounds[2], blurs[0]);
  EXPECT_EQ(foregrounds[3], blurs[0]);
  EXPECT_EQ(foregrounds[4], blurs[1]);
  for (VuoImage b : blurs) VuoImage_release(b);
}

TEST_F(NodeSteps, MeasurementsFollowTheGainAndTheChangeFilters) {
  // Until the first "/kesu/amp", every gain is 0: one bundle of twelve zeros, then none.
  passedFrame(picture(320, 180, 100));
  Bundle b;
  ASSERT_TRUE(bundles.next(b));
  ASSERT_EQ(b.messages.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(b.messages[i].first, kAddresses[i]);
    EXPECT_EQ(b.messages[i].second, 0.f);
  }
  passedFrame(picture(320, 180, 100, 32, 255));
  EXPECT_FALSE(bundles.next(b, 300ms));

  control(message("/kesu/amp", "0.99", "float32"));
  for (int i = 0; i < 11; ++i) {
    static const char *const kGainItems[] = {"MakeList:1", "MakeList11:1", "MakeList12:1",
                                             "MakeList13:1", "MakeList14:1", "MakeList15:1",
                                             "MakeList16:1", "MakeList17:1", "MakeList37:1",
                                             "MakeList38:1", "MakeList41:1"};
    EXPECT_DOUBLE_EQ(r.value<VuoReal>(kGainItems[i]), 1.0) << kGainItems[i];
  }
  bundles.drain();

  // Fill the delay with one picture, then change only its leftmost tenth.
  for (int i = 0; i < 4; ++i) passedFrame(picture(320, 180, 100));
  bundles.drain();
  const double previousQuotient = r.value<VuoReal>("Divide:quotient");
  passedFrame(picture(320, 180, 100, 32, 255));
  ASSERT_TRUE(bundles.next(b));
  EXPECT_GT(b.value("/kesu/x1"), 0.05f);
  EXPECT_GT(b.value("/kesu/x2"), 0.f);
  EXPECT_LT(b.value("/kesu/x2"), b.value("/kesu/x1"));
  for (int i = 2; i < 10; ++i) EXPECT_EQ(b.messages[i].second, 0.f) << kAddresses[i];
  double sum = 0;
  for (int i = 0; i < 10; ++i) sum += r.value<VuoReal>(kPorts[portRecordIndexOf("MakeList18:1") + i].identifier);
  const double quotient = sum / 5;
  EXPECT_DOUBLE_EQ(r.value<VuoReal>("Divide:quotient"), quotient);
  EXPECT_FLOAT_EQ(b.value("/kesu/average"), static_cast<float>((quotient + previousQuotient) / 2));

  // The same difference again moves only the average (now the mean of two equal
  // quotients); once more, and every value stays within the tolerance, so nothing
  // is sent and the message list is not made.
  passedFrame(picture(320, 180, 100, 32, 255));
  ASSERT_TRUE(bundles.next(b));
  EXPECT_FLOAT_EQ(b.value("/kesu/average"), static_cast<float>(quotient));
  r.telemetry.take();
  passedFrame(picture(320, 180, 100, 32, 255));
  EXPECT_FALSE(bundles.next(b, 300ms));
  EXPECT_FALSE(Telemetry::has(r.telemetry.take(), "start MakeList5"));
}

TEST_F(NodeSteps, DisableRunsThePipelineOnceWithoutAnImageAndEnableWithTheHeldFrame) {
  passedFrame(picture(64, 36, 50));
  VuoImage held = r.value<VuoImage>("SelectInput4:falseOption");
  ASSERT_NE(held, nullptr);
  r.telemetry.take();

  control(message("/kesu/disable", "true", "true"));
  auto lines = r.telemetry.take();
  EXPECT_TRUE(Telemetry::has(lines, "start BlurImage"));
  EXPECT_TRUE(Telemetry::has(lines, "start BlendImages4"));
  EXPECT_EQ(r.value<VuoImage>("BlurImage:image"), nullptr);

  // While disabled, frames stop at the video switch.
  passedFrame(picture(64, 36, 60));
  EXPECT_FALSE(Telemetry::has(r.telemetry.take(), "start BlurImage"));
  held = r.value<VuoImage>("SelectInput4:falseOption");

  control(message("/kesu/disable", "false", "false"));
  lines = r.telemetry.take();
  EXPECT_TRUE(Telemetry::has(lines, "start BlurImage"));
  EXPECT_EQ(r.value<VuoImage>("BlurImage:image"), held);
}

// The frame of a node step, on single nodes with events set by hand.
TEST_F(NodeSteps, EventRolesDecideWhichOutputsGetAnEvent) {
  struct Case {
    const char *node;
    std::vector<const char *> eventsOn;
    std::vector<std::string> expectedOut;  // outputs reported by the transmit
  } cases[] = {
      // An event-blocking input alone runs the node, and reaches no output.
      {"HoldValue5", {"HoldValue5:value"}, {}},
      {"Enqueue2", {"Enqueue2:maxItemCount"}, {}},
      {"FilterByAddress", {"FilterByAddress:address"}, {}},
      // refresh alone reaches every output, whatever the class says.
      {"SelectOutput5", {"SelectOutput5:refresh"}, {"SelectOutput5:falseOption", "SelectOutput5:trueOption"}},
      {"AllowChanges10", {"AllowChanges10:refresh"}, {"AllowChanges10:changedValue"}},
      // A list maker's list gets an event whenever it runs; an uncabled output is
      // still reported.
      {"MakeList22", {"MakeList22:2"}, {"MakeList22:list"}},
      {"GetMessageValues", {"GetMessageValues:refresh"}, {"GetMessageValues:address", "GetMessageValues:data1"}},
  };
  for (const Case &c : cases) {
    const std::size_t n = kesu::graph::nodeIndexOf(c.node);
    for (const char *p : c.eventsOn) vuoSetPortContextEvent(r.portContext(p), true);
    const bool ran = kNodeSteps[n].execute(r.state, 0, 0);
    kNodeSteps[n].transmit(r.state, ran);
    const auto lines = r.telemetry.take();
    EXPECT_TRUE(ran) << c.node;
    EXPECT_TRUE(Telemetry::has(lines, std::string("start ") + c.node)) << c.node;
    EXPECT_TRUE(Telemetry::has(lines, std::string("finish ") + c.node)) << c.node;
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind("out ", 0) == 0) out.push_back(l.substr(4, l.find(' ', 4) - 4));
    EXPECT_EQ(out, c.expectedOut) << c.node;
    for (std::size_t p = 0; p < kesu::graph::portCountOfNode(n); ++p)
      EXPECT_FALSE(vuoGetPortContextEvent(vuoGetNodeContextPortContext(vuoGetNodeContext(r.state, n), p)))
          << kesu::graph::port(n, p).identifier;
  }

  // Without an input event nothing happens at all.
  EXPECT_FALSE(kNodeSteps[kesu::graph::nodeIndexOf("Divide")].execute(r.state, 0, 0));
  EXPECT_TRUE(r.telemetry.take().empty());
}

TEST_F(NodeSteps, SummariesAreMadeOnlyWhenWantedAndOncePerOutput) {
  const std::size_t divide = kesu::graph::nodeIndexOf("Divide");
  const std::size_t hold = kesu::graph::nodeIndexOf("HoldValue5");
  {
    std::lock_guard lock(r.telemetry.mutex);
    r.telemetry.wanted = {"MakeList22:1", "Switch2:toggle"};
  }
  vuoSetPortContextEvent(r.portContext("Divide:a"), true);
  kNodeSteps[divide].transmit(r.state, kNodeSteps[divide].execute(r.state, 0, 0));
  vuoSetPortContextEvent(r.portContext("HoldValue5:update"), true);
  kNodeSteps[hold].transmit(r.state, kNodeSteps[hold].execute(r.state, 0, 0));
  const auto lines = r.telemetry.take();
  const std::vector<std::string> expected = {
      "start Divide",
      "finish Divide",
      "out Divide:quotient 1 1 0",
      "in Enqueue:addItem 1 0 (null)",
      "in MakeList22:1 1 1 0",
      "start HoldValue5",
      "finish HoldValue5",
      // Only the destination of an event-only cable wants data: no summary.
      "out HoldValue5:heldValue 1 0 (null)",
      "in Switch2:toggle 1 0 (null)",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(NodeSteps, StoringTheValueAPortHoldsKeepsItAlive) {
  VuoImage image = picture(8, 8, 1);
  VuoImage_retain(image);
  frame(image);
  frame(image);  // the same image into SelectOutput5:in, which already holds it
  EXPECT_GE(VuoHeap_getReferenceCount(image), 2);
  EXPECT_EQ(r.value<VuoImage>("SelectOutput5:in"), image);
  VuoImage_release(image);
  EXPECT_GE(VuoHeap_getReferenceCount(image), 1);
}

// Under AddressSanitizer, nothing leaks and nothing is used after it is freed.
TEST_F(NodeSteps, ReferenceCountsStayExactOverManyEvents) {
  for (int i = 0; i < 1500; ++i) {
    frame(picture(40, 24, static_cast<uint8_t>(i)));
    if (i % 10 == 0) control(message("/kesu/amp", std::to_string(i % 7), "float32"));
    if (i % 97 == 0) control(message("/kesu/disable", i % 2 ? "true" : "false", i % 2 ? "true" : "false"));
    if (i % 50 == 0) control(message("/other", "1", "int32"));
  }
  bundles.drain(100ms);
  // The last frame is held by exactly the ports that hold it.
  VuoImage last = r.value<VuoImage>("SelectOutput5:in");
  int holders = 0;
  for (const auto &p : kPorts)
    if (p.typeIndex == kesu::graph::kVuoImage && r.value<VuoImage>(p.identifier) == last) ++holders;
  EXPECT_EQ(VuoHeap_getReferenceCount(last), holders);
}

}  // namespace
}  // namespace road

// Counted by a link-time wrap of malloc, for the transmit below.
extern "C" void *__real_malloc(std::size_t size);
std::atomic<long> gMallocs{0};
extern "C" void *__wrap_malloc(std::size_t size) {
  ++gMallocs;
  return __real_malloc(size);
}

namespace road {
namespace {

// With no runner wanting data, a transmit makes no summary and allocates nothing,
// whatever it carries: plain values to eleven destinations, an image, a list.
TEST_F(NodeSteps, ATransmitAllocatesNothingWhenNoDataIsWanted) {
  passedFrame(picture(64, 36, 5));
  control(message("/kesu/amp", "1", "float32"));
  for (const char *node : {"ShareValue2", "BlurImage", "MakeList18", "Divide", "MakeList5"}) {
    const std::size_t n = kesu::graph::nodeIndexOf(node);
    vuoSetPortContextEvent(vuoGetNodeContextPortContext(vuoGetNodeContext(r.state, n), 0), true);
    const bool ran = kNodeSteps[n].execute(r.state, 0, 0);
    const long before = gMallocs.load();
    kNodeSteps[n].transmit(r.state, ran);
    EXPECT_EQ(gMallocs.load(), before) << node;
  }
}

}  // namespace
}  // namespace road
