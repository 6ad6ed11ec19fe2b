// OSC senders: the platform's OSC output.
//
// One sender per distinct output device (devices compared with
// VuoOscOutputDevice_areEqual), shared by every user of an equal device, made on
// first use and destroyed with its last reference. Its destinations are fixed when
// it is made (see senderDestinations in osc_udp.h); each has a UDP socket with
// broadcast enabled and an advertisement ("_osc._udp", TXT "type" = "client").
// Packets are written and sent on the sender's own serial queue "org.vuo.osc.send",
// in the order of the send calls.
//
// Thread safety: every function may be called from any thread (not from the queue
// "org.vuo.osc.send").
#pragma once

#include <netinet/in.h>

#include <vector>

#include "platform/types/vuo_types.h"

namespace kesu::osc {

struct Sender;

// The shared sender for `device` with one more reference, made now if no sender
// for an equal device exists; null when a destination could not be set up (logged),
// so that nothing is sent to that device. The device's texts are borrowed.
Sender *retainSender(VuoOscOutputDevice device);

// Drops one reference (null is ignored). The last one waits until the packets
// already handed to send() have gone out, then closes the sockets.
void releaseSender(Sender *sender);

// Queues `list` to go out as one packet on every destination, in the order the
// sockets were made, and returns at once. The list is retained until it has been
// sent. Does nothing for a null sender or list. A send error is logged ("Error: %s",
// once until that destination works again) and costs only that datagram.
void send(Sender *sender, VuoList_VuoOscMessage list);

// The destinations, in sending order.
const std::vector<sockaddr_in> &senderDestinationList(const Sender *sender);

}  // namespace kesu::osc
