/*
 * Works out which IPv4 endpoints a sender sends to and opens the UDP sockets for sending and
 * receiving. The port is settled first; then the destination is either one looked-up address or
 * the broadcast addresses of the interfaces. Endpoints hold address and port in network byte
 * order, while ports passed as plain numbers are in host order. Failures are logged where they
 * occur and come back as false, -1 or port 0, and the functions keep no state between calls.
 */
#include "platform/osc/osc_udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/osc/osc_log.h"

namespace kesu::osc {
namespace {

// Accepts null, since getifaddrs can list an interface without an address.
const sockaddr_in *asIPv4(const sockaddr *address) {
  return address && address->sa_family == AF_INET
             ? reinterpret_cast<const sockaddr_in *>(address)
             : nullptr;
}

sockaddr_in makeEndpoint(in_addr address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_addr = address;
  endpoint.sin_port = htons(port);
  return endpoint;
}

// Closes `fd` without disturbing errno, so the caller can still report it.
void closeKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

std::vector<sockaddr_in> broadcastDestinations(const ifaddrs *interfaces) {
  std::vector<sockaddr_in> destinations;
  for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
    const sockaddr_in *own = asIPv4(i->ifa_addr);
    if (!own || !(i->ifa_flags & IFF_UP)) continue;
    const sockaddr_in *broadcast = nullptr;
    // The flag has to be tested before ifa_broadaddr is read: on a point-to-point interface the
    // same field holds the peer's address.
    if (i->ifa_flags & IFF_BROADCAST)
      broadcast = asIPv4(i->ifa_broadaddr);
    else if (i->ifa_flags & IFF_LOOPBACK)
      broadcast = own;
    if (broadcast) destinations.push_back(makeEndpoint(broadcast->sin_addr, 0));
  }
  return destinations;
}

uint16_t findFreePort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log("Couldn't open port: %s", strerror(errno));
    return 0;
  }
  // Binding to port 0 lets the system choose; getsockname then overwrites `any` with the port it
  // chose.
  sockaddr_in any = makeEndpoint(in_addr{htonl(INADDR_ANY)}, 0);
  uint16_t port = 0;
  socklen_t length = sizeof any;
  if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
    log("Couldn't bind: %s", strerror(errno));
  else if (getsockname(fd, reinterpret_cast<sockaddr *>(&any), &length) != 0)
    log("Couldn't get socket name: %s", strerror(errno));
  else
    port = ntohs(any.sin_port);
  close(fd);
  return port;
}

uint16_t clampedPort(VuoInteger asked) {
  // Clamps before narrowing: 70000 becomes 65535, where a bare cast would wrap it to 4464. A
  // negative port becomes 0, which senderDestinations replaces by a free one.
  return static_cast<uint16_t>(std::clamp<VuoInteger>(asked, 0, 65535));
}

void logIfPortClamped(const char *role, VuoInteger asked, uint16_t used) {
  if (asked >= 0 && asked <= 65535) return;
  log("Error: OSC %s port %lld is out of range (0 to 65535); using port %u", role,
      static_cast<long long>(asked), used);
}

bool senderDestinations(VuoOscOutputDevice device, std::vector<sockaddr_in> *destinations) {
  destinations->clear();
  uint16_t port = clampedPort(device.port);
  if (port == 0) port = findFreePort();
  // Logged only after port 0 has been replaced, so that for an asked port of -5 the message names
  // the free port and not 0.
  logIfPortClamped("sender", device.port, port);

  if (device.ipAddress && *device.ipAddress) {
    addrinfo hints{};
    // Restricting the look-up to IPv4 is what lets the result go through asIPv4 below without a
    // null check.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    int error = getaddrinfo(device.ipAddress, nullptr, &hints, &found);
    if (error != 0 || !found) {
      log("Error: %s:%u %s", printableText(device.ipAddress).c_str(), port,
          error ? gai_strerror(error) : "no IPv4 address");
      if (found) freeaddrinfo(found);
      return false;
    }
    // Only the first address found is used. The look-up was given no service, so the port is added
    // here.
    destinations->push_back(makeEndpoint(asIPv4(found->ai_addr)->sin_addr, port));
    freeaddrinfo(found);
    return true;
  }

  ifaddrs *interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    log("Using link-local broadcast, since I couldn't get a list of host interfaces: %s",
        strerror(errno));
    destinations->push_back(makeEndpoint(in_addr{htonl(INADDR_BROADCAST)}, port));
    return true;
  }
  *destinations = broadcastDestinations(interfaces);
  freeifaddrs(interfaces);
  // An empty list is logged but still counts as success, giving a sender without destinations.
  if (destinations->empty()) log("Error: no network interface has a broadcast address");
  for (sockaddr_in &d : *destinations) d.sin_port = htons(port);
  return true;
}

std::string endpointText(const sockaddr_in &endpoint) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

int openTransmitSocket(const sockaddr_in &destination) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // Without SO_BROADCAST the system refuses to send to a broadcast address. The socket is closed
  // with errno kept, because the log line below reports it.
  if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    closeKeepingErrno(fd);
    fd = -1;
  }
  if (fd < 0) log("Error: %s %s", endpointText(destination).c_str(), strerror(errno));
  return fd;
}

int openReceiveSocket(uint16_t port, uint16_t *boundPort) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  sockaddr_in any = makeEndpoint(in_addr{htonl(INADDR_ANY)}, port);
  socklen_t length = sizeof any;
  // Address reuse must be set before bind to have an effect on it. The chain stops at the first
  // failing step, so errno belongs to that step, and it is logged before close can change it.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&any), &length) != 0) {
    log("Error: (port %d) %s", port, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  *boundPort = ntohs(any.sin_port);
  return fd;
}

}  // namespace kesu::osc
