// The 186 cables of the graph, in the order in which a transmission serves them, and
// what follows from them at compile time: each source port's cables, each node's
// wait set and the nodes downstream of a trigger.
//
// A source port's cables are served in ascending byte order of their destinations'
// node identifiers, except that each of the ten box products feeds its item of
// MakeList18 before its change filter, so that the product list is complete before
// any change filter of the frame reports. The table below is written in serving
// order and checked against that rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "composition/graph/node_table.h"

namespace kesu::nodes {

using graph::kNodeCount;
using graph::kPortCount;
using graph::kPorts;

struct Cable {
  uint16_t from;  // index in kPorts: an output or a trigger port
  uint16_t to;    // index in kPorts: an input port

  // Event-only when either end carries no data; the destination then keeps its value.
  constexpr bool carriesData() const {
    return kPorts[from].typeIndex != graph::kEventOnly && kPorts[to].typeIndex != graph::kEventOnly;
  }
};

namespace detail {

// The kPorts index of "Node:port", resolved at compile time; kPortCount if none.
constexpr std::size_t portIndexOf(std::size_t node, std::string_view name) {
  for (std::size_t i = 0; node < kNodeCount && i < graph::portCountOfNode(node); ++i)
    if (name == graph::port(node, i).name) return graph::kFirstPort[node] + i;
  return kPortCount;
}
constexpr std::size_t portIndexOf(std::string_view identifier) {
  const std::size_t colon = identifier.find(':');
  return portIndexOf(graph::nodeIndexOf(identifier.substr(0, colon)),
                     identifier.substr(colon + 1));
}

struct NamedCable {
  const char *from, *to;
};

// Cables outside the eleven measurement chains, grouped by source port.
inline constexpr NamedCable kNamedCables[] = {
    {"ReceiveImageViaSyphon3:receivedImage", "HoldValue5:update"},
    {"ReceiveImageViaSyphon3:receivedImage", "SelectOutput5:in"},
    {"HoldValue5:heldValue", "Switch2:toggle"},
    {"Switch2:value", "SelectOutput5:which"},
    {"SelectOutput5:falseOption", "SelectInput4:falseOption"},
    {"SelectInput4:out", "BlurImage:image"},
    {"BlurImage:blurredImage", "BlendImages4:background"},
    {"BlurImage:blurredImage", "ConvertImageToVideoFrame:image"},
    {"ConvertImageToVideoFrame:videoFrame", "Enqueue2:addItem"},
    {"Enqueue2:list", "GetFirstItemInList3:list"},
    {"GetFirstItemInList3:firstItem", "ConvertFrameToImage2:frame"},
    {"ConvertFrameToImage2:image", "BlendImages4:foreground"},
    {"BlendImages4:blended", "ImproveDownscalingQuality2:image"},
    {"BlendImages4:blended", "ResizeImage2:image"},
    {"ImproveDownscalingQuality2:outputImage", "ResizeImage5:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage19:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage2:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage20:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage3:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage4:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage5:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage6:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage7:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage8:image"},
    {"ResizeImage5:resizedImage", "SampleColorFromImage9:image"},
    {"ResizeImage2:resizedImage", "CropImage16:image"},
    {"CropImage16:croppedImage", "ResizeImage18:image"},
    {"ResizeImage18:resizedImage", "SampleColorFromImage18:image"},
    {"MakeList18:list", "Add9:values"},
    {"Add9:sum", "Divide:a"},
    {"Divide:quotient", "Enqueue:addItem"},
    {"Divide:quotient", "MakeList22:1"},
    {"Enqueue:list", "GetFirstItemInList2:list"},
    {"GetFirstItemInList2:firstItem", "MakeList22:2"},
    {"MakeList22:list", "Average:values"},
    {"Average:averageValue", "AllowChanges10:value"},
    {"AllowChanges10:changedValue", "MakeMessage18:data1"},
    {"MakeMessage18:message", "MakeList5:12"},
    {"MakeList5:list", "SendOSCMessages:sendMessages"},
    {"ReceiveOSCMessages:receivedMessage", "FilterByAddress:message"},
    {"ReceiveOSCMessages:receivedMessage", "FilterByAddress5:message"},
    {"FilterByAddress5:filteredMessage", "GetMessageValues3:message"},
    {"GetMessageValues3:data1", "SelectInput4:which"},
    {"FilterByAddress:filteredMessage", "GetMessageValues:message"},
    {"GetMessageValues:data1", "MakeList35:1"},
    {"MakeList35:list", "Add17:values"},
    {"Add17:sum", "ShareValue2:value"},
    {"ShareValue2:sameValue", "MakeList:1"},
    {"ShareValue2:sameValue", "MakeList11:1"},
    {"ShareValue2:sameValue", "MakeList12:1"},
    {"ShareValue2:sameValue", "MakeList13:1"},
    {"ShareValue2:sameValue", "MakeList14:1"},
    {"ShareValue2:sameValue", "MakeList15:1"},
    {"ShareValue2:sameValue", "MakeList16:1"},
    {"ShareValue2:sameValue", "MakeList17:1"},
    {"ShareValue2:sameValue", "MakeList37:1"},
    {"ShareValue2:sameValue", "MakeList38:1"},
    {"ShareValue2:sameValue", "MakeList41:1"},
    {"FireOnStart4:started", "SpecifyOSCInput:name"},
    {"SpecifyOSCInput:device", "ReceiveOSCMessages:device"},
    {"FireOnStart:started", "SpecifyOSCOutput2:name"},
    {"SpecifyOSCOutput2:device", "GetOSCOutputValues2:device"},
    {"GetOSCOutputValues2:name", "SpecifyOSCIPOutput2:name"},
    {"GetOSCOutputValues2:ipAddress", "SpecifyOSCIPOutput2:ipAddress"},
    {"GetOSCOutputValues2:port", "SpecifyOSCIPOutput2:port"},
    {"SpecifyOSCIPOutput2:device", "SendOSCMessages:device"},
};

// One measurement chain: sampler S, colour channels G, three-item list L3, sum A,
// two-item list L2 (item 1 is the gain), product M, change filter F and message E,
// whose message is item `message` of MakeList5; a box product is also item `box` of
// MakeList18 (0 for the top strip, which has none).
struct Measurement {
  const char *S, *G, *L3, *A, *L2, *M;
  const char *box;
  const char *F, *E;
  const char *message;
};

inline constexpr Measurement kMeasurements[] = {
    {"SampleColorFromImage2", "GetRGBColorValues", "MakeList6", "Add", "MakeList", "Multiply", "1", "AllowChanges9", "MakeMessage12", "1"},
    {"SampleColorFromImage3", "GetRGBColorValues2", "MakeList2", "Add2", "MakeList11", "Multiply2", "2", "AllowChanges12", "MakeMessage2", "2"},
    {"SampleColorFromImage4", "GetRGBColorValues3", "MakeList3", "Add3", "MakeList12", "Multiply3", "3", "AllowChanges13", "MakeMessage3", "3"},
    {"SampleColorFromImage5", "GetRGBColorValues4", "MakeList4", "Add4", "MakeList13", "Multiply4", "4", "AllowChanges14", "MakeMessage4", "4"},
    {"SampleColorFromImage6", "GetRGBColorValues5", "MakeList7", "Add5", "MakeList14", "Multiply5", "5", "AllowChanges15", "MakeMessage5", "5"},
    {"SampleColorFromImage7", "GetRGBColorValues6", "MakeList8", "Add6", "MakeList15", "Multiply6", "6", "AllowChanges16", "MakeMessage6", "6"},
    {"SampleColorFromImage8", "GetRGBColorValues7", "MakeList9", "Add7", "MakeList16", "Multiply7", "7", "AllowChanges20", "MakeMessage7", "7"},
    {"SampleColorFromImage9", "GetRGBColorValues8", "MakeList10", "Add8", "MakeList17", "Multiply8", "8", "AllowChanges21", "MakeMessage8", "8"},
    {"SampleColorFromImage19", "GetRGBColorValues18", "MakeList39", "Add19", "MakeList38", "Multiply18", "9", "AllowChanges22", "MakeMessage20", "9"},
    {"SampleColorFromImage20", "GetRGBColorValues19", "MakeList40", "Add20", "MakeList41", "Multiply19", "10", "AllowChanges23", "MakeMessage21", "10"},
    {"SampleColorFromImage18", "GetRGBColorValues17", "MakeList36", "Add18", "MakeList37", "Multiply17", nullptr, "AllowChanges11", "MakeMessage19", "11"},
};

constexpr Cable cable(const char *fromNode, const char *fromPort, const char *toNode,
                      const char *toPort) {
  return {static_cast<uint16_t>(portIndexOf(graph::nodeIndexOf(fromNode), fromPort)),
          static_cast<uint16_t>(portIndexOf(graph::nodeIndexOf(toNode), toPort))};
}

inline constexpr std::size_t kCableCount = std::size(kNamedCables) + 10 * 11 + 10;

constexpr std::array<Cable, kCableCount> makeCables() {
  std::array<Cable, kCableCount> cables{};
  std::size_t n = 0;
  for (const NamedCable &c : kNamedCables)
    cables[n++] = {static_cast<uint16_t>(portIndexOf(c.from)), static_cast<uint16_t>(portIndexOf(c.to))};
  for (const Measurement &m : kMeasurements) {
    cables[n++] = cable(m.S, "color", m.G, "color");
    cables[n++] = cable(m.G, "red", m.L3, "1");
    cables[n++] = cable(m.G, "green", m.L3, "2");
    cables[n++] = cable(m.G, "blue", m.L3, "3");
    cables[n++] = cable(m.L3, "list", m.A, "values");
    cables[n++] = cable(m.A, "sum", m.L2, "2");
    cables[n++] = cable(m.L2, "list", m.M, "values");
    if (m.box) cables[n++] = cable(m.M, "product", "MakeList18", m.box);
    cables[n++] = cable(m.M, "product", m.F, "value");
    cables[n++] = cable(m.F, "changedValue", m.E, "data1");
    cables[n++] = cable(m.E, "message", "MakeList5", m.message);
  }
  return cables;
}

}  // namespace detail

inline constexpr std::array<Cable, detail::kCableCount> kCables = detail::makeCables();

// The cables of source port `from` (a kPorts index), in serving order.
template <std::size_t From>
constexpr auto cablesFrom() {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const Cable &c : kCables) n += c.from == From;
    return n;
  }();
  std::array<Cable, count> out{};
  std::size_t n = 0;
  for (const Cable &c : kCables)
    if (c.from == From) out[n++] = c;
  return out;
}

