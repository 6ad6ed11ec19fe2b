// Events through the entry functions, run by the runtime's trigger and chain workers
// with no runner attached: a control message's latency to the OSC sender's call and
// the throughput of many in flight, and a frame event's own cost on tiny pictures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include "bench/composition/inputs.h"

// The moment SendOSCMessages calls the sender.
namespace sent {
std::atomic<long> calls{0};
std::atomic<long> lastNs{0};
long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace sent

// Where one event's time goes: when each chain of the OSC plan starts and finishes,
// taken only while `on` is set (one event in flight).
namespace timeline {
std::atomic<bool> on{false};
constexpr std::size_t kChains = 41;
std::atomic<long> start[kChains], finish[kChains];
std::atomic<long> entryReturned{0}, triggerWorkerStarted{0};
struct Shim {
  VuoWorkerFunction worker;
  void *context;
  unsigned long chain;
};
void runShim(void *p) {
  const Shim shim = *static_cast<Shim *>(p);
  delete static_cast<Shim *>(p);
  (shim.chain < kChains ? start[shim.chain] : triggerWorkerStarted)
      .store(sent::nowNs(), std::memory_order_relaxed);
  shim.worker(shim.context);
}
}  // namespace timeline

extern "C" {
void __real_vuoScheduleTriggerWorker(void *, dispatch_queue_t, void *, VuoWorkerFunction, int, int,
                                     unsigned long, int);
void __wrap_vuoScheduleTriggerWorker(void *state, dispatch_queue_t queue, void *context,
                                     VuoWorkerFunction worker, int minThreads, int maxThreads,
                                     unsigned long eventId, int chainCount) {
  if (timeline::on.load(std::memory_order_relaxed)) {
    context = new timeline::Shim{worker, context, timeline::kChains};
    worker = timeline::runShim;
  }
  __real_vuoScheduleTriggerWorker(state, queue, context, worker, minThreads, maxThreads, eventId,
                                  chainCount);
}
void __real_vuoScheduleChainWorker(void *, dispatch_queue_t, void *, VuoWorkerFunction, int, int,
                                   unsigned long, unsigned long, unsigned long *, int);
void __real_vuoGrantThreadsToChain(void *, int, int, unsigned long, unsigned long);
void __real_vuoReturnThreadsForChainWorker(void *, unsigned long, unsigned long);

void __wrap_vuoScheduleChainWorker(void *state, dispatch_queue_t queue, void *context,
                                   VuoWorkerFunction worker, int minThreads, int maxThreads,
                                   unsigned long eventId, unsigned long chain,
                                   unsigned long *upstream, int upstreamCount) {
  if (timeline::on.load(std::memory_order_relaxed) && chain < timeline::kChains) {
    context = new timeline::Shim{worker, context, chain};
    worker = timeline::runShim;
  }
  __real_vuoScheduleChainWorker(state, queue, context, worker, minThreads, maxThreads, eventId,
                                chain, upstream, upstreamCount);
}
void __wrap_vuoGrantThreadsToChain(void *state, int minThreads, int maxThreads,
                                   unsigned long eventId, unsigned long chain) {
  if (timeline::on.load(std::memory_order_relaxed) && chain < timeline::kChains)
    timeline::start[chain].store(sent::nowNs(), std::memory_order_relaxed);
  __real_vuoGrantThreadsToChain(state, minThreads, maxThreads, eventId, chain);
}
void __wrap_vuoReturnThreadsForChainWorker(void *state, unsigned long eventId, unsigned long chain) {
  if (timeline::on.load(std::memory_order_relaxed) && chain < timeline::kChains)
    timeline::finish[chain].store(sent::nowNs(), std::memory_order_relaxed);
  __real_vuoReturnThreadsForChainWorker(state, eventId, chain);
}

void __real_vuo_osc_send__nodeInstanceEvent(VuoInstanceData *, VuoOscOutputDevice,
                                            VuoList_VuoOscMessage, bool);
void __wrap_vuo_osc_send__nodeInstanceEvent(VuoInstanceData *instance, VuoOscOutputDevice device,
                                            VuoList_VuoOscMessage messages, bool event) {
  sent::lastNs.store(sent::nowNs(), std::memory_order_relaxed);
  sent::calls.fetch_add(1, std::memory_order_release);
  __real_vuo_osc_send__nodeInstanceEvent(instance, device, messages, event);
}
}

namespace {

using namespace std::chrono_literals;

// The composition started as main starts it, without frame sharing, and no runner.
struct Running : road::Road {
  Running() {
    setenv("KESU_FRAMESHARING_DIR", "/nonexistent-kesu-bench-dir", 1);
    telemetry.keepLines = false;
    vuoRuntimeStateSetTelemetrySink(runtime, nullptr);
    vuoInstanceTriggerStart();
    settle();
  }
  ~Running() { vuoInstanceTriggerStop(); }
  void settle() { vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER); }
  void frame(VuoImage image) {
    Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(image);
  }
  void control(VuoOscMessage m) { Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage(m); }
  // Lights "/kesu/x1" so that every change of gain changes what is sent.
  void lightTheLeftTenth() {
    VuoOscMessage amp = road::message("/kesu/amp", "0.99", "float32");
    VuoOscMessage_retain(amp);
    control(amp);
    settle();
    VuoOscMessage_release(amp);
    for (int i = 0; i < 10; ++i) passedFrame(road::picture(320, 180, 100));
    passedFrame(road::picture(320, 180, 100, 32, 255));
  }
  void passedFrame(VuoImage image) {
    VuoImage_retain(image);
    for (int i = 0; i < 2; ++i) {
      frame(image);
      settle();
    }
    VuoImage_release(image);
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report(benchmark::State &bench, const std::vector<double> &us) {
  if (us.empty()) return;
  bench.counters["median_us"] = percentile(us, 0.5);
  bench.counters["p99_us"] = percentile(us, 0.99);
  bench.counters["max_us"] = percentile(us, 1.0);
}

// One control message at a time: from the entry function to the sender's call.
void BM_ControlMessageLatency(benchmark::State &bench) {
  Running r;
  r.lightTheLeftTenth();
  road::Gains gains;
  std::vector<double> us;
  long i = 0;
  for (auto _ : bench) {
    const long before = sent::calls.load(std::memory_order_acquire);
    const long start = sent::nowNs();
    r.control(gains.next(i++));
    while (sent::calls.load(std::memory_order_acquire) == before) {
    }
    const double latency = static_cast<double>(sent::lastNs.load(std::memory_order_relaxed) - start) / 1e3;
    bench.SetIterationTime(latency / 1e6);
    us.push_back(latency);
    r.settle();
  }
  report(bench, us);
}
BENCHMARK(BM_ControlMessageLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// Many control messages in flight: range(0) fired back to back, then all waited for.
void BM_ControlMessageThroughput(benchmark::State &bench) {
  Running r;
  r.lightTheLeftTenth();
  road::Gains gains;
  const long batch = bench.range(0);
  const long sendsBefore = sent::calls.load();
  long i = 0;
  for (auto _ : bench) {
    for (long k = 0; k < batch; ++k) r.control(gains.next(i++));
    r.settle();
  }
  bench.SetItemsProcessed(bench.iterations() * batch);
  bench.counters["sends_per_event"] =
      static_cast<double>(sent::calls.load() - sendsBefore) / static_cast<double>(i);
}
BENCHMARK(BM_ControlMessageThroughput)->Arg(16)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

// One frame at a time, on a tiny picture: from the entry function until the event
// has finished. Every second frame goes through all 30 chains (passed); the others
// stop at SelectOutput5 (held). The pictures alternate so that the measurements move.
void BM_FrameEvent(benchmark::State &bench) {
  Running r;
  const road::Pictures pictures(bench);
  std::vector<double> passed, held;
  long i = 0;
  for (auto _ : bench) {
    const long start = sent::nowNs();
    r.frame(pictures.next(i / 2));
    r.settle();
    const double us = static_cast<double>(sent::nowNs() - start) / 1e3;
    bench.SetIterationTime(us / 1e6);
    (i++ & 1 ? passed : held).push_back(us);
  }
  report(bench, passed);
  if (!held.empty()) bench.counters["held_median_us"] = percentile(held, 0.5);
}
BENCHMARK(BM_FrameEvent)->Args({16, 9})->Args({64, 36})->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

// One control message at a time, with each chain's start and finish taken: prints
// per chain the median start and finish after the entry function's call, and the
// median wait between its last upstream chain's finish and its own start (the
// wake-up). Counters: the median of the sum of those waits along the path to the
// last chain, and the median of all waits of an event.
void BM_ControlMessageTimeline(benchmark::State &bench) {
  Running r;
  r.lightTheLeftTenth();
  road::Gains gains;
  constexpr std::size_t kChains = timeline::kChains;
  const auto &plan = kesu::events::kOscPlan;
  std::vector<std::array<double, kChains>> starts, finishes;
  std::vector<double> sendAt, pathWait, allWait, entry, trigger;
  timeline::on = true;
  long i = 0;
  for (auto _ : bench) {
    const long before = sent::calls.load(std::memory_order_acquire);
    const long t0 = sent::nowNs();
    r.control(gains.next(i++));
    timeline::entryReturned.store(sent::nowNs(), std::memory_order_relaxed);
    r.settle();
    if (sent::calls.load() == before) continue;
    entry.push_back(static_cast<double>(timeline::entryReturned.load() - t0) / 1e3);
    trigger.push_back(static_cast<double>(timeline::triggerWorkerStarted.load() - t0) / 1e3);
    std::array<double, kChains> s{}, f{};
    for (std::size_t c = 0; c < kChains; ++c) {
      s[c] = static_cast<double>(timeline::start[c].load() - t0) / 1e3;
      f[c] = static_cast<double>(timeline::finish[c].load() - t0) / 1e3;
    }
    double all = 0;
    for (std::size_t c = 0; c < kChains; ++c) {
      double latest = 0;
      for (uint8_t u : plan[c].upstream) latest = std::max(latest, f[u]);
      if (plan[c].upstream.count) all += s[c] - latest;
    }
    // Along the path that ends at the last chain: always its latest upstream.
    double path = 0;
    for (std::size_t c = kChains - 1; plan[c].upstream.count;) {
      std::size_t last = plan[c].upstream.item[0];
      for (uint8_t u : plan[c].upstream)
        if (f[u] > f[last]) last = u;
      path += s[c] - f[last];
      c = last;
    }
    starts.push_back(s);
    finishes.push_back(f);
    sendAt.push_back(static_cast<double>(sent::lastNs.load() - t0) / 1e3);
    pathWait.push_back(path);
    allWait.push_back(all);
  }
  timeline::on = false;
  if (starts.empty()) return;
  report(bench, sendAt);
  bench.counters["path_wait_us"] = percentile(pathWait, 0.5);
  bench.counters["all_waits_us"] = percentile(allWait, 0.5);
  bench.counters["entry_returned_us"] = percentile(entry, 0.5);
  bench.counters["trigger_worker_us"] = percentile(trigger, 0.5);
  std::fprintf(stderr, "chain  start_us  finish_us  wait_us (medians)\n");
  for (std::size_t c = 0; c < kChains; ++c) {
    std::vector<double> s, f, w;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      s.push_back(starts[k][c]);
      f.push_back(finishes[k][c]);
      double latest = 0;
      for (uint8_t u : plan[c].upstream) latest = std::max(latest, finishes[k][u]);
      w.push_back(plan[c].upstream.count ? starts[k][c] - latest : 0);
    }
    std::fprintf(stderr, "%5zu %9.1f %10.1f %8.1f\n", c, percentile(s, 0.5), percentile(f, 0.5),
                 percentile(w, 0.5));
  }
}
BENCHMARK(BM_ControlMessageTimeline)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
