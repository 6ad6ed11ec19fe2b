// The 26 list makers and their consumers, and the data-only transmission that stores a
// list maker's list in its consumer's port without an event.
#pragma once

#include <cstdint>

#include "composition/graph/node_table.h"

namespace kesu::graph {

enum class TransmissionKind : uint8_t {
  kSetUp,       // no event id, no claim, no telemetry
  kFromOutside  // claims the consumer with a fresh event id and reports both ports
};

struct ListMaker {
  uint8_t node;
  uint8_t consumer;
  uint8_t consumerPort;
  void (*transmit)(void *compositionState, const ListMaker &listMaker, TransmissionKind kind);
};

// In set-up order, the byte order of the list makers' identifiers.
extern const ListMaker kListMakers[26];

// The list maker at `nodeIndex`, or null for any other node.
const ListMaker *listMakerAt(unsigned long nodeIndex);

}  // namespace kesu::graph
