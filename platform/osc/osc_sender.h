// OSC senders: the platform's OSC output.
//
// One sender per distinct output device (devices compared with
// VuoOscOutputDevice_areEqual), shared by every user of an equal device, made on
// first use and destroyed with its last reference. Its destinations are fixed when
// it is made (see senderDestinations in osc_udp.h); each has a UDP socket with
// broadcast enabled and an advertisement ("_osc._udp", TXT "type" = "client").
// Packets are written and sent on the sender's own serial queue "org.vuo.osc.send",
// in the order of the send calls. At most 256 lists, of about 1 MiB as packets in all,
// wait to be written: a send that finds the sender that far behind drops the oldest
// waiting ones (logged with a count, under a rate limit), since each of the graph's
// bundles carries the latest value of every address and the newest supersedes them.
// The newest list always waits, however large. A host name is looked up before the
// sender is made and without holding up other devices' senders.
//
// Thread safety: every function may be called from any thread (not from the queue
// "org.vuo.osc.send").
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types/vuo_types.h"

namespace kesu::osc {

struct Sender;

// The shared sender for `device` with one more reference, made now if no sender
// for an equal device exists; null when a destination could not be set up (logged),
// so that nothing is sent to that device. The device's texts are borrowed.
Sender *retainSender(VuoOscOutputDevice device);

// Drops one reference (null is ignored). The last one waits until the packets
// waiting (at most the bound above) have gone out, then closes the sockets.
void releaseSender(Sender *sender);

// Queues `list` to go out as one packet on every destination, in the order the
// sockets were made, and returns at once. The list is retained until it has been
// sent or dropped. Does nothing for a null sender or list. A send error is logged
// ("Error: %s", once until that destination works again) and costs only that
// datagram. A list larger than one UDP datagram is not written past that size and is
// logged each time (under a rate limit); the buffer it needed is given back.
// Packets up to 16 KiB are written without allocating once the buffer has grown to
// them.
void send(Sender *sender, VuoList_VuoOscMessage list);

// How a sender keeps up, for tests and diagnostics.
struct SenderStats {
  size_t waitingPackets;  // lists waiting to be written
  size_t waitingBytes;    // their approximate size as packets
  uint64_t dropped;       // lists dropped so far because newer ones came
  size_t bufferBytes;     // the packet buffer's capacity
};
SenderStats senderStats(Sender *sender);

// The destinations, in sending order.
const std::vector<sockaddr_in> &senderDestinationList(const Sender *sender);

}  // namespace kesu::osc
