// OSC service discovery and advertisement on the Avahi mDNS daemon: the discovery
// layer's backend for a real network (see platform/osc/osc_discovery.h).
//
// AvahiDiscovery browses and resolves "_osc._udp" services in the default domain and
// publishes advertisements of that type, through libavahi-client on the library's
// own threaded poll. A service seen on an interface is resolved, and then its host's
// A records there are browsed until they are all in: each IPv4 address is reported
// as a ServiceRecord of its own (the layer drops the duplicates), and the lookup
// ends early when the service goes away.
//
// Start-up never waits for the daemon: start() makes the poll thread and returns;
// the connection to the system bus and the daemon is made on that thread. Without a
// system bus, one line says so in the log and the backend stays inert: nothing is
// browsed, advertisements are accepted and dropped. With a bus but no daemon, one
// line says that discovery waits for it. A daemon that goes away later is logged
// once, and every service reported so far is reported removed. Either way the
// library's client waits for a daemon to appear on the bus (AVAHI_CLIENT_NO_FAIL,
// remade after each failure), and when one does, one line says so and browsing and
// every advertisement still wanted resume by themselves.
//
// Advertisements are made asynchronously: advertise() always returns a handle, and a
// failure found later is logged as "Error: Could not advertise OSC %s via Bonjour
// (domain=%ld, error=%d)" with the type, 0 and the Avahi error code. A name taken on
// the network is replaced by an alternative ("Name #2", ...), as mDNS requires.
// Requests with the same name, port and type share one published service, which
// lasts until the last of them is withdrawn.
//
// Thread safety: every function may be called from any thread, and none waits for
// the daemon: calls hand their work to the poll thread. Listener calls come from the
// poll thread, one at a time. The destructor must not run on the poll thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/osc/osc_discovery.h"

namespace kesu::osc {

class AvahiDiscovery final : public DiscoveryBackend {
 public:
  // Returns at once; connects in the background. Returns null only when the poll
  // thread cannot be made (logged).
  static std::unique_ptr<AvahiDiscovery> start();

  // Stops the poll thread and withdraws every advertisement. May wait for a D-Bus
  // call under way on the poll thread (the library's time-out is 25 s), which only a
  // bus that accepts connections and then never answers makes long.
  ~AvahiDiscovery() override;
  AvahiDiscovery(const AvahiDiscovery &) = delete;
  AvahiDiscovery &operator=(const AvahiDiscovery &) = delete;

  // When stopBrowsing returns, the listener is not being called and will not be
  // again; the services it was told of are not reported removed (the layer clears
  // its lists itself).
  void startBrowsing(DiscoveryListener *listener) override;
  void stopBrowsing() override;
  // Never fails at once: returns a non-zero handle and leaves *error alone.
  uint64_t advertise(const std::string &name, uint16_t port, const std::string &type,
                     AdvertisementError *error) override;
  // An unknown or already withdrawn handle is ignored.
  void withdraw(uint64_t handle) override;

  // Whether the daemon answered and is up; for tests and logs.
  bool connected() const;
  // Whether the connection attempt has finished, either way; for tests.
  bool settled() const;
  // For tests: the name an advertisement is published under (after any renaming), ""
  // for an unknown handle. Waits for the poll thread.
  std::string advertisedName(uint64_t handle) const;

  struct State;

 private:
  explicit AvahiDiscovery(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Makes the backend of the system's mDNS daemon the discovery layer's, for the rest
// of the process. For the program's start-up, before the first discovery user and
// the first advertisement; later calls do nothing. Never waits for the daemon; when
// the poll thread cannot be made, the layer keeps its in-process backend.
void useSystemDiscovery();

}  // namespace kesu::osc
