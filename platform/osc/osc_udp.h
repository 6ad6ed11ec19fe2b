// UDP endpoints of the OSC layer: where a sender sends, and the POSIX sockets of
// senders and receivers. Our own sockets, not oscpack's, so that every error is seen.
//
// Broadcast destinations, one per IPv4 address of an interface that is up, in the
// order getifaddrs lists them:
//   - an interface with IFF_BROADCAST contributes its broadcast address;
//   - a loopback interface contributes its own address, so a machine (or network
//     namespace) with only loopback still reaches its own receivers;
//   - a point-to-point interface contributes nothing: its only other end is the
//     peer (often a VPN gateway), not a network of OSC receivers;
//   - entries without an address, or with a non-IPv4 one, contribute nothing.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types/vuo_types.h"

struct ifaddrs;

namespace kesu::osc {

// The broadcast destinations of a getifaddrs list (port left 0), as above.
std::vector<sockaddr_in> broadcastDestinations(const ifaddrs *interfaces);

// The port that the device makers make of `asked`: clamped to 0 to 65535.
uint16_t clampedPort(VuoInteger asked);
// For a port asked outside 0 to 65535, logs the asked and the used port ("Error: OSC
// %s port %lld is out of range (0 to 65535); using port %u"), so that the clamp is
// never silent; does nothing for a port in range.
void logIfPortClamped(const char *role, VuoInteger asked, uint16_t used);

// The destinations of a sender for `device`, in sending order. The port is clamped
// (logged when out of range, with the port used); port 0 is replaced by a free local
// UDP port (logged on failure, the port then stays 0). With an IP
// address (a non-empty text) the one destination is that address looked up as a
// host name; a failed look-up is logged as "Error: %s %s" and gives false. Without
// one, the broadcast destinations of the machine's interfaces, or 255.255.255.255
// when they cannot be listed (logged).
bool senderDestinations(VuoOscOutputDevice device, std::vector<sockaddr_in> *destinations);

// A free local UDP port, found by binding to port 0, or 0 (logged) on failure.
uint16_t findFreePort();

// "a.b.c.d:port".
std::string endpointText(const sockaddr_in &endpoint);

// A UDP socket with broadcast enabled for sending to `destination`, or -1 after
// logging "Error: %s %s" (the destination and the error).
int openTransmitSocket(const sockaddr_in &destination);

// A non-blocking UDP socket with address reuse bound to every local IPv4 address at
// `port` (0: the system chooses), and the port it is bound to; or -1 after logging
// "Error: (port %d) %s". Address reuse stays because other OSC programs on the machine
// may listen on the same broadcast port (a mixer and a visualiser both on 1234, say)
// and every one of them gets each broadcast; our own receivers of one port share one
// socket instead (see osc_receiver.h), since the kernel hands a unicast datagram to
// only one of the sockets sharing a port.
int openReceiveSocket(uint16_t port, uint16_t *boundPort);

}  // namespace kesu::osc
