// The event plans of the four triggers whose events run node steps: every chain's
// node steps in order, the chains that must finish before it starts, and the chains
// that it schedules once its steps have run. Compile-time data, checked against the
// cables below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "composition/graph/node_table.h"
#include "composition/nodes/cables.h"

namespace kesu::events {

// A short list of small numbers, usable at compile time.
template <std::size_t Capacity>
struct List {
  std::array<uint8_t, Capacity> item{};
  uint8_t count = 0;

  constexpr List() = default;
  constexpr List(std::initializer_list<int> items) {
    for (int i : items) item[count++] = static_cast<uint8_t>(i);
  }
  constexpr const uint8_t *begin() const { return item.data(); }
  constexpr const uint8_t *end() const { return item.data() + count; }
  constexpr bool contains(int v) const {
    for (uint8_t i : *this)
      if (i == v) return true;
    return false;
  }
};

struct Chain {
  List<12> nodes;     // node indices, in the order the chain runs their steps
  List<12> upstream;  // chains that must have finished first, ascending
  List<10> schedules; // chains that this one schedules, ascending
};

// Frame: select every second frame, blur, blend with the oldest of the last four,
// measure, send.
inline constexpr Chain kImagePlan[30] = {
    /* 0 */ {{8, 9}, {}, {1}},
    /* 1 */ {{10, 13, 14}, {0}, {2, 3}},
    /* 2 */ {{15, 16, 17, 18}, {1}, {}},
    /* 3 */ {{19}, {1, 2}, {4, 15}},
    /* 4 */ {{25, 26}, {3}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    /* 5 */ {{114, 115, 116, 117, 65, 66}, {4}, {16, 19}},
    /* 6 */ {{110, 111, 112, 113, 63, 64}, {4}, {20}},
    /* 7 */ {{106, 107, 108, 109, 61, 62}, {4}, {21}},
    /* 8 */ {{53, 54, 55, 56, 57, 58}, {4}, {22}},
    /* 9 */ {{102, 103, 104, 105, 51, 52}, {4}, {23}},
    /* 10 */ {{98, 99, 100, 101, 49, 50}, {4}, {24}},
    /* 11 */ {{94, 95, 96, 97, 27, 28}, {4}, {25}},
    /* 12 */ {{90, 91, 92, 93, 67, 68}, {4}, {26}},
    /* 13 */ {{86, 87, 88, 89, 45, 46}, {4}, {28}},
    /* 14 */ {{80, 81, 82, 83, 84, 85}, {4}, {27}},
    /* 15 */ {{69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79}, {3}, {}},
    /* 16 */ {{118, 119, 120}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {17, 18}},
    /* 17 */ {{121, 122}, {16}, {}},
    /* 18 */ {{123, 124, 125, 126}, {16, 17}, {29}},
    /* 19 */ {{39, 40}, {5}, {}},
    /* 20 */ {{37, 38}, {6}, {}},
    /* 21 */ {{35, 36}, {7}, {}},
    /* 22 */ {{59, 60}, {8}, {}},
    /* 23 */ {{33, 34}, {9}, {}},
    /* 24 */ {{31, 32}, {10}, {}},
    /* 25 */ {{29, 30}, {11}, {}},
    /* 26 */ {{43, 44}, {12}, {}},
    /* 27 */ {{41, 42}, {14}, {}},
    /* 28 */ {{47, 48}, {13}, {}},
    /* 29 */ {{127, 129}, {15, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28}, {}},
};

// Control message: "/kesu/disable" and the image path behind it from chain 0, the
// gain from chain 4, and everything either reaches.
inline constexpr Chain kOscPlan[41] = {
    /* 0 */ {{11, 12, 13, 14}, {}, {1, 2}},
    /* 1 */ {{15, 16, 17, 18}, {0}, {}},
    /* 2 */ {{19}, {0, 1}, {3, 25}},
    /* 3 */ {{25, 26}, {2}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    /* 4 */ {{20, 21, 22, 23, 24}, {}, {}},
    /* 5 */ {{114, 115, 116, 117}, {3}, {17}},
    /* 6 */ {{110, 111, 112, 113}, {3}, {18}},
    /* 7 */ {{106, 107, 108, 109}, {3}, {19}},
    /* 8 */ {{53, 54, 55, 56}, {3}, {20}},
    /* 9 */ {{102, 103, 104, 105}, {3}, {21}},
    /* 10 */ {{98, 99, 100, 101}, {3}, {22}},
    /* 11 */ {{94, 95, 96, 97}, {3}, {23}},
    /* 12 */ {{90, 91, 92, 93}, {3}, {15}},
    /* 13 */ {{86, 87, 88, 89}, {3}, {24}},
    /* 14 */ {{80, 81, 82, 83}, {3}, {16}},
    /* 15 */ {{67, 68}, {4, 12}, {37}},
    /* 16 */ {{84, 85}, {4, 14}, {38}},
    /* 17 */ {{65, 66}, {4, 5}, {26, 30}},
    /* 18 */ {{63, 64}, {4, 6}, {31}},
    /* 19 */ {{61, 62}, {4, 7}, {32}},
    /* 20 */ {{57, 58}, {4, 8}, {33}},
    /* 21 */ {{51, 52}, {4, 9}, {34}},
    /* 22 */ {{49, 50}, {4, 10}, {35}},
    /* 23 */ {{27, 28}, {4, 11}, {36}},
    /* 24 */ {{45, 46}, {4, 13}, {39}},
    /* 25 */ {{69, 70, 71, 72, 73, 74, 75}, {2}, {28}},
    /* 26 */ {{118, 119, 120}, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, {27, 29}},
    /* 27 */ {{121, 122}, {26}, {}},
    /* 28 */ {{76, 77, 78, 79}, {4, 25}, {}},
    /* 29 */ {{123, 124, 125, 126}, {26, 27}, {40}},
    /* 30 */ {{39, 40}, {17}, {}},
    /* 31 */ {{37, 38}, {18}, {}},
    /* 32 */ {{35, 36}, {19}, {}},
    /* 33 */ {{59, 60}, {20}, {}},
    /* 34 */ {{33, 34}, {21}, {}},
    /* 35 */ {{31, 32}, {22}, {}},
    /* 36 */ {{29, 30}, {23}, {}},
    /* 37 */ {{43, 44}, {15}, {}},
    /* 38 */ {{41, 42}, {16}, {}},
    /* 39 */ {{47, 48}, {24}, {}},
    /* 40 */ {{127, 129}, {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, {}},
};

// The fire-on-start events set up the OSC input and output devices.
inline constexpr Chain kFireOnStart4Plan[1] = {{{4, 0}, {}, {}}};
inline constexpr Chain kFireOnStartPlan[1] = {{{5, 6, 7, 129}, {}, {}}};

// ---------------------------------------------------------------------------------
// What the plans must satisfy.

namespace detail {

using nodes::kCables;
using nodes::kPorts;
using nodes::NodeSet;

template <std::size_t N>
constexpr int chainOfNode(const Chain (&plan)[N], std::size_t node) {
  for (std::size_t c = 0; c < N; ++c)
    if (plan[c].nodes.contains(static_cast<int>(node))) return static_cast<int>(c);
  return -1;
}

// Every node of `nodes` in exactly one chain, and nothing else; each chain's
// upstream chains exactly the other chains that feed one of its nodes; every cable
// within a chain runs forward; the roots are the chains without upstream chains,
// every other chain scheduled exactly once, by one of its upstream chains, and every
// chain scheduling in ascending order.
template <std::size_t N>
constexpr bool planIsSound(const Chain (&plan)[N], NodeSet nodes, List<2> roots) {
  NodeSet seen;
  for (const Chain &chain : plan)
    for (uint8_t n : chain.nodes) {
      if (seen.test(n) || !nodes.test(n)) return false;
      seen.set(n);
    }
  if (!(seen == nodes)) return false;

  std::array<int, N> scheduledBy{};
  for (int &s : scheduledBy) s = -1;
  for (std::size_t c = 0; c < N; ++c) {
    int last = -1;
    for (uint8_t s : plan[c].schedules) {
      if (s <= last || s >= N || scheduledBy[s] != -1 || !plan[s].upstream.contains(int(c)))
        return false;
      scheduledBy[s] = static_cast<int>(c);
      last = s;
    }
  }
  for (std::size_t c = 0; c < N; ++c) {
    const bool root = roots.contains(static_cast<int>(c));
    if (root != (plan[c].upstream.count == 0)) return false;
    if (!root && scheduledBy[c] == -1) return false;
    if (root && scheduledBy[c] != -1) return false;

    std::array<bool, N> feeds{};
    for (const nodes::Cable &cable : kCables) {
      const auto &from = kPorts[cable.from];
      if (from.direction != graph::Direction::Output) continue;
      const int fromChain = chainOfNode(plan, from.nodeIndex);
      const int toChain = chainOfNode(plan, kPorts[cable.to].nodeIndex);
      if (toChain != static_cast<int>(c) || fromChain < 0) continue;
      if (fromChain == toChain) {
        // Forward within the chain.
        for (uint8_t n : plan[c].nodes) {
          if (n == kPorts[cable.to].nodeIndex) return false;
          if (n == from.nodeIndex) break;
        }
      } else {
        feeds[fromChain] = true;
      }
    }
    int last = -1;
    for (uint8_t u : plan[c].upstream) {
      if (u <= last || !feeds[u]) return false;
      last = u;
    }
    for (std::size_t u = 0; u < N; ++u)
      if (feeds[u] && !plan[c].upstream.contains(static_cast<int>(u))) return false;
  }
  return true;
}

constexpr NodeSet without(NodeSet set, std::initializer_list<int> nodes) {
  for (int n : nodes) set.has[n] = false;
  return set;
}
constexpr NodeSet setOf(std::initializer_list<int> nodes) {
  NodeSet set;
  for (int n : nodes) set.set(n);
  return set;
}

// Wait sets of all node steps of the four plans: {empty, one node, downstream}.
constexpr std::array<std::size_t, 3> waitSetKinds() {
  std::array<std::size_t, 3> kinds{};
  auto count = [&](const auto &plan) {
    for (const Chain &chain : plan)
      for (uint8_t n : chain.nodes) {
        const std::size_t fed = nodes::nodesFedBy(n).count();
        ++kinds[fed == 0 ? 0 : fed == 1 ? 1 : 2];
      }
  };
  count(kImagePlan);
  count(kOscPlan);
  count(kFireOnStart4Plan);
  count(kFireOnStartPlan);
  return kinds;
}

constexpr std::size_t kImageTrigger = graph::portRecordIndexOf("ReceiveImageViaSyphon3:receivedImage");
constexpr std::size_t kOscTrigger = graph::portRecordIndexOf("ReceiveOSCMessages:receivedMessage");
constexpr std::size_t kFireOnStart4Trigger = graph::portRecordIndexOf("FireOnStart4:started");

}  // namespace detail

static_assert(nodes::triggerDownstream(detail::kImageTrigger).count() == 115);
static_assert(nodes::triggerDownstream(detail::kOscTrigger).count() == 119);
static_assert(detail::planIsSound(kImagePlan, detail::without(nodes::triggerDownstream(detail::kImageTrigger), {1}), {0}));
static_assert(detail::planIsSound(kOscPlan, detail::without(nodes::triggerDownstream(detail::kOscTrigger), {0}), {0, 4}));
static_assert(detail::planIsSound(kFireOnStart4Plan, detail::setOf({0, 4}), {0}));
static_assert(detail::planIsSound(kFireOnStartPlan, detail::setOf({5, 6, 7, 129}), {0}));
static_assert(detail::waitSetKinds() == std::array<std::size_t, 3>{4, 205, 29});

}  // namespace kesu::events
