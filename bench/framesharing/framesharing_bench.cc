// Frame sharing from publish to the receiver node class's trigger call.
//
// PublishToTrigger: one frame at a time; the time from the publish call (the server's
// copy into its slot included) to the trigger function's call with the new image.
// Streaming: the publisher publishes as fast as it can; frames per second that reach
// the trigger, and how many were skipped as newer frames overtook them.
// Both report the receiver's copies per delivered frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/io.h"
#include "platform/images/VuoImage.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"

namespace fs = kesu::framesharing;

namespace {

std::atomic<int64_t> lastTriggerNs{0};
std::atomic<uint64_t> triggerCalls{0};

void trigger(VuoImage image) {
  lastTriggerNs.store(fs::monotonicNs(), std::memory_order_relaxed);
  VuoRetain(image);
  VuoRelease(image);
  triggerCalls.fetch_add(1, std::memory_order_release);
}

// A server and a started receiver node in a private directory.
struct Rig {
  std::string dir;
  std::unique_ptr<fs::Server> server;
  VuoInstanceData node = nullptr;
  std::vector<uint8_t> frame;
  uint32_t width, height;

  Rig(uint32_t w, uint32_t h) : frame(size_t(w) * h * 4, 128), width(w), height(h) {
    char name[] = "/tmp/kesu-fs-bench-XXXXXX";
    dir = mkdtemp(name);
    setenv("KESU_FRAMESHARING_DIR", dir.c_str(), 1);
    server = std::make_unique<fs::Server>("kesu-send", "bench", dir);
    node = vuo_syphon_receive__nodeInstanceInit();
    VuoRetain(node);
    vuo_syphon_receive__nodeInstanceTriggerStart(&node, {nullptr, "kesu-send", nullptr, false}, trigger);
    // Publish until the receiver is connected and firing.
    uint64_t before = triggerCalls.load();
    while (triggerCalls.load() == before) {
      publish();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Rig() {
    vuo_syphon_receive__nodeInstanceTriggerStop(&node);
    vuo_syphon_receive__nodeInstanceFini(&node);
    VuoRelease(node);
    server.reset();
    std::filesystem::remove_all(dir);
  }
  void publish() { server->publish({frame.data(), width, height, size_t(width) * 4}); }
};

void PublishToTrigger(benchmark::State &state) {
  Rig rig(uint32_t(state.range(0)), uint32_t(state.range(1)));
  double totalUs = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    uint64_t before = triggerCalls.load(std::memory_order_acquire);
    int64_t start = fs::monotonicNs();
    rig.publish();
    while (triggerCalls.load(std::memory_order_acquire) == before) {
    }
    totalUs += double(lastTriggerNs.load(std::memory_order_relaxed) - start) / 1000.0;
    ++frames;
  }
  state.counters["us_publish_to_trigger"] = totalUs / double(frames);
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void Streaming(benchmark::State &state) {
  Rig rig(uint32_t(state.range(0)), uint32_t(state.range(1)));
  uint64_t published = 0, before = triggerCalls.load();
  for (auto _ : state) {
    rig.publish();
    ++published;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint64_t delivered = triggerCalls.load() - before;
  state.counters["delivered_fps"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
  state.counters["published_fps"] = benchmark::Counter(double(published), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark *b) {
  b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(PublishToTrigger)->Apply(Sizes);
BENCHMARK(Streaming)->Apply(Sizes);

// Copies per delivered frame, from the receiver's own counters.
void CopiesPerFrame(benchmark::State &state) {
  char name[] = "/tmp/kesu-fs-bench-XXXXXX";
  std::string dir = mkdtemp(name);
  fs::Server server("kesu-send", "bench", dir);
  std::atomic<uint64_t> got{0};
  std::vector<uint8_t> frame(1920 * 1080 * 4, 1);
  std::vector<uint8_t> into(frame.size());
  fs::Receiver receiver(
      {},
      [&](const fs::FrameRef &f) {
        f.copyTo(into.data() + (f.height() - 1) * f.width() * 4, -ptrdiff_t(f.width()) * 4);
        got.fetch_add(1, std::memory_order_release);
      },
      dir);
  for (auto _ : state) {
    uint64_t before = got.load(std::memory_order_acquire);
    server.publish({frame.data(), 1920, 1080, 1920 * 4});
    while (got.load(std::memory_order_acquire) == before) {
    }
  }
  receiver.stop();
  auto s = receiver.stats();
  state.counters["copies_per_frame"] = double(s.copies) / double(s.framesDelivered);
  std::filesystem::remove_all(dir);
}
BENCHMARK(CopiesPerFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
