// The frame that every node step follows, written once.
//
// A node step is a pair of functions for one node instance, made from
// execute<Node> and transmit<Node> below and fed only compile-time data: the node's
// ports and their types (node_table.h), its class's call (NodeClass<>, one per
// class), the event role of each input, and the cables of each output (cables.h).
//
// execute<Node>(state) runs the node's class operation when any input port, refresh
// included, has an event, and returns whether it ran. transmit<Node>(state, ran)
// then passes every output that got an event along its cables and clears the node's
// events. The caller holds the claim of the node during execute and of every node
// that the transmission writes into during transmit (its wait set); neither takes a
// lock of its own.
//
// Reference counts: a reference-holding output is retained after the class wrote it
// and its old value released afterwards (all retains before all releases, so an
// output that still holds the same value keeps it); a value stored into a
// destination is retained before the destination's old value is released; a
// stateful node's instance data is retained after the call and the old instance
// data released.
//
// Telemetry: a summary is made only when the runtime wants the data of an output or
// of one of its data-carrying destinations, once per output; with no runner attached
// a transmit allocates nothing.
#pragma once

#include <array>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <utility>

#include "composition/graph/class_calls.h"
#include "composition/graph/node_table.h"
#include "composition/graph/port_types.h"
#include "composition/nodes/cables.h"

