/*
 * Keeps counted lists of OSC devices, fed by whichever backend is installed, and passes
 * advertisements on to that backend. A backend's report is copied into a heap-allocated change and
 * posted to one serial queue, where it adds or takes back one count per address. Readers copy a
 * list synchronously on the same queue, so they see changes posted before them and the lists need
 * no lock. The first user starts browsing and the last stops it, after which clearing the lists is
 * queued behind the changes already posted. The built-in backend stores its services in memory and
 * calls its listener while holding its mutex.
 */
#include "platform/osc/osc_discovery.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/dispatch/dispatch.h"
#include "platform/osc/osc_log.h"

namespace kesu::osc {

// ---- the in-process backend ------------------------------------------------------

uint64_t InProcessDiscovery::publish(const ServiceRecord &service) {
  std::lock_guard lock(mutex_);
  // Handles count up from 1, which leaves 0 free to mean failure in advertise().
  uint64_t handle = nextHandle_++;
  services_.emplace_back(handle, service);
  // With no listener the service is only stored; startBrowsing() reports it later from services_.
  // The listener must not call back into this object, because mutex_ is held and is not recursive.
  if (listener_) listener_->serviceResolved(service);
  return handle;
}

void InProcessDiscovery::remove(const std::string &name) {
  std::lock_guard lock(mutex_);
  std::erase_if(services_, [&](const auto &entry) {
    if (entry.second.name != name) return false;
    // Reported from inside the predicate, while the entry is still intact; the erasure follows.
    if (listener_) listener_->serviceRemoved(entry.second);
    return true;
  });
}

void InProcessDiscovery::startBrowsing(DiscoveryListener *listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  for (const auto &entry : services_) listener_->serviceResolved(entry.second);
}

void InProcessDiscovery::stopBrowsing() {
  // Taking the lock waits for a listener call in progress, so none can be running or start once
  // this returns.
  std::lock_guard lock(mutex_);
  listener_ = nullptr;
}

uint64_t InProcessDiscovery::advertise(const std::string &name, uint16_t port,
                                       const std::string &type, AdvertisementError *) {
  return publish(ServiceRecord{name, port, type, {in_addr{htonl(INADDR_LOOPBACK)}}});
}

void InProcessDiscovery::withdraw(uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto entry = std::find_if(services_.begin(), services_.end(),
                            [&](const auto &e) { return e.first == handle; });
  if (entry == services_.end()) return;
  // The listener gets a reference into services_, so the report has to come before the erase.
  if (listener_) listener_->serviceRemoved(entry->second);
  services_.erase(entry);
}

std::vector<ServiceRecord> InProcessDiscovery::services() {
  std::lock_guard lock(mutex_);
  std::vector<ServiceRecord> copy;
  for (const auto &entry : services_) copy.push_back(entry.second);
  return copy;
}

InProcessDiscovery &inProcessDiscovery() {
  static auto *backend = new InProcessDiscovery;
  return *backend;
}

// ---- the layer ---------------------------------------------------------------------

namespace {

bool sameDevice(const DiscoveredDevice &a, const DiscoveredDevice &b) {
  // The temporaries only borrow the strings of a and b, which outlive the comparison.
  return VuoOscOutputDevice_areEqual(
      VuoOscOutputDevice{a.name.c_str(), a.ipAddress.c_str(), a.port},
      VuoOscOutputDevice{b.name.c_str(), b.ipAddress.c_str(), b.port});
}

// The lists and what feeds them. Lists are touched only on `queue`.
class Layer final : public DiscoveryListener {
 public:
  Layer() : queue_(dispatch_queue_create("org.vuo.osc.device", DISPATCH_QUEUE_SERIAL)) {}

  void serviceResolved(const ServiceRecord &service) override {
    post(new Change{this, service, false});
  }
  void serviceRemoved(const ServiceRecord &service) override {
    post(new Change{this, service, true});
  }

  void addUser() {
    std::lock_guard lock(usersMutex_);
    // Runs under usersMutex_, so a concurrent last removeUser() cannot interleave its stop with
    // this start. Reports made during the call only post to the queue and do not take that mutex.
    if (users_++ == 0) backend()->startBrowsing(this);
  }