// A set of node indices, usable at compile time.
struct NodeSet {
  std::array<bool, kNodeCount> has{};

  constexpr NodeSet &set(std::size_t node) {
    has[node] = true;
    return *this;
  }
  constexpr bool test(std::size_t node) const { return has[node]; }
  constexpr std::size_t count() const {
    std::size_t n = 0;
    for (bool b : has) n += b;
    return n;
  }
  constexpr bool any() const { return count() > 0; }
  constexpr NodeSet &operator|=(const NodeSet &o) {
    for (std::size_t i = 0; i < kNodeCount; ++i) has[i] = has[i] || o.has[i];
    return *this;
  }
  constexpr NodeSet without(const NodeSet &o) const {
    NodeSet r = *this;
    for (std::size_t i = 0; i < kNodeCount; ++i) r.has[i] = has[i] && !o.has[i];
    return r;
  }
  constexpr bool operator==(const NodeSet &) const = default;
};

// The nodes that the outputs of `node` are cabled to (trigger ports left out: only
// trigger workers transmit them).
constexpr NodeSet nodesFedBy(std::size_t node) {
  NodeSet fed;
  for (const Cable &c : kCables)
    if (kPorts[c.from].nodeIndex == node && kPorts[c.from].direction == graph::Direction::Output)
      fed.set(kPorts[c.to].nodeIndex);
  return fed;
}