namespace kesu::nodes {

using graph::Direction;
using graph::PortType;

// The most ports any node class has, refresh included.
inline constexpr std::size_t kMaxPorts = 14;

// What one execute works on. Indexed by port index.
struct StepFrame {
  void *state;
  NodeContext *node;
  PortContext *ports[kMaxPorts];
  bool events[kMaxPorts];      // input events, read before the call
  bool classFlags[kMaxPorts];  // class event flags of outputs, false before the call
  VuoInstanceData *cell;       // stateful nodes only
};

template <std::size_t Node, std::size_t P>
using PortTypeOf = PortType<graph::port(Node, P).typeIndex>;

// ---------------------------------------------------------------------------------
// The arguments of a class call, port by port in the class's declared order.

// An input's value (a record whole), neither retained nor released.
template <std::size_t P>
struct In {
  template <std::size_t Node>
  static auto get(const StepFrame &f) {
    static_assert(graph::port(Node, P).direction == Direction::Input);
    return PortTypeOf<Node, P>::load(vuoGetPortContextData(f.ports[P]));
  }
};
// An input's event flag.
template <std::size_t P>
struct Ev {
  template <std::size_t Node>
  static bool get(const StepFrame &f) {
    static_assert(graph::port(Node, P).direction == Direction::Input);
    return f.events[P];
  }
};
// The address of an output's storage, which the class writes in place.
template <std::size_t P>
struct Out {
  template <std::size_t Node>
  static auto get(const StepFrame &f) {
    static_assert(graph::port(Node, P).direction == Direction::Output);
    return static_cast<typename PortTypeOf<Node, P>::Value *>(vuoGetPortContextData(f.ports[P]));
  }
};
// The address of an output's class event flag.
template <std::size_t P>
struct Flag {
  static constexpr std::size_t kPort = P;
  template <std::size_t Node>
  static bool *get(StepFrame &f) {
    static_assert(graph::port(Node, P).direction == Direction::Output);
    return &f.classFlags[P];
  }
};
// The instance-data cell of a stateful node.
struct Cell {
  template <std::size_t Node>
  static VuoInstanceData *get(const StepFrame &f) {
    return f.cell;
  }
};
// The trigger entry function stored in a trigger port, as its class takes it.
template <std::size_t P>
struct Trigger {
  template <std::size_t Node>
  static auto get(const StepFrame &f) {
    constexpr uint8_t type = graph::port(Node, P).typeIndex;
    static_assert(graph::port(Node, P).direction == Direction::Trigger);
    using Function = std::conditional_t<
        type == graph::kVuoOscMessage, VuoOscMessageTrigger,
        std::conditional_t<type == graph::kVuoImage, VuoImageTrigger, VuoEventTrigger>>;
    return reinterpret_cast<Function>(vuoGetPortContextTriggerFunction(f.ports[P]));
  }
};

template <typename A>
constexpr bool isFlagFor(std::size_t p) {
  if constexpr (requires { A::kPort; })
    return std::is_same_v<A, Flag<A::kPort>> && A::kPort == p;
  else
    return false;
}

// One node class's operation and how its ports feed it. `Roles` names the event
// role of each input by port index, refresh first: P passes its event to every
// output, G leaves it to the class (class-gated), B makes the node run but reaches
// no output. Ports beyond the text pass.
template <auto Function, const char *Roles, typename... Args>
struct Call {
  template <std::size_t Node>
  static void invoke(StepFrame &f) {
    Function(Args::template get<Node>(f)...);
  }
  static constexpr bool hasClassFlag(std::size_t p) { return (isFlagFor<Args>(p) || ...); }
  static constexpr bool usesCell = (std::is_same_v<Args, Cell> || ...);
  static constexpr char role(std::size_t p) {
    return p < std::char_traits<char>::length(Roles) ? Roles[p] : 'P';
  }
};

inline constexpr char kAllPass[] = "";
inline constexpr char kHoldRoles[] = "PPB";      // refresh, update, value
inline constexpr char kEnqueueRoles[] = "PBPP";  // refresh, maxItemCount, addItem, clearList
inline constexpr char kSelectOutRoles[] = "PGG";   // refresh, which, in
inline constexpr char kSelectInRoles[] = "PPGG";   // refresh, which, falseOption, trueOption
inline constexpr char kFilterRoles[] = "PGB";      // refresh, message, address
inline constexpr char kChangesRoles[] = "PG";      // refresh, value

template <uint8_t ClassIndex>
struct NodeClass;

#define KESU_NODE_CLASS(ClassIndex, Roles, Function, ...) \
  template <>                                             \
  struct NodeClass<graph::ClassIndex> : Call<Function, Roles, __VA_ARGS__> {}

// Plain values and lists.
KESU_NODE_CLASS(k_vuo_color_get_rgb, kAllPass, vuo_color_get_rgb__nodeEvent, In<1>, Out<2>, Out<3>, Out<4>, Out<5>);
KESU_NODE_CLASS(k_vuo_data_hold2_VuoInteger, kHoldRoles, vuo_data_hold2_VuoInteger__nodeEvent, Ev<1>, In<2>, Ev<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_data_share_VuoReal, kAllPass, vuo_data_share_VuoReal__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_event_allowChanges2_VuoReal, kChangesRoles, vuo_event_allowChanges2_VuoReal__nodeInstanceEvent, Cell, In<1>, Ev<1>, Out<2>, Flag<2>);
KESU_NODE_CLASS(k_vuo_list_enqueue_VuoReal, kEnqueueRoles, vuo_list_enqueue_VuoReal__nodeInstanceEvent, Cell, In<1>, Ev<1>, In<2>, Ev<2>, Ev<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_list_enqueue_VuoVideoFrame, kEnqueueRoles, vuo_list_enqueue_VuoVideoFrame__nodeInstanceEvent, Cell, In<1>, Ev<1>, In<2>, Ev<2>, Ev<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_list_get_first_VuoReal, kAllPass, vuo_list_get_first_VuoReal__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_list_get_first_VuoVideoFrame, kAllPass, vuo_list_get_first_VuoVideoFrame__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_list_make_2_VuoReal, kAllPass, vuo_list_make_2_VuoReal__nodeEvent, In<1>, Ev<1>, In<2>, Ev<2>, Out<3>, Flag<3>);
KESU_NODE_CLASS(k_vuo_list_make_3_VuoReal, kAllPass, vuo_list_make_3_VuoReal__nodeEvent, In<1>, Ev<1>, In<2>, Ev<2>, In<3>, Ev<3>, Out<4>, Flag<4>);
KESU_NODE_CLASS(k_vuo_list_make_10_VuoReal, kAllPass, vuo_list_make_10_VuoReal__nodeEvent,
                In<1>, Ev<1>, In<2>, Ev<2>, In<3>, Ev<3>, In<4>, Ev<4>, In<5>, Ev<5>, In<6>, Ev<6>,
                In<7>, Ev<7>, In<8>, Ev<8>, In<9>, Ev<9>, In<10>, Ev<10>, Out<11>, Flag<11>);
KESU_NODE_CLASS(k_vuo_list_make_12_VuoOscMessage, kAllPass, vuo_list_make_12_VuoOscMessage__nodeEvent,
                In<1>, Ev<1>, In<2>, Ev<2>, In<3>, Ev<3>, In<4>, Ev<4>, In<5>, Ev<5>, In<6>, Ev<6>,
                In<7>, Ev<7>, In<8>, Ev<8>, In<9>, Ev<9>, In<10>, Ev<10>, In<11>, Ev<11>,
                In<12>, Ev<12>, Out<13>, Flag<13>);
KESU_NODE_CLASS(k_vuo_logic_switch, kAllPass, vuo_logic_switch__nodeInstanceEvent, Cell, Ev<1>, Ev<2>, Ev<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_math_add_VuoReal, kAllPass, vuo_math_add_VuoReal__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_math_average, kAllPass, vuo_math_average__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_math_divide_VuoReal, kAllPass, vuo_math_divide_VuoReal__nodeEvent, In<1>, In<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_math_multiply_VuoReal, kAllPass, vuo_math_multiply_VuoReal__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_select_in_boolean_VuoImage, kSelectInRoles, vuo_select_in_boolean_VuoImage__nodeEvent, In<1>, In<2>, Ev<2>, In<3>, Ev<3>, Out<4>, Flag<4>);
KESU_NODE_CLASS(k_vuo_select_out_boolean_VuoImage, kSelectOutRoles, vuo_select_out_boolean_VuoImage__nodeEvent, In<1>, Ev<1>, In<2>, Ev<2>, Out<3>, Flag<3>, Out<4>, Flag<4>);
KESU_NODE_CLASS(k_vuo_type_image_videoframe, kAllPass, vuo_type_image_videoframe__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_type_videoframe_image, kAllPass, vuo_type_videoframe_image__nodeEvent, In<1>, Out<2>);
// Images.
KESU_NODE_CLASS(k_vuo_image_blur, kAllPass, vuo_image_blur__nodeInstanceEvent, Cell, In<1>, In<2>, In<3>, In<4>, In<5>, In<6>, Out<7>);
KESU_NODE_CLASS(k_vuo_image_blend, kAllPass, vuo_image_blend__nodeInstanceEvent, Cell, In<1>, In<2>, In<3>, In<4>, In<5>, Out<6>);
KESU_NODE_CLASS(k_vuo_image_mipmap, kAllPass, vuo_image_mipmap__nodeEvent, In<1>, Out<2>);
KESU_NODE_CLASS(k_vuo_image_resize, kAllPass, vuo_image_resize__nodeInstanceEvent, Cell, In<1>, In<2>, In<3>, In<4>, Out<5>);
KESU_NODE_CLASS(k_vuo_image_crop, kAllPass, vuo_image_crop__nodeInstanceEvent, Cell, In<1>, In<2>, In<3>, In<4>, Out<5>);
KESU_NODE_CLASS(k_vuo_image_sample_color, kAllPass, vuo_image_sample_color__nodeEvent, In<1>, In<2>, In<3>, In<4>, Out<5>);
// OSC messages, devices, input and output.
KESU_NODE_CLASS(k_vuo_osc_filter_address, kFilterRoles, vuo_osc_filter_address__nodeEvent, In<1>, Ev<1>, In<2>, Ev<2>, Out<3>, Flag<3>);
KESU_NODE_CLASS(k_vuo_osc_message_get_1_VuoBoolean, kAllPass, vuo_osc_message_get_1_VuoBoolean__nodeEvent, In<1>, Out<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_osc_message_get_1_VuoReal, kAllPass, vuo_osc_message_get_1_VuoReal__nodeEvent, In<1>, Out<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_osc_message_make_1_VuoReal, kAllPass, vuo_osc_message_make_1_VuoReal__nodeEvent, In<1>, In<2>, In<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_osc_make_input, kAllPass, vuo_osc_make_input__nodeEvent, In<1>, In<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_osc_make_output, kAllPass, vuo_osc_make_output__nodeEvent, In<1>, In<2>, Out<3>);
KESU_NODE_CLASS(k_vuo_osc_make_output_ip, kAllPass, vuo_osc_make_output_ip__nodeEvent, In<1>, In<2>, In<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_osc_get_output, kAllPass, vuo_osc_get_output__nodeInstanceEvent, Cell, In<1>, Out<2>, Out<3>, Out<4>);
KESU_NODE_CLASS(k_vuo_osc_receive2, kAllPass, vuo_osc_receive2__nodeInstanceEvent, Cell, In<1>, Trigger<2>);
KESU_NODE_CLASS(k_vuo_osc_send, kAllPass, vuo_osc_send__nodeInstanceEvent, Cell, In<1>, In<2>, Ev<2>);

#undef KESU_NODE_CLASS

// ---------------------------------------------------------------------------------
// What a node's ports are, by port index, worked out at compile time.

template <std::size_t Node>
constexpr Direction directionOf(std::size_t p) {
  return graph::port(Node, p).direction;
}

// The port indices p of node `Node` for which Pred{}(p) holds, ascending.
template <std::size_t Node, typename Pred>
constexpr auto portsWhere(Pred) {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (std::size_t p = 0; p < graph::portCountOfNode(Node); ++p) n += Pred{}(p);
    return n;
  }();
  std::array<uint8_t, count> out{};
  std::size_t n = 0;
  for (std::size_t p = 0; p < graph::portCountOfNode(Node); ++p)
    if (Pred{}(p)) out[n++] = static_cast<uint8_t>(p);
  return out;
}

