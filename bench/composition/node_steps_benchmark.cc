// Node steps driven directly on one thread, with no runner attached: one plain-value
// step, the gain path of a control message, and the measurement half of a frame.
//
// The composition is set up as the node-step tests set it up; the recording sink is
// taken away afterwards, so that telemetry questions cost what they cost in the
// program when nothing listens.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "tests/composition/road_fixture.h"

namespace {

using kesu::events::kImagePlan;
using kesu::events::kOscPlan;
using kesu::graph::nodeIndexOf;
using kesu::nodes::kNodeSteps;
using road::kPorts;
using road::portRecordIndexOf;

constexpr std::size_t kImageTrigger = portRecordIndexOf("ReceiveImageViaSyphon3:receivedImage");
constexpr std::size_t kOscTrigger = portRecordIndexOf("ReceiveOSCMessages:receivedMessage");
constexpr std::size_t kBlend = nodeIndexOf("BlendImages4");
// The nodes that work on the full-size picture.
constexpr std::size_t kFullSize[] = {nodeIndexOf("ImproveDownscalingQuality2"),
                                     nodeIndexOf("ResizeImage5"), nodeIndexOf("ResizeImage2")};

PortContext *portOf(void *state, std::size_t node, std::size_t port) {
  return vuoGetNodeContextPortContext(vuoGetNodeContext(state, node), port);
}

// The composition with its devices set up, gain 1, and no runner.
struct Steps : road::Road {
  Steps() {
    kesu::nodes::transmitTrigger<portRecordIndexOf("FireOnStart4:started")>(state);
    road::runChains(state, kesu::events::kFireOnStart4Plan);
    kesu::nodes::transmitTrigger<portRecordIndexOf("FireOnStart:started")>(state);
    road::runChains(state, kesu::events::kFireOnStartPlan);
    control(road::message("/kesu/amp", "0.99", "float32"));
    telemetry.keepLines = false;
    vuoRuntimeStateSetTelemetrySink(runtime, nullptr);
  }
  void control(VuoOscMessage m) {
    road::store<kOscTrigger>(*this, m, VuoOscMessage_retain, VuoOscMessage_release);
    kesu::nodes::transmitTrigger<kOscTrigger>(state);
    road::runChains(state, kOscPlan);
  }
  void frame(VuoImage image) {
    road::store<kImageTrigger>(*this, image, VuoImage_retain, VuoImage_release);
    kesu::nodes::transmitTrigger<kImageTrigger>(state);
    road::runChains(state, kImagePlan);
  }
};

// One execute and transmit of a node with one list input and one real output, the
// input's event set by hand.
void BM_PlainValueStep(benchmark::State &bench, const char *node) {
  Steps r;
  const std::size_t n = nodeIndexOf(node);
  PortContext *input = portOf(r.state, n, 1);
  const kesu::nodes::NodeStep step = kNodeSteps[n];
  for (auto _ : bench) {
    vuoSetPortContextEvent(input, true);
    step.transmit(r.state, step.execute(r.state, 0, 0));
  }
}
BENCHMARK_CAPTURE(BM_PlainValueStep, Add9, "Add9");
BENCHMARK_CAPTURE(BM_PlainValueStep, Average, "Average");

// Chain 4 of a control message: FilterByAddress ... ShareValue2, with "/kesu/amp" in
// FilterByAddress's message input, its event set by hand; the gain alternates so
// that every store downstream changes.
void BM_GainPath(benchmark::State &bench) {
  Steps r;
  const std::size_t filter = nodeIndexOf("FilterByAddress");
  VuoOscMessage amp[2] = {road::message("/kesu/amp", "0.99", "float32"),
                          road::message("/kesu/amp", "1.99", "float32")};
  for (VuoOscMessage m : amp) VuoOscMessage_retain(m);
  VuoOscMessage &slot = *static_cast<VuoOscMessage *>(vuoGetPortContextData(portOf(r.state, filter, 1)));
  PortContext *message = portOf(r.state, filter, 1);
  long i = 0;
  for (auto _ : bench) {
    VuoOscMessage old = slot;
    slot = amp[++i & 1];
    VuoOscMessage_retain(slot);
    VuoOscMessage_release(old);
    vuoSetPortContextEvent(message, true);
    road::runChains(r.state, kOscPlan, 4, 5);
  }
  for (VuoOscMessage m : amp) VuoOscMessage_release(m);
}
BENCHMARK(BM_GainPath);

// The measurement half of a frame: BlendImages4's output transmitted, then chains
// 4-29 of the frame's plan. BlendImages4:blended holds a 1920x1080 difference picture
// whose leftmost tenth is lit. With range(0) == 0 the three full-size nodes do not
// run: their outputs, made once from the same picture, are passed on as if they had.
void BM_MeasurementHalf(benchmark::State &bench) {
  Steps r;
  const bool fullSize = bench.range(0) != 0;
  bool skipFullSize = false;  // the first run makes the full-size outputs
  // Fill the delay and the average with a steady picture first.
  for (int i = 0; i < 10; ++i) r.frame(road::picture(320, 180, 100));
  VuoImage difference = road::picture(1920, 1080, 0, 192, 120);
  VuoImage &blended = r.value<VuoImage>("BlendImages4:blended");
  VuoImage_retain(difference);
  VuoImage_release(std::exchange(blended, difference));
  PortContext *blendedPort = r.portContext("BlendImages4:blended");
  auto half = [&] {
    vuoSetPortContextEvent(blendedPort, true);
    kNodeSteps[kBlend].transmit(r.state, true);
    for (std::size_t c = 4; c < 30; ++c)
      for (uint8_t n : kImagePlan[c].nodes) {
        if (skipFullSize && std::find(std::begin(kFullSize), std::end(kFullSize), n) != std::end(kFullSize)) {
          NodeContext *node = vuoGetNodeContext(r.state, n);
          const std::size_t output = kesu::graph::portCountOfNode(n) - 1;
          vuoSetPortContextEvent(vuoGetNodeContextPortContext(node, output), true);
          kNodeSteps[n].transmit(r.state, true);
          continue;
        }
        kNodeSteps[n].transmit(r.state, kNodeSteps[n].execute(r.state, 0, c));
      }
  };
  half();
  skipFullSize = !fullSize;
  half();
  for (auto _ : bench) half();
  bench.counters["x1"] = r.value<VuoReal>("Multiply:product");
}
BENCHMARK(BM_MeasurementHalf)->ArgName("fullSize")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The three full-size nodes alone, each with its input's event set by hand, on the
// same 1920x1080 picture.
void BM_FullSizeStep(benchmark::State &bench) {
  Steps r;
  const std::size_t n = kFullSize[bench.range(0)];
  bench.SetLabel(kesu::graph::kNodes[n].identifier);
  VuoImage picture = road::picture(1920, 1080, 0, 192, 120);
  PortContext *input = portOf(r.state, n, 1);
  VuoImage &slot = *static_cast<VuoImage *>(vuoGetPortContextData(input));
  VuoImage_retain(picture);
  VuoImage_release(std::exchange(slot, picture));
  for (auto _ : bench) {
    vuoSetPortContextEvent(input, true);
    kNodeSteps[n].transmit(r.state, kNodeSteps[n].execute(r.state, 0, 0));
  }
}
BENCHMARK(BM_FullSizeStep)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
