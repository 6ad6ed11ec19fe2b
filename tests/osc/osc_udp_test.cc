// Which destinations the interfaces of a machine give a broadcasting sender.
#include "platform/osc/osc_udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <deque>

namespace {

// A getifaddrs list built by hand.
class Interfaces {
 public:
  // `address`, `other` (broadcast or peer address) may be null; "v6" makes an IPv6
  // address.
  Interfaces &add(const char *name, unsigned flags, const char *address, const char *other) {
    // The new entry is zeroed, so its `ifa_next` stays null and ends the list until another entry
    // is added.
    ifaddrs &entry = entries_.emplace_back();
    entry.ifa_name = const_cast<char *>(name);
    entry.ifa_flags = flags;
    entry.ifa_addr = address ? make(address) : nullptr;
    // On Linux this field shares its storage with the peer address, so only the flags tell a
    // reader which of the two it holds.
    entry.ifa_broadaddr = other ? make(other) : nullptr;
    // Links the previous entry to this one, so the list keeps the order of the add() calls.
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    return *this;
  }
  const ifaddrs *list() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  // Builds the address in storage owned by this object, large enough for either family. The
  // pointer stays valid as long as the Interfaces object does.
  sockaddr *make(const char *text) {
    sockaddr_storage &s = addresses_.emplace_back();
    if (std::string(text) == "v6") {
      auto *a6 = reinterpret_cast<sockaddr_in6 *>(&s);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
    } else {
      auto *a = reinterpret_cast<sockaddr_in *>(&s);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, text, &a->sin_addr);
    }
    return reinterpret_cast<sockaddr *>(&s);
  }
  std::deque<ifaddrs> entries_;  // stable addresses
  // Also a deque, because the entries point into it and appending must not move earlier addresses.
  std::deque<sockaddr_storage> addresses_;
};

// Turns the destinations into dotted text, keeping their order and any repeats, so a failed
// comparison prints readable addresses.
std::vector<std::string> texts(const std::vector<sockaddr_in> &destinations) {
  std::vector<std::string> out;
  for (const sockaddr_in &d : destinations) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.sin_addr, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

TEST(OscBroadcastDestinations, OnePerUsableIPv4AddressInListOrder) {
  Interfaces i;
  i.add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", nullptr)
      .add("eth0", IFF_UP | IFF_BROADCAST, "192.168.1.20", "192.168.1.255")
      .add("eth0", IFF_UP | IFF_BROADCAST, "v6", nullptr)
      .add("eth0", IFF_UP | IFF_BROADCAST, "10.0.0.5", "10.0.255.255")
      .add("tun0", IFF_UP | IFF_POINTOPOINT, "10.8.0.2", "10.8.0.1")  // peer, not broadcast
      .add("eth1", IFF_BROADCAST, "172.16.0.2", "172.16.0.255")         // down
      .add("wg0", IFF_UP, "10.9.0.2", nullptr)                         // no broadcast
      .add("bond0", IFF_UP | IFF_BROADCAST, nullptr, nullptr)          // no address
      .add("odd0", IFF_UP | IFF_BROADCAST, "10.1.0.2", nullptr);       // flag without address
  // Nine entries give three destinations. Loopback counts with its own address although it has no
  // broadcast address, and eth0 appears twice because each of its IPv4 addresses has its own
  // broadcast address.
  EXPECT_EQ(texts(kesu::osc::broadcastDestinations(i.list())),
            (std::vector<std::string>{"127.0.0.1", "192.168.1.255", "10.0.255.255"}));
}

TEST(OscBroadcastDestinations, NoInterfacesGiveNoDestinations) {
  // A null pointer is how an empty interface list looks, as list() above also returns it.
  EXPECT_TRUE(kesu::osc::broadcastDestinations(nullptr).empty());
}

}  // namespace