template <std::size_t Node>
struct NodeShape {
  using Class = NodeClass<graph::kNodes[Node].classIndex>;
  static constexpr std::size_t kPortCount = graph::portCountOfNode(Node);
  static constexpr bool kStateful = graph::hasInstanceData(Node);
  static_assert(kPortCount <= kMaxPorts);
  static_assert(Class::usesCell == kStateful, "a stateful class takes its cell, others none");

  static constexpr auto kInputs =
      portsWhere<Node>([](std::size_t p) { return directionOf<Node>(p) == Direction::Input; });
  static constexpr auto kOutputs =
      portsWhere<Node>([](std::size_t p) { return directionOf<Node>(p) == Direction::Output; });
  static constexpr auto kHoldingOutputs = portsWhere<Node>([](std::size_t p) {
    return directionOf<Node>(p) == Direction::Output &&
           graph::kTypes[graph::port(Node, p).typeIndex].referenceHolding;
  });
  static constexpr auto kFlaggedOutputs = portsWhere<Node>([](std::size_t p) {
    return directionOf<Node>(p) == Direction::Output && Class::hasClassFlag(p);
  });
  static constexpr bool kHasGatedInputs = [] {
    for (std::size_t p = 0; p < kPortCount; ++p)
      if (directionOf<Node>(p) == Direction::Input && Class::role(p) == 'G') return true;
    return false;
  }();
};

