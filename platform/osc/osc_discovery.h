// OSC service discovery: which "_osc._udp" services are on the network, and the
// advertisements of this process's own receivers and senders.
//
// The layer keeps two lists. For each IPv4 address of a resolved service it makes
// one device (the service's name, the address in dotted text, the service's port):
// into the output list when the TXT record has "type" = "server" (something we can
// send to), into the input list otherwise; a device equal to one already listed is
// not added again but counted. When a service goes away, the devices it made (its
// name, each of its addresses, its port, in the list of its type) are taken back,
// and a device leaves its list once no service still listed gives it: another
// service of the same name elsewhere, or the same service seen on another interface,
// keeps its own devices. The lists change only on the serial queue "org.vuo.osc.device", and exist
// while the layer has users (browsing starts with the first user and stops, lists
// cleared, with the last).
//
// The mechanism underneath is a DiscoveryBackend. The default one works inside this
// process (InProcessDiscovery); a backend on an mDNS daemon implements the same
// interface and is installed with setDiscoveryBackend.
//
// Thread safety: every function of the layer may be called from any thread except
// the queue "org.vuo.osc.device" itself.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types/vuo_types.h"

namespace kesu::osc {

// A resolved service as a backend reports it.
struct ServiceRecord {
  std::string name;
  uint16_t port = 0;
  std::string type;                // the TXT record's "type" value, "" when absent
  std::vector<in_addr> addresses;  // its IPv4 addresses, in the order resolved
};

// Where a backend reports what it browses. Calls may come from any thread, one at a
// time. Each address of a service is reported resolved once, and removed once with
// the same name, port and type, so that a device given by two services stays while
// either does.
class DiscoveryListener {
 public:
  virtual void serviceResolved(const ServiceRecord &service) = 0;
  virtual void serviceRemoved(const ServiceRecord &service) = 0;

 protected:
  ~DiscoveryListener() = default;
};

// An advertisement that could not be made: the mechanism's error domain and code.
struct AdvertisementError {
  long domain = 0;
  int code = 0;
};

class DiscoveryBackend {
 public:
  virtual ~DiscoveryBackend() = default;
  // Browses "_osc._udp" in the default domain: reports every service already known
  // and then every change to `listener` until stopBrowsing returns. Called only
  // while not browsing.
  virtual void startBrowsing(DiscoveryListener *listener) = 0;
  // Once it returns, the listener is called no more.
  virtual void stopBrowsing() = 0;
  // Advertises `name` at `port` with TXT "type" = `type` in the default domain.
  // Returns a non-zero handle, or 0 with *error filled in.
  virtual uint64_t advertise(const std::string &name, uint16_t port, const std::string &type,
                             AdvertisementError *error) = 0;
  virtual void withdraw(uint64_t handle) = 0;
};

// Services of this process only: what tests publish, and every advertisement made
// through it (at 127.0.0.1). Thread-safe; listener calls are made under its lock.
class InProcessDiscovery final : public DiscoveryBackend {
 public:
  // Adds a service as if it had been resolved; returns its handle.
  uint64_t publish(const ServiceRecord &service);
  // Takes away every service of that name, as if it had gone from the network.
  void remove(const std::string &name);

  void startBrowsing(DiscoveryListener *listener) override;
  void stopBrowsing() override;
  uint64_t advertise(const std::string &name, uint16_t port, const std::string &type,
                     AdvertisementError *error) override;
  void withdraw(uint64_t handle) override;

  // The advertised and published services, in the order they were made.
  std::vector<ServiceRecord> services();

 private:
  std::mutex mutex_;
  DiscoveryListener *listener_ = nullptr;   // guarded by mutex_
  uint64_t nextHandle_ = 1;                 // guarded by mutex_
  std::vector<std::pair<uint64_t, ServiceRecord>> services_;  // guarded by mutex_
};

// The process's in-process backend (the default backend). Never destroyed.
InProcessDiscovery &inProcessDiscovery();

// Installs the backend that the layer uses from now on; not owned, must outlive
// the layer's use. Call before the first user and the first advertisement.
void setDiscoveryBackend(DiscoveryBackend *backend);

// A device of a discovery list.
struct DiscoveredDevice {
  std::string name;
  std::string ipAddress;
  VuoInteger port = 0;
};

// Counts a user of browsing (vuo.osc.get.output's init and fini).
void discoveryAddUser();
void discoveryRemoveUser();

// Copies of the lists, taken on the queue "org.vuo.osc.device", so that they
// include every change the backend reported before the call.
std::vector<DiscoveredDevice> discoveredOutputDevices();
std::vector<DiscoveredDevice> discoveredInputDevices();

// Advertises a receiver (`server` true: TXT "type" = "server", default name "Vuo
// OSC Server") or a sender ("client", "Vuo OSC Client") under `name` (the default
// when null or empty) at `port`. Returns a handle for withdrawAdvertisement, or 0
// after logging "Error: Could not advertise OSC %s via Bonjour (domain=%ld,
// error=%d)".
uint64_t advertise(VuoText name, uint16_t port, bool server);
void withdrawAdvertisement(uint64_t handle);

}  // namespace kesu::osc
