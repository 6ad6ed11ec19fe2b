// Node steps driven directly on one thread, with no runner attached: one plain-value
// step, the gain path of a control message, and the measurement half of a frame.
//
// The composition is set up as the node-step tests set it up; the recording sink is
// taken away afterwards, so that telemetry questions cost what they cost in the
// program when nothing listens.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/images/image_bands.h"
#include "bench/composition/inputs.h"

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

// Each node step timed on its own, to show where a run's time goes.
struct NodeTimes {
  std::array<double, kesu::graph::kNodeCount> ns{};
  void step(void *state, std::size_t n, std::size_t chain) {
    const auto start = std::chrono::steady_clock::now();
    kNodeSteps[n].transmit(state, kNodeSteps[n].execute(state, 0, chain));
    ns[n] += static_cast<double>((std::chrono::steady_clock::now() - start).count());
  }
  // The total and the five dearest nodes, in microseconds per `runs`.
  void report(benchmark::State &bench, double runs) const {
    std::array<std::size_t, kesu::graph::kNodeCount> order{};
    for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ns[a] > ns[b]; });
    double total = 0;
    for (double v : ns) total += v;
    bench.counters["all_us"] = total / runs / 1e3;
    for (std::size_t k = 0; k < 5; ++k)
      bench.counters[kesu::graph::kNodes[order[k]].identifier] = ns[order[k]] / runs / 1e3;
  }
};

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
  const road::Gains gains;
  VuoOscMessage &slot = *static_cast<VuoOscMessage *>(vuoGetPortContextData(portOf(r.state, filter, 1)));
  PortContext *message = portOf(r.state, filter, 1);
  long i = 0;
  for (auto _ : bench) {
    VuoOscMessage old = slot;
    slot = gains.next(i++);
    VuoOscMessage_retain(slot);
    VuoOscMessage_release(old);
    vuoSetPortContextEvent(message, true);
    road::runChains(r.state, kOscPlan, 4, 5);
  }
}
BENCHMARK(BM_GainPath);

// The measurement half of a frame: BlendImages4's output transmitted, then chains
// 4-29 of the frame's plan. BlendImages4:blended holds a 1920x1080 difference picture
// whose leftmost tenth is lit. With range(0) == 0 the three full-size nodes do not
// run: their outputs, made once from the same picture, are passed on as if they had.
// With range(1) != 0 each node step is timed on its own (see NodeTimes).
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
  NodeTimes times;
  bool timed = false;  // the first runs are never timed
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
        if (timed)
          times.step(r.state, n, c);
        else
          kNodeSteps[n].transmit(r.state, kNodeSteps[n].execute(r.state, 0, c));
      }
  };
  half();
  skipFullSize = !fullSize;
  half();
  timed = bench.range(1) != 0;
  for (auto _ : bench) half();
  bench.counters["x1"] = r.value<VuoReal>("Multiply:product");
  if (timed) times.report(bench, static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_MeasurementHalf)
    ->ArgNames({"fullSize", "byNode"})
    ->Args({0, 0})->Args({1, 0})->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

// The three full-size nodes alone, each with its input's event set by hand, the
// input holding what the node gets in a frame: BlendImages4's 1920x1080 difference
// picture, or (ResizeImage5) ImproveDownscalingQuality2's output made from it.
void BM_FullSizeStep(benchmark::State &bench) {
  Steps r;
  const std::size_t n = kFullSize[bench.range(0)];
  bench.SetLabel(kesu::graph::kNodes[n].identifier);
  VuoImage difference = road::picture(1920, 1080, 0, 192, 120);
  VuoImage &blended = r.value<VuoImage>("BlendImages4:blended");
  VuoImage_retain(difference);
  VuoImage_release(std::exchange(blended, difference));
  vuoSetPortContextEvent(r.portContext("BlendImages4:blended"), true);
  kNodeSteps[kBlend].transmit(r.state, true);
  kNodeSteps[kFullSize[0]].transmit(r.state, kNodeSteps[kFullSize[0]].execute(r.state, 0, 0));
  PortContext *input = portOf(r.state, n, 1);
  for (auto _ : bench) {
    vuoSetPortContextEvent(input, true);
    kNodeSteps[n].transmit(r.state, kNodeSteps[n].execute(r.state, 0, 0));
  }
}
BENCHMARK(BM_FullSizeStep)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// What the event flow leaves out: every node step of a whole event on this thread,
// in plan order, with no claims and no workers. A control message whose gain
// changes "/kesu/x1" (so that a bundle is sent), and a frame of range(0) x range(1).
void BM_ControlMessageSteps(benchmark::State &bench) {
  Steps r;
  for (int i = 0; i < 10; ++i) r.frame(road::picture(320, 180, 100));
  for (int i = 0; i < 2; ++i) r.frame(road::picture(320, 180, 100, 32, 255));
  const road::Gains gains;
  long i = 0;
  for (auto _ : bench) r.control(gains.next(i++));
  bench.counters["x1"] = r.value<VuoReal>("Multiply:product");
}
BENCHMARK(BM_ControlMessageSteps)->Unit(benchmark::kMicrosecond);

void BM_FrameSteps(benchmark::State &bench) {
  Steps r;
  const road::Pictures pictures(bench);
  long i = 0;
  // Two frames per iteration: one held at SelectOutput5, one passed on.
  for (auto _ : bench) {
    r.frame(pictures.next(i));
    r.frame(pictures.next(i++));
  }
}
BENCHMARK(BM_FrameSteps)->Args({16, 9})->Args({64, 36})->Unit(benchmark::kMicrosecond);

// Where a frame's node-step time goes: each node step of a whole frame pair timed on
// its own; the five dearest reported as counters (microseconds per passed frame).
// range(2) is how many threads the image bands may use (0: one per core).
void BM_FrameStepsByNode(benchmark::State &bench) {
  Steps r;
  kesu::images::setBandThreads(static_cast<unsigned>(bench.range(2)));
  const road::Pictures pictures(bench);
  NodeTimes times;
  long i = 0;
  for (auto _ : bench) {
    for (int k = 0; k < 2; ++k) {
      road::store<kImageTrigger>(r, pictures.next(i), VuoImage_retain, VuoImage_release);
      kesu::nodes::transmitTrigger<kImageTrigger>(r.state);
      for (std::size_t c = 0; c < std::size(kImagePlan); ++c)
        for (uint8_t n : kImagePlan[c].nodes) times.step(r.state, n, c);
    }
    ++i;
  }
  times.report(bench, static_cast<double>(bench.iterations()));
  kesu::images::setBandThreads(0);
}
BENCHMARK(BM_FrameStepsByNode)
    ->Args({16, 9, 0})->Args({16, 9, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