// Calls f.template operator()<Array[0]>(), f.template operator()<Array[1]>(), ...
template <auto Array, typename F>
inline void forEachPort(F &&f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<Array[I]>(), ...);
  }(std::make_index_sequence<Array.size()>());
}

// The values that the ports in Array hold now, records whole.
template <std::size_t Node, auto Array>
inline auto loadPorts(const StepFrame &f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple{PortTypeOf<Node, Array[I]>::load(vuoGetPortContextData(f.ports[Array[I]]))...};
  }(std::make_index_sequence<Array.size()>());
}

template <std::size_t Node>
bool execute(void *state) {
  using Shape = NodeShape<Node>;
  using Class = typename Shape::Class;
  const char *identifier = graph::kNodes[Node].identifier;

  StepFrame f;
  f.state = state;
  f.node = vuoGetNodeContext(state, Node);
  for (std::size_t p = 0; p < Shape::kPortCount; ++p)
    f.ports[p] = vuoGetNodeContextPortContext(f.node, p);
  bool anyEvent = false;
  for (std::size_t p : Shape::kInputs) anyEvent |= f.events[p] = vuoGetPortContextEvent(f.ports[p]);
  if (!anyEvent) return false;

  vuoSendNodeExecutionStarted(state, identifier);

  const auto oldOutputs = loadPorts<Node, Shape::kHoldingOutputs>(f);
  VuoInstanceData oldInstance = nullptr;
  if constexpr (Shape::kStateful) {
    f.cell = graph::instanceDataCell(f.node);
    oldInstance = *f.cell;
  }
  for (std::size_t p : Shape::kOutputs) f.classFlags[p] = false;

  graph::withCompositionState(state, [&] { Class::template invoke<Node>(f); });

  for (std::size_t p : Shape::kFlaggedOutputs) vuoSetPortContextEvent(f.ports[p], f.classFlags[p]);

  forEachPort<Shape::kHoldingOutputs>([&]<std::size_t P>() {
    PortTypeOf<Node, P>::retain(PortTypeOf<Node, P>::load(vuoGetPortContextData(f.ports[P])));
  });
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (PortTypeOf<Node, Shape::kHoldingOutputs[I]>::release(std::get<I>(oldOutputs)), ...);
  }(std::make_index_sequence<Shape::kHoldingOutputs.size()>());

  if constexpr (Shape::kStateful) {
    VuoRetain(*f.cell);
    VuoRelease(oldInstance);
  }

  // Output events. The input flags are as they were before the call.
  bool passing = false, gated = false;
  for (std::size_t p : Shape::kInputs) {
    passing |= Class::role(p) == 'P' && f.events[p];
    gated |= Class::role(p) == 'G' && f.events[p];
  }
  if constexpr (!Shape::kHasGatedInputs) {
    for (std::size_t p : Shape::kOutputs) vuoSetPortContextEvent(f.ports[p], passing);
  } else {
    if (passing || !gated)
      for (std::size_t p : Shape::kFlaggedOutputs) vuoSetPortContextEvent(f.ports[p], passing);
  }

  vuoSendNodeExecutionFinished(state, identifier);
  return true;
}