// Everything downstream of the nodes in `start`, through outputs only.
constexpr NodeSet downstreamOf(NodeSet start) {
  NodeSet reached;
  NodeSet frontier = start;
  while (frontier.any()) {
    NodeSet next;
    for (std::size_t n = 0; n < kNodeCount; ++n)
      if (frontier.test(n)) next |= nodesFedBy(n);
    next = next.without(reached);
    reached |= next;
    frontier = next;
  }
  return reached;
}

// The nodes a chain claims between a node's execute and its transmit: none, the one
// node its outputs feed, or, when they feed several, everything downstream of it, so
// that the claims stay in ascending node index whatever the nodes' transmissions
// reach.
constexpr NodeSet waitSetOf(std::size_t node) {
  const NodeSet fed = nodesFedBy(node);
  return fed.count() <= 1 ? fed : downstreamOf(NodeSet().set(node));
}

// The nodes a trigger's event holds: the trigger node and everything its cables reach.
constexpr NodeSet triggerDownstream(std::size_t triggerPort) {
  NodeSet start;
  for (const Cable &c : kCables)
    if (c.from == triggerPort) start.set(kPorts[c.to].nodeIndex);
  NodeSet all = downstreamOf(start);
  all |= start;
  return all.set(kPorts[triggerPort].nodeIndex);
}