  void removeUser() {
    std::lock_guard lock(usersMutex_);
    // A surplus call at zero is ignored, so the count cannot go negative.
    if (users_ == 0 || --users_ != 0) return;
    backend()->stopBrowsing();
    // Still under usersMutex_, so the clearing is queued before a new first user can start
    // browsing and post fresh services.
    dispatch_async_f(queue_, this, [](void *layer) {
      auto *self = static_cast<Layer *>(layer);
      self->inputs_.clear();
      self->outputs_.clear();
    });
  }

  std::vector<DiscoveredDevice> copy(bool outputs) {
    struct Request {
      Layer *layer;
      bool outputs;
      std::vector<DiscoveredDevice> result;
    } request{this, outputs, {}};
    // The request can live on the stack because the call blocks until the queue has run it. Called
    // on queue_ itself, it would deadlock.
    dispatch_sync_f(queue_, &request, [](void *context) {
      auto *r = static_cast<Request *>(context);
      for (const Listed &l : r->outputs ? r->layer->outputs_ : r->layer->inputs_)
        r->result.push_back(l.device);
    });
    return std::move(request.result);
  }

  DiscoveryBackend *backend() {
    DiscoveryBackend *b = backend_.load(std::memory_order_acquire);
    return b ? b : &inProcessDiscovery();
  }
  std::atomic<DiscoveryBackend *> backend_{nullptr};

 private:
  struct Change {
    Layer *layer;
    ServiceRecord service;
    bool removed;
  };

  void post(Change *change) {
    dispatch_async_f(queue_, change, [](void *context) {
      auto *c = static_cast<Change *>(context);
      c->layer->apply(c->service, c->removed ? -1 : 1);
      delete c;
    });
  }

  // Adds (`delta` 1) or takes back (-1) the devices of `service`.
  void apply(const ServiceRecord &service, int delta) {
    auto &list = service.type == "server" ? outputs_ : inputs_;
    for (in_addr address : service.addresses) {
      char text[INET_ADDRSTRLEN];
      if (!inet_ntop(AF_INET, &address, text, sizeof text)) {
        log("Error: Couldn't get IP address for '%s': %s",
            printableText(service.name.c_str()).c_str(), strerror(errno));
        continue;
      }
      DiscoveredDevice device{service.name, text, service.port};
      auto listed = std::find_if(list.begin(), list.end(),
                                 [&](const Listed &l) { return sameDevice(l.device, device); });
      if (listed != list.end()) {
        // Two services giving the same name, address and port make the count 2; removing one
        // leaves 1 and the device stays, removing the other reaches 0 and erases it.
        if ((listed->services += delta) == 0) list.erase(listed);
      } else if (delta > 0) {
        list.push_back(Listed{std::move(device), 1});
      }
    }
  }

  // A device and the number of services listed that give it.
  struct Listed {
    DiscoveredDevice device;
    int services;
  };

  dispatch_queue_t queue_;
  std::mutex usersMutex_;
  int users_ = 0;                                   // guarded by usersMutex_
  std::vector<Listed> inputs_, outputs_;  // on queue_ only
};

Layer &layer() {
  static auto *l = new Layer;
  return *l;
}

}  // namespace

void setDiscoveryBackend(DiscoveryBackend *backend) {
  layer().backend_.store(backend, std::memory_order_release);
}

void discoveryAddUser() { layer().addUser(); }
void discoveryRemoveUser() { layer().removeUser(); }
std::vector<DiscoveredDevice> discoveredOutputDevices() { return layer().copy(true); }
std::vector<DiscoveredDevice> discoveredInputDevices() { return layer().copy(false); }

uint64_t advertise(VuoText name, uint16_t port, bool server) {
  const char *type = server ? "server" : "client";
  std::string serviceName = name && *name ? name : server ? "Vuo OSC Server" : "Vuo OSC Client";
  AdvertisementError error;
  uint64_t handle = layer().backend()->advertise(serviceName, port, type, &error);
  if (!handle)
    log("Error: Could not advertise OSC %s via Bonjour (domain=%ld, error=%d)", type, error.domain,
        error.code);
  return handle;
}

void withdrawAdvertisement(uint64_t handle) {
  if (handle) layer().backend()->withdraw(handle);
}

}  // namespace kesu::osc