inline PortContext *portContextOf(void *state, const graph::PortRecord &p) {
  return vuoGetNodeContextPortContext(vuoGetNodeContext(state, p.nodeIndex), p.portIndex);
}

// Passes the value in source port `From` (an output or a data trigger, a kPorts
// index) along its cables, with telemetry.
template <std::size_t From>
void transmitPort(void *state, PortContext *source) {
  static constexpr auto kOut = cablesFrom<From>();
  using T = PortType<kPorts[From].typeIndex>;
  const char *identifier = kPorts[From].identifier;
  const typename T::Value value = T::load(vuoGetPortContextData(source));

  // Destinations first, then the source itself, as a runner expects them asked.
  bool wanted[kOut.size() + 1];
  bool summarise = false;
  for (std::size_t i = 0; i < kOut.size(); ++i) {
    wanted[i] = vuoShouldSendPortDataTelemetry(state, kPorts[kOut[i].to].identifier);
    summarise |= wanted[i] && kOut[i].carriesData();
  }
  summarise |= vuoShouldSendPortDataTelemetry(state, identifier);
  char *summary = summarise ? T::getSummary(value) : nullptr;
  vuoSendOutputPortsUpdated(state, identifier, true, summarise, summary);

  for (std::size_t i = 0; i < kOut.size(); ++i) {
    const graph::PortRecord &to = kPorts[kOut[i].to];
    PortContext *destination = portContextOf(state, to);
    const bool data = kOut[i].carriesData();
    if (data) {
      void *storage = vuoGetPortContextData(destination);
      const typename T::Value old = T::load(storage);
      T::write(storage, value);
      T::retain(value);
      T::release(old);
    }
    vuoSetPortContextEvent(destination, true);
    const bool sendData = data && wanted[i];
    vuoSendInputPortsUpdated(state, to.identifier, true, sendData, sendData ? summary : nullptr);
  }
  std::free(summary);
}

template <std::size_t Node>
void transmit(void *state, bool ran) {
  using Shape = NodeShape<Node>;
  if (!ran) return;
  NodeContext *node = vuoGetNodeContext(state, Node);
  forEachPort<Shape::kOutputs>([&]<std::size_t P>() {
    PortContext *output = vuoGetNodeContextPortContext(node, P);
    if (vuoGetPortContextEvent(output)) transmitPort<graph::kFirstPort[Node] + P>(state, output);
  });
  vuoResetNodeContextEvents(node);
}

// The transmission out of trigger port `From` (a kPorts index), once the fired value,
// if any, is in the port: a data trigger like an output; an event-only trigger gives
// its destination an event and leaves its value as it is; a trigger without cables
// is only reported.
template <std::size_t From>
void transmitTrigger(void *state) {
  static_assert(kPorts[From].direction == Direction::Trigger);
  static constexpr auto kOut = cablesFrom<From>();
  const char *identifier = kPorts[From].identifier;
  if constexpr (kPorts[From].typeIndex != graph::kEventOnly) {
    transmitPort<From>(state, portContextOf(state, kPorts[From]));
  } else if constexpr (kOut.empty()) {
    vuoSendOutputPortsUpdated(state, identifier, true, false, nullptr);
  } else {
    static_assert(kOut.size() == 1);
    const graph::PortRecord &to = kPorts[kOut[0].to];
    using T = PortType<kPorts[kOut[0].to].typeIndex>;
    const bool wanted = vuoShouldSendPortDataTelemetry(state, to.identifier);
    vuoSendOutputPortsUpdated(state, identifier, true, false, nullptr);
    PortContext *destination = portContextOf(state, to);
    vuoSetPortContextEvent(destination, true);
    char *summary = wanted ? T::getSummary(T::load(vuoGetPortContextData(destination))) : nullptr;
    vuoSendInputPortsUpdated(state, to.identifier, true, false, summary);
    std::free(summary);
  }
}

}  // namespace kesu::nodes

// Defines the node step of `Node` (an identifier of the node table) as the two named
// functions that the event flow calls, private to the composition.
#define KESU_DEFINE_NODE_STEP(Node)                                                     \
  extern "C" bool Node##__execute(void *state, unsigned long, unsigned long) {          \
    return ::kesu::nodes::execute<::kesu::graph::nodeIndexOf(#Node)>(state);            \
  }                                                                                     \
  extern "C" void Node##__transmit(void *state, bool ran) {                             \
    ::kesu::nodes::transmit<::kesu::graph::nodeIndexOf(#Node)>(state, ran);             \
  }
