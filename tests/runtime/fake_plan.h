// A stand-in for the composition's event flow, for tests and benchmarks of the
// runtime's scheduling: an event plan (chains with upstream lists and the chain that
// schedules each), and trigger and chain workers that follow the composition's
// procedure against the runtime's calls, with no nodes. Each event records which
// chains ran and whether each started after all its upstream chains; the records
// are plain bytes, so that missing synchronisation in the runtime shows up under
// ThreadSanitizer as well as in the checks.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/vuo_runtime.h"
#include "platform/runtime/vuo_runtime_control.h"

namespace kesu::test {

constexpr int kByTrigger = -1;  // scheduled by the trigger worker before the chain in place
constexpr int kInPlace = -2;    // run in place by the trigger worker

struct PlanChain {
  std::vector<unsigned long> upstream;
  int scheduledBy;  // a chain index, kByTrigger or kInPlace
};

struct Plan {
  std::vector<PlanChain> chains;
  // For each chain, the chains that it schedules, ascending.
  std::vector<std::vector<unsigned long>> schedules() const {
    std::vector<std::vector<unsigned long>> s(chains.size());
    for (unsigned long c = 0; c < chains.size(); ++c) {
      if (chains[c].scheduledBy >= 0) s[chains[c].scheduledBy].push_back(c);
    }
    return s;
  }
};

// The OSC trigger's shape: roots 0 (scheduled by the trigger worker) and 4 (in
// place), fan-outs of two and ten, fan-ins of ten and twelve.
inline Plan oscPlan() {
  Plan p;
  auto add = [&p](std::vector<unsigned long> up, int by) { p.chains.push_back({std::move(up), by}); };
  add({}, kByTrigger);  // 0
  add({0}, 0);          // 1
  add({0, 1}, 0);       // 2
  add({2}, 2);          // 3
  add({}, kInPlace);    // 4
  for (unsigned long c = 5; c <= 14; ++c) add({3}, 3);  // the ten boxes
  const unsigned long productOf[] = {12, 14, 5, 6, 7, 8, 9, 10, 11, 13};  // chains 15 to 24
  for (unsigned long box : productOf) add({4, box}, static_cast<int>(box));
  add({2}, 2);                                                        // 25
  add({15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 17);                  // 26
  add({26}, 26);                                                      // 27
  add({4, 25}, 25);                                                   // 28
  add({26, 27}, 26);                                                  // 29
  const int filterOf[] = {17, 18, 19, 20, 21, 22, 23, 15, 16, 24};    // chains 30 to 39
  for (int product : filterOf) add({static_cast<unsigned long>(product)}, product);
  add({28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, 29);          // 40
  return p;
}

// 0 in place; 1 and 2 after 0; 3 after 1 and 2, scheduled by 1.
inline Plan diamondPlan() {
  return {{{{}, kInPlace}, {{0}, 0}, {{0}, 0}, {{1, 2}, 1}}};
}

// 0 in place; 1 to n after 0; n + 1 after all of 1 to n, scheduled by the middle one.
inline Plan fanInPlan(unsigned long n) {
  Plan p{{{{}, kInPlace}}};
  std::vector<unsigned long> all;
  for (unsigned long c = 1; c <= n; ++c) {
    p.chains.push_back({{0}, 0});
    all.push_back(c);
  }
  p.chains.push_back({all, static_cast<int>(n / 2)});
  return p;
}

struct RunOptions {
  // The trigger worker schedules every chain itself, before the chain in place, in
  // descending chain index: each chain is scheduled before its upstream chains.
  bool scheduleAllUpFront = false;
  // Spin a pseudo-random few microseconds in each chain, to vary the interleaving.
  bool jitter = false;
};

// Fires events of one plan into one runtime state and tallies the outcome.
class PlanRunner {
 public:
  PlanRunner(VuoRuntimeState *runtime, Plan plan, RunOptions options = {})
      : runtime_(runtime), plan_(std::move(plan)), schedules_(plan_.schedules()), options_(options) {
    for (unsigned long c = 0; c < plan_.chains.size(); ++c) {
      if (plan_.chains[c].scheduledBy == kInPlace) inPlace_ = static_cast<long>(c);
    }
  }

  // Like a trigger entry function: an event with its own composition state, an event
  // id, and the trigger worker scheduled on `queue`.
  void fire(dispatch_queue_t queue) {
    auto *event = new Event(this);
    vuoScheduleTriggerWorker(event->state, queue, event, &Event::triggerWorker, 1,
                             static_cast<int>(plan_.chains.size()) + 1, event->eventId,
                             static_cast<int>(plan_.chains.size()));
  }

  long eventsCompleted() const { return completed_.load(); }
  long eventsPaused() const { return paused_.load(); }
  long eventsWithFaults() const { return faulty_.load(); }

 private:
  static constexpr unsigned long kMaxChains = 80;

  struct Event {
    explicit Event(PlanRunner *runner)
        : runner(runner),
          state(vuoCreateCompositionState(runner->runtime_, "Top")),
          eventId(vuoGetNextEventId(state)) {}
    ~Event() {
      runner->tally(*this);
      free(state);
    }

    PlanRunner *runner;
    void *state;
    unsigned long eventId;
    std::atomic<int> references{1};  // the trigger worker's
    bool wasPaused = false;
    // Small on purpose: an event record of many kilobytes would have the allocator
    // trimming the heap and flushing every CPU's TLB, which is no cost of the runtime.
    struct Marks {
      char ran = 0, finished = 0, startedEarly = 0;
    };
    Marks marks[kMaxChains];

    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release() {
      if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    void schedule(unsigned long chain) {
      const std::vector<unsigned long> &up = runner->plan_.chains[chain].upstream;
      auto *indices = static_cast<unsigned long *>(malloc(up.size() * sizeof(unsigned long)));
      if (!up.empty()) memcpy(indices, up.data(), up.size() * sizeof(unsigned long));
      retain();
      vuoScheduleChainWorker(state, dispatch_get_global_queue(0, 0), this, workerOf(chain), 1, 1,
                             eventId, chain, indices, static_cast<int>(up.size()));
    }

    void runChain(unsigned long chain) {
      for (unsigned long u : runner->plan_.chains[chain].upstream) {
        if (!marks[u].finished) marks[chain].startedEarly = 1;
      }
      ++marks[chain].ran;
      if (runner->options_.jitter) spin(chain);
      if (!runner->options_.scheduleAllUpFront) {
        for (unsigned long s : runner->schedules_[chain]) schedule(s);
      }
      marks[chain].finished = 1;
      vuoReturnThreadsForChainWorker(state, eventId, chain);
    }

    void spin(unsigned long chain) {
      unsigned long x = (eventId * 2654435761u + chain * 40503u) % 4000;
      std::atomic<unsigned long> sink{0};
      for (unsigned long i = 0; i < x; ++i) sink.fetch_add(i, std::memory_order_relaxed);
    }

    static void triggerWorker(void *context) {
      auto *e = static_cast<Event *>(context);
      const Plan &plan = e->runner->plan_;
      if (vuoIsPaused(e->state)) {
        e->wasPaused = true;
        vuoSendEventFinished(e->state, e->eventId);
        vuoReturnThreadsForTriggerWorker(e->state, e->eventId);
      } else if (plan.chains.empty()) {
        vuoReturnThreadsForTriggerWorker(e->state, e->eventId);
      } else {
        for (unsigned long c = plan.chains.size(); c-- > 0;) {
          bool byTrigger = plan.chains[c].scheduledBy == kByTrigger;
          if (e->runner->options_.scheduleAllUpFront ? plan.chains[c].scheduledBy != kInPlace
                                                      : byTrigger)
            e->schedule(c);
        }
        if (e->runner->inPlace_ >= 0) {
          auto chain = static_cast<unsigned long>(e->runner->inPlace_);
          vuoGrantThreadsToChain(e->state, 1, 1, e->eventId, chain);
          e->runChain(chain);
        }
      }
      e->release();
    }

    template <unsigned long C>
    static void chainWorker(void *context) {
      auto *e = static_cast<Event *>(context);
      e->runChain(C);
      e->release();
    }

    template <unsigned long... C>
    static constexpr VuoWorkerFunction workerTable(unsigned long chain,
                                                   std::integer_sequence<unsigned long, C...>) {
      constexpr VuoWorkerFunction table[] = {&chainWorker<C>...};
      return table[chain];
    }
    static VuoWorkerFunction workerOf(unsigned long chain) {
      return workerTable(chain, std::make_integer_sequence<unsigned long, kMaxChains>{});
    }
  };

  void tally(const Event &e) {
    if (e.wasPaused) {
      bool anyRan = false;
      for (unsigned long c = 0; c < plan_.chains.size(); ++c) anyRan |= e.marks[c].ran != 0;
      (anyRan ? faulty_ : paused_).fetch_add(1);
      return;
    }
    bool good = true;
    for (unsigned long c = 0; c < plan_.chains.size(); ++c)
      good &= e.marks[c].ran == 1 && !e.marks[c].startedEarly;
    (good ? completed_ : faulty_).fetch_add(1);
  }

  VuoRuntimeState *runtime_;
  Plan plan_;
  std::vector<std::vector<unsigned long>> schedules_;
  RunOptions options_;
  long inPlace_ = -1;
  std::atomic<long> completed_{0}, paused_{0}, faulty_{0};
};

}  // namespace kesu::test
