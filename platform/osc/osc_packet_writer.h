// Outgoing OSC 1.0 packets, written with oscpack's OutboundPacketStream.
//
// A list of more than one item becomes a bundle with the immediate time tag (1);
// a list of one item a bare message. Null items are left out. Each argument is
// written by its VuoOscType: "float32" as an OSC float from a JSON number or from
// the texts "nan", "inf" and "-inf"; "int32" as an OSC int32; "auto" by the JSON
// value's own type (null: nil, boolean: T/F, double: d, integer: h, string: s; any
// other JSON type is logged as "Error: Unknown type: %s" and written as nil); any
// other VuoOscType value is logged as "Error: Unknown type: %d" and written as nil.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/osc/osc_log.h"
#include "platform/types/vuo_types.h"

namespace kesu::osc {

// The size a packet buffer starts at; it doubles while a packet does not fit.
inline constexpr size_t kInitialPacketBufferSize = 256;
// The largest UDP payload over IPv4 (65,535 less the IP and UDP headers): no packet
// is written past it.
inline constexpr size_t kMaxPacketSize = 65507;

// Writes `list` as one packet at the start of `buffer`, doubling the buffer until
// the packet fits (an empty buffer starts at kInitialPacketBufferSize), up to
// kMaxPacketSize: a larger packet is not written out, and is logged ("Error: an OSC
// packet of more than 65507 bytes ... is not sent"). The buffer keeps its size for
// the next packet, so a sender that reuses it allocates only while its packets grow.
// Returns the packet's size: 0 when there is nothing to send (an empty list, or a
// list of one null item) or when writing failed, which is logged as "Error: %s". A
// list of several null items is an empty bundle. `list` is borrowed; a message
// without an address is logged and left out. Every line goes through `errors`
// when given (see LogRateLimit), since a sender may meet the same fault at frame
// rate.
size_t writePacket(VuoList_VuoOscMessage list, std::vector<char> &buffer,
                   LogRateLimit *errors = nullptr);

// About the size of `list` as a packet (within a few bytes an argument), without
// writing it: what bounds the packets waiting to be written.
size_t approximatePacketSize(VuoList_VuoOscMessage list);

}  // namespace kesu::osc
