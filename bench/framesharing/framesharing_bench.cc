// Frame sharing from publish to the receiver node class's trigger call.
//
// PublishToTrigger: one frame at a time; the time from the publish call (the server's
// copy into its slot included) to the trigger function's call with the new image.
// Streaming: the publisher publishes as fast as it can; frames per second that reach
// the trigger, and how many were skipped as newer frames overtook them.
// Both report the receiver's copies per delivered frame.
// StopWhileFlooded: how long stopping a receiver takes while its server floods it.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/io.h"
#include "platform/framesharing/wire.h"
#include "platform/images/VuoImage.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"

namespace fs = kesu::framesharing;
namespace wire = kesu::framesharing::wire;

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

bool waitWritable(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, timeoutMs) == 1 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// A server that never stops sending to its receiver: valid frame notices (repeating the
// newest of a frame that changes every 2 ms), or garbage, each from four threads.
struct FloodServer {
  enum Kind { Notices, Garbage };
  std::string dir, path;
  fs::UniqueFd listener;
  fs::UniqueFd ringFd;
  fs::Mapping ringMap;
  wire::Ring layout = wire::makeRing(8, 4, 3);
  std::atomic<int> target{-1};  // the connected receiver's socket
  std::atomic<uint64_t> newest{0};
  std::atomic<bool> ending{false};
  std::vector<std::thread> threads;
  std::vector<fs::UniqueFd> connections;  // the accepting thread's

  FloodServer(const std::string &directory, Kind kind) : dir(directory), path(dir + "/FLOOD.sock") {
    listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    if (bind(listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener.get(), 16) != 0)
      abort();
    ringFd = fs::makeSealedMemfd("kesu-bench-ring", layout.mappingSize);
    ringMap = fs::Mapping(mmap(nullptr, layout.mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd.get(), 0),
                          layout.mappingSize);
    threads.emplace_back([this] { accepting(); });
    threads.emplace_back([this] {
      auto *header = reinterpret_cast<wire::RingHeader *>(ringMap.data());
      for (uint64_t seq = 1; !ending; ++seq) {
        header->sequence[seq % 3].store(seq, std::memory_order_release);
        newest = seq;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([this, kind] {
        while (!ending) {
          int s = target.load();
          if (s < 0 || !waitWritable(s, 10)) {  // none connected, or it has gone
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          uint64_t seq = newest;
          if (kind == Notices) {
            fs::sendMessage(s, wire::encode(wire::Frame{uint32_t(seq % 3), seq, 0}));
          } else {
            const uint8_t junk[13] = {0xAB};
            fs::sendMessage(s, junk);
          }
        }
      });
  }
  ~FloodServer() {
    ending = true;
    shutdown(listener.get(), SHUT_RDWR);
    for (auto &t : threads) t.join();
    unlink(path.c_str());
  }
  void accepting() {
    while (!ending) {
      if (!fs::waitReadable(listener.get(), 10)) continue;
      fs::UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      uint8_t buffer[64];
      if (!c || !fs::waitReadable(c.get(), 100)) continue;
      ssize_t n = recv(c.get(), buffer, sizeof buffer, 0);
      wire::Message m;
      const char *error;
      if (n <= 0 || !wire::decode({buffer, size_t(n)}, m, error)) continue;
      fs::sendMessage(c.get(), wire::encode(wire::Hello{1, "FLOOD", "kesu-send", "flood"}));
      if (std::get<wire::Request>(m).mode != wire::Mode::Receive) continue;
      fs::sendMessage(c.get(), wire::encode(layout), ringFd.get());
      target = c.get();
      connections.push_back(std::move(c));  // kept until the end: the flooders may still write
    }
  }
};

// The time Receiver::stop takes while its server floods it: 0, valid frame notices from
// four threads; 1, garbage from four threads; 2, an honest server publishing 1x1 frames
// as fast as it can. Each iteration connects a new receiver, lets it read for 20 ms, and
// times its stop; the frames it delivered meanwhile are counted too.
void StopWhileFlooded(benchmark::State &state) {
  char name[] = "/tmp/kesu-fs-bench-XXXXXX";
  std::string dir = mkdtemp(name);
  std::unique_ptr<FloodServer> flood;
  std::unique_ptr<fs::Server> honest;
  std::atomic<bool> ending{false};
  std::thread publisher;
  if (state.range(0) < 2) {
    flood = std::make_unique<FloodServer>(dir, state.range(0) == 0 ? FloodServer::Notices : FloodServer::Garbage);
  } else {
    honest = std::make_unique<fs::Server>("kesu-send", "bench", dir);
    publisher = std::thread([&] {
      const uint8_t pixel[4] = {1, 2, 3, 255};
      while (!ending) honest->publish({pixel, 1, 1, 4});
    });
  }
  double worstUs = 0, totalUs = 0, delivered = 0;
  int64_t stops = 0;
  for (auto _ : state) {
    std::atomic<uint64_t> got{0};
    fs::Receiver receiver({}, [&](const fs::FrameRef &) { got.fetch_add(1, std::memory_order_relaxed); }, dir);
    while (receiver.stats().connections == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t start = fs::monotonicNs();
    receiver.stop();
    double us = double(fs::monotonicNs() - start) / 1000.0;
    state.SetIterationTime(us / 1e6);
    worstUs = std::max(worstUs, us);
    totalUs += us;
    delivered += double(got.load());
    ++stops;
  }
  ending = true;
  if (publisher.joinable()) publisher.join();
  flood.reset();
  honest.reset();
  std::filesystem::remove_all(dir);
  state.counters["us_stop_mean"] = totalUs / double(stops);
  state.counters["us_stop_max"] = worstUs;
  state.counters["frames_in_20ms"] = delivered / double(stops);
}
BENCHMARK(StopWhileFlooded)->Arg(0)->Arg(1)->Arg(2)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
