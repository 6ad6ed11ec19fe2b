// OSC service discovery and advertisement on the Avahi mDNS daemon.
//
// AvahiDiscovery browses and resolves "_osc._udp" services in the default domain and
// publishes advertisements of that type, through libavahi-client on the library's own
// threaded poll. It knows nothing of device lists: it reports each resolved IPv4
// address of a service, and each service that goes away, to a listener, which keeps
// the lists.
//
// Start-up never waits for the daemon: start() makes the poll thread and returns; the
// connection to the system bus and the daemon is made on that thread. When no daemon
// answers, one line says so in the log and the object stays inert: nothing is
// reported, advertisements are accepted and dropped. A daemon that goes away later is
// logged once as well, and every service reported so far is reported removed.
//
// Thread safety: every public function may be called from any thread except the
// listener's callbacks (which run on the poll thread with the client library's lock
// held; calling back into this object from there would deadlock). The destructor must
// not run on the poll thread either.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kesu::osc {

// One resolved IPv4 address of a discovered service.
struct DiscoveredService {
  std::string name;       // the service's instance name
  std::string ipAddress;  // dotted IPv4 text
  uint16_t port = 0;
  bool isServer = false;  // its TXT record has "type" = "server"
};

class AvahiDiscoveryListener {
 public:
  virtual ~AvahiDiscoveryListener() = default;
  // An address of a service was resolved. The same address may be reported again (a
  // service seen on several interfaces or protocols); the listener drops duplicates.
  virtual void serviceResolved(const DiscoveredService &service) = 0;
  // A service of this name went away (on some interface), or the daemon did.
  virtual void serviceRemoved(const std::string &name) = 0;
};

// The advertisement's TXT "type".
enum class OscServiceRole { server, client };

class AvahiDiscovery {
 public:
  using Log = std::function<void(const std::string &line)>;
  using AdvertisementId = uint64_t;  // never 0

  // Returns at once; connects in the background. `listener` and `log` must outlive
  // the returned object; `log` may be called from the poll thread. Returns null only
  // when the poll thread cannot be made (logged).
  static std::unique_ptr<AvahiDiscovery> start(AvahiDiscoveryListener &listener, Log log);

  // Stops the poll thread and withdraws every advertisement. No listener call is made
  // once it returns.
  ~AvahiDiscovery();
  AvahiDiscovery(const AvahiDiscovery &) = delete;
  AvahiDiscovery &operator=(const AvahiDiscovery &) = delete;

  // Browsing runs while enabled (and once the daemon answers). Disabling it reports
  // every service reported so far as removed, since their removal can no longer be
  // seen.
  void setBrowsing(bool enabled);

  // Advertises "_osc._udp" in the default domain under `name` at `port`, with TXT
  // "type" = "server" or "client". A name taken on the network is replaced by an
  // alternative ("Name #2", ...), as mDNS requires. A failure is logged as
  // "Error: Could not advertise OSC %s via Bonjour (domain=%ld, error=%d)" with the
  // role, 0 and the Avahi error code. Returns the id to withdraw it with.
  AdvertisementId advertise(const std::string &name, uint16_t port, OscServiceRole role);
  // Withdraws an advertisement; an unknown or already withdrawn id is ignored.
  void withdraw(AdvertisementId id);

  // Whether the daemon answered and the connection is up; for tests and logs.
  bool connected() const;

  // Test hooks: the current name of an advertisement (after any renaming), or "" when
  // unknown; and whether the connection attempt has finished, either way.
  std::string advertisedName(AdvertisementId id) const;
  bool settled() const;

  struct State;

 private:
  explicit AvahiDiscovery(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kesu::osc