// Set bits as an array of ascending node indices.
template <const NodeSet &Set>
constexpr auto nodesOf() {
  std::array<uint8_t, Set.count()> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kNodeCount; ++i)
    if (Set.test(i)) out[n++] = static_cast<uint8_t>(i);
  return out;
}

namespace detail {

constexpr bool isBoxProductToMakeList18(const Cable &c) {
  const std::string_view from = graph::kNodes[kPorts[c.from].nodeIndex].identifier;
  return from.starts_with("Multiply") &&
         std::string_view(graph::kNodes[kPorts[c.to].nodeIndex].identifier) == "MakeList18";
}

constexpr bool cablesAreWellFormed() {
  std::array<int, kPortCount> into{};
  std::size_t eventOnly = 0;
  for (std::size_t i = 0; i < kCables.size(); ++i) {
    const Cable &c = kCables[i];
    if (c.from >= kPortCount || c.to >= kPortCount) return false;
    const graph::PortRecord &from = kPorts[c.from], &to = kPorts[c.to];
    if (from.direction == graph::Direction::Input || to.direction != graph::Direction::Input)
      return false;
    if (to.portIndex == 0 || from.nodeIndex == to.nodeIndex) return false;  // never into refresh
    if (c.carriesData() ? from.typeIndex != to.typeIndex : false) return false;
    eventOnly += !c.carriesData();
    if (++into[c.to] > 1) return false;
    // Cables of one source stand together, in serving order.
    if (i > 0 && kCables[i - 1].from != c.from) {
      for (std::size_t j = 0; j + 1 < i; ++j)
        if (kCables[j].from == c.from) return false;
    }
    if (i > 0 && kCables[i - 1].from == c.from) {
      const Cable &p = kCables[i - 1];
      const std::string_view a = graph::kNodes[kPorts[p.to].nodeIndex].identifier;
      const std::string_view b = graph::kNodes[to.nodeIndex].identifier;
      if (a == b) return false;  // no source feeds one node twice
      if (!(isBoxProductToMakeList18(p) || (!isBoxProductToMakeList18(c) && a < b))) return false;
    }
  }
  return eventOnly == 4;
}

constexpr std::size_t countCabledOutputs() {
  std::size_t n = 0;
  for (std::size_t p = 0; p < kPortCount; ++p) {
    if (kPorts[p].direction != graph::Direction::Output) continue;
    for (const Cable &c : kCables)
      if (c.from == p) {
        ++n;
        break;
      }
  }
  return n;
}

}  // namespace detail

static_assert(kCables.size() == 186);
static_assert(detail::cablesAreWellFormed());
static_assert(detail::countCabledOutputs() == 148);

}  // namespace kesu::nodes
