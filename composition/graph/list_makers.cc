// Data-only transmissions: a list maker's list rebuilt outside any event and stored in
// its consumer's port without an event, so that the consumer does not run.

#include "composition/graph/list_makers.h"

#include <array>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

#include "composition/graph/class_calls.h"
#include "composition/graph/composition.h"
#include "composition/graph/port_types.h"

namespace kesu::graph {
namespace {

// One list-making class: its item type, its list type and its operation.
template <uint8_t ItemType, uint8_t ListType, std::size_t N, auto MakeList>
struct ListClass {
  using Item = PortType<ItemType>;
  using List = PortType<ListType>;
  // Also fixes the port layout: items are ports 1 to N and the list is port N + 1.
  static constexpr std::size_t kItems = N;

  // MakeList(item 1, event 1, ..., item N, event N, list, list event).
  template <std::size_t... I>
  static void call(const typename Item::Value *items, const bool *events,
                   typename List::Value *list, bool *listEvent, std::index_sequence<I...>) {
    // Flattens the two arrays into alternating arguments. For N = 2 the call is MakeList(items[0],
    // events[0], items[1], events[1], list, listEvent).
    std::apply(MakeList, std::tuple_cat(std::make_tuple(items[I], events[I])...,
                                        std::make_tuple(list, listEvent)));
  }
};

using MakeReal2 = ListClass<kVuoReal, kVuoList_VuoReal, 2, vuo_list_make_2_VuoReal__nodeEvent>;
using MakeReal3 = ListClass<kVuoReal, kVuoList_VuoReal, 3, vuo_list_make_3_VuoReal__nodeEvent>;
using MakeReal10 =
    ListClass<kVuoReal, kVuoList_VuoReal, 10, vuo_list_make_10_VuoReal__nodeEvent>;
using MakeMessage12 = ListClass<kVuoOscMessage, kVuoList_VuoOscMessage, 12,
                                vuo_list_make_12_VuoOscMessage__nodeEvent>;

PortContext *portContext(NodeContext *nodeContext, std::size_t portIndex) {
  return vuoGetNodeContextPortContext(nodeContext, portIndex);
}

// Common steps 1 to 6: the list port of D holds a new list, made from D's items with
// every item's event set, and retained; the old list is released. Returns the new list.
template <typename C>
typename C::List::Value rebuildList(void *compositionState, NodeContext *maker) {
  constexpr std::size_t N = C::kItems;
  // No real event has arrived, so the flags are raised by hand to make every item count as new.
  // The caller clears them again with vuoResetNodeContextEvents.
  for (std::size_t i = 1; i <= N; ++i) vuoSetPortContextEvent(portContext(maker, i), true);

  typename C::Item::Value items[N];
  bool events[N];
  for (std::size_t i = 1; i <= N; ++i) {
    events[i - 1] = vuoGetPortContextEvent(portContext(maker, i));
    items[i - 1] = C::Item::load(vuoGetPortContextData(portContext(maker, i)));
  }

  PortContext *listPort = portContext(maker, N + 1);
  auto *listStorage = static_cast<typename C::List::Value *>(vuoGetPortContextData(listPort));
  // Kept before the call, which overwrites the storage with the new list.
  const typename C::List::Value oldList = *listStorage;

  bool unusedListEvent = false;
  withCompositionState(compositionState, [&] {
    C::call(items, events, listStorage, &unusedListEvent, std::make_index_sequence<N>());
  });

  const typename C::List::Value newList = *listStorage;
  // The new list is retained before the old one is released, so a list that is both stays alive.
  C::List::retain(newList);
  C::List::release(oldList);

  bool anyEvent = false;
  // Starts at 0, so refresh counts as well. Since the item flags were raised above, the result is
  // true here.
  for (std::size_t i = 0; i <= N; ++i) anyEvent |= vuoGetPortContextEvent(portContext(maker, i));
  vuoSetPortContextEvent(listPort, anyEvent);
  return newList;
}

// Common step 7: the consumer's port takes its own reference to the list; its event
// flag is left alone so that the consumer does not run.
template <typename C>
void storeInConsumer(void *compositionState, const ListMaker &m, typename C::List::Value list) {
  NodeContext *consumer = vuoGetNodeContext(compositionState, m.consumer);
  void *storage = vuoGetPortContextData(portContext(consumer, m.consumerPort));
  // The old value is loaded before the write and released last, once the port holds its own
  // reference to the new list.
  const typename C::List::Value previous = C::List::load(storage);
  C::List::write(storage, list);
  C::List::retain(list);
  C::List::release(previous);
}

// Rebuilds the maker's list and hands it to the consumer. Set-up does only that; a call from
// outside also claims the consumer and reports both ports.
template <typename C>
void transmit(void *compositionState, const ListMaker &m, TransmissionKind kind) {
  const char *listPortIdentifier = port(m.node, C::kItems + 1).identifier;
  const char *consumerPortIdentifier = port(m.consumer, m.consumerPort).identifier;

  unsigned long eventId = 0;
  if (kind == TransmissionKind::kFromOutside) {
    eventId = vuoGetNextEventId(compositionState);
    // Only the consumer is claimed here, under an id of its own; the maker is not. The claim is
    // given back by releaseNode at the end.
    Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(compositionState, m.consumer, eventId, true);
  }

  NodeContext *maker = vuoGetNodeContext(compositionState, m.node);
  const typename C::List::Value list = rebuildList<C>(compositionState, maker);

  if (kind == TransmissionKind::kSetUp) {
    storeInConsumer<C>(compositionState, m, list);
    vuoResetNodeContextEvents(maker);
    return;
  }

  const bool consumerWantsData =
      vuoShouldSendPortDataTelemetry(compositionState, consumerPortIdentifier);
  const bool listPortWantsData =
      vuoShouldSendPortDataTelemetry(compositionState, listPortIdentifier);
  // One summary serves both reports and is made only if at least one of the two ports is being
  // watched.
  char *summary = consumerWantsData || listPortWantsData ? C::List::getSummary(list) : nullptr;
  // The list port's report carries the summary whenever there is one, even if only the consumer's
  // port asked for it; the consumer's report below carries it only on request.
  vuoSendOutputPortsUpdated(compositionState, listPortIdentifier, false, summary != nullptr,
                            summary);
  storeInConsumer<C>(compositionState, m, list);
  vuoSendInputPortsUpdated(compositionState, consumerPortIdentifier, false, consumerWantsData,
                           consumerWantsData ? summary : nullptr);
  // The summary is owned here and may be null, which free accepts.
  std::free(summary);
  vuoResetNodeContextEvents(maker);
  releaseNode(compositionState, m.consumer);
}

// Picks the transmit instance from the node's class, so an entry cannot be paired with the wrong
// item count.
constexpr ListMaker listMaker(uint8_t node, uint8_t consumer, uint8_t consumerPort) {
  switch (kNodes[node].classIndex) {
    case k_vuo_list_make_2_VuoReal:
      return {node, consumer, consumerPort, transmit<MakeReal2>};
    case k_vuo_list_make_3_VuoReal:
      return {node, consumer, consumerPort, transmit<MakeReal3>};
    case k_vuo_list_make_10_VuoReal:
      return {node, consumer, consumerPort, transmit<MakeReal10>};
    // Reached only by MakeList5, node 127: the check below the table rejects entries of any class
    // that makes no list.
    default:
      return {node, consumer, consumerPort, transmit<MakeMessage12>};
  }
}

}  // namespace

// Each entry is maker, consumer, consumer port. The consumer is the next node and its port 1,
// except that node 127 feeds port 2 of node 129.
constexpr ListMaker kListMakers[26] = {
    listMaker(45, 46, 1),   listMaker(116, 117, 1), listMaker(27, 28, 1),
    listMaker(49, 50, 1),   listMaker(51, 52, 1),   listMaker(57, 58, 1),
    listMaker(61, 62, 1),   listMaker(63, 64, 1),   listMaker(65, 66, 1),
    listMaker(118, 119, 1), listMaker(96, 97, 1),   listMaker(123, 124, 1),
    listMaker(100, 101, 1), listMaker(22, 23, 1),   listMaker(74, 75, 1),
    listMaker(76, 77, 1),   listMaker(84, 85, 1),   listMaker(82, 83, 1),
    listMaker(104, 105, 1), listMaker(92, 93, 1),   listMaker(67, 68, 1),
    listMaker(127, 129, 2), listMaker(88, 89, 1),   listMaker(55, 56, 1),
    listMaker(108, 109, 1), listMaker(112, 113, 1),
};

namespace {

constexpr bool isListMakerClass(uint8_t classIndex) {
  return classIndex == k_vuo_list_make_2_VuoReal || classIndex == k_vuo_list_make_3_VuoReal ||
         classIndex == k_vuo_list_make_10_VuoReal ||
         classIndex == k_vuo_list_make_12_VuoOscMessage;
}

// The table holds every list maker once, in byte order of identifiers, each feeding a
// later node through a port of its list's type (so the consumer's claim always comes
// after the list maker's semaphore in node-index order).
static_assert([] {
  std::size_t makers = 0;
  for (const NodeRecord &n : kNodes) makers += isListMakerClass(n.classIndex);
  if (makers != std::size(kListMakers)) return false;
  for (std::size_t i = 0; i < std::size(kListMakers); ++i) {
    const ListMaker &m = kListMakers[i];
    if (!isListMakerClass(kNodes[m.node].classIndex) || m.consumer <= m.node) return false;
    // Strict order also rules out a repeated maker, so the equal count proves that none is
    // missing.
    if (i > 0 && std::string_view(kNodes[kListMakers[i - 1].node].identifier) >=
                     std::string_view(kNodes[m.node].identifier))
      return false;
    // A list maker's list is its last port.
    const PortRecord &list = port(m.node, portCountOfNode(m.node) - 1);
    const PortRecord &input = port(m.consumer, m.consumerPort);
    if (list.direction != Direction::Output || input.direction != Direction::Input ||
        list.typeIndex != input.typeIndex)
      return false;
  }
  return true;
}());

// The inverse of kListMakers: node index to table position, or -1. Node 45 gives 0, node 46 gives
// -1.
constexpr auto kListMakerOfNode = [] {
  std::array<int8_t, kNodeCount> of{};
  of.fill(-1);
  for (std::size_t i = 0; i < std::size(kListMakers); ++i)
    of[kListMakers[i].node] = static_cast<int8_t>(i);
  return of;
}();

}  // namespace

const ListMaker *listMakerAt(unsigned long nodeIndex) {
  // The range test comes first, so that an index past the last node is not looked up.
  if (nodeIndex >= kNodeCount || kListMakerOfNode[nodeIndex] < 0) return nullptr;
  return &kListMakers[kListMakerOfNode[nodeIndex]];
}

}  // namespace kesu::graph

using namespace kesu::graph;

extern "C" void Kesu_10r1_6_0_10YaE2ZC__compositionPerformDataOnlyTransmissions(
    void *compositionState) {
  // Runs the makers one after another without claims, so no event may be running yet.
  for (const ListMaker &m : kListMakers) m.transmit(compositionState, m, TransmissionKind::kSetUp);
}
