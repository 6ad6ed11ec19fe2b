#include "platform/osc/avahi/avahi_discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/osc/osc_log.h"

namespace kesu::osc {
namespace {

constexpr char kServiceType[] = "_osc._udp";
// A name is replaced by an alternative this many times at most, so that a network
// that rejects every name cannot keep the poll thread renaming for ever.
constexpr int kMaxRenames = 32;
// Avahi errors have no domain of their own; the log line keeps its field.
constexpr long kAvahiErrorDomain = 0;

// Owns a string that the client library allocated.
struct AvahiString {
  char *text = nullptr;
  ~AvahiString() { avahi_free(text); }
};

// The TXT record's "type" value, "" when it has none.
std::string txtType(AvahiStringList *txt) {
  AvahiStringList *item = avahi_string_list_find(txt, "type");
  AvahiString key, value;
  if (!item || avahi_string_list_get_pair(item, &key.text, &value.text, nullptr) < 0 || !value.text)
    return "";
  return value.text;
}

// What the daemon reports one browse result under: a service on one interface and
// protocol, in a domain.
using BrowseKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;

}  // namespace

struct AvahiDiscovery::State {
  // One published service. Requests with the same name, port and type share it:
  // their records are identical, and the daemon would take the service down with the
  // first of them to be withdrawn.
  using AdKey = std::tuple<std::string, uint16_t, std::string>;
  struct Advertisement {
    State *state;
    std::string name;  // as published, after any renaming
    uint16_t port;
    std::string type;
    AvahiEntryGroup *group = nullptr;
    bool committed = false;
    int renames = 0;
    int users = 0;
  };

  AvahiThreadedPoll *poll = nullptr;

  // Callers hand work to the poll thread through this queue and an eventfd, never by
  // taking the poll's lock: the poll thread holds that lock through the client
  // library's blocking D-Bus calls, so a slow daemon would stall the caller.
  int wakeFd = -1;
  std::mutex commandsMutex;
  std::vector<std::function<void()>> commands;  // guarded by commandsMutex
  std::atomic<uint64_t> nextHandle{1};
  std::atomic<bool> attempted{false};  // the connection attempt has returned
  std::atomic<bool> running{false};    // the daemon is up and past its own start-up
  std::atomic<bool> lost{false};       // no daemon, or it failed us: never touch its objects
  std::atomic<bool> closing{false};    // the destructor has begun: tell the listener nothing

  // Held while the listener is called, so that stopBrowsing can wait out a call.
  std::mutex listenerMutex;
  DiscoveryListener *listener = nullptr;  // guarded by listenerMutex

  // The rest belongs to the poll thread (or to whoever holds the poll's lock).
  AvahiClient *client = nullptr;
  bool waited = false;  // the log has said that the daemon is missing
  bool browsing = false;
  AvahiServiceBrowser *browser = nullptr;
  // Finding the addresses of one browse result: the service resolver, then a browse
  // of its host's A records, since the resolver gives only one address and every
  // IPv4 address of the service makes a device. Ends when the records are all in.
  struct Lookup {
    State *state;
    BrowseKey key;
    AvahiServiceResolver *resolver = nullptr;
    AvahiRecordBrowser *addresses = nullptr;
    uint16_t port = 0;
    std::string type;
  };
  std::map<BrowseKey, std::unique_ptr<Lookup>> lookups;
  std::vector<std::unique_ptr<Lookup>> retired;  // lookups of a lost daemon
  // What each browse result has been reported as, address by address, so that each
  // address is reported once and its removal takes back exactly those devices.
  std::map<BrowseKey, ServiceRecord> reported;
  std::map<AdKey, std::unique_ptr<Advertisement>> ads;
  std::map<uint64_t, AdKey> adKeys;

  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }

  struct Lock {
    AvahiThreadedPoll *poll;
    explicit Lock(AvahiThreadedPoll *p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
  };

  // ---- hand-over to the poll thread ----------------------------------------------

  void post(std::function<void()> command) {
    {
      std::lock_guard guard(commandsMutex);
      commands.push_back(std::move(command));
    }
    const uint64_t one = 1;
    // Fails only when the counter would overflow, and then a wake-up is pending.
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
  }

  static void woken(AvahiWatch *, int fd, AvahiWatchEvent, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard guard(s->commandsMutex);
      batch.swap(s->commands);
    }
    for (auto &command : batch) command();
  }

  template <typename Call>
  void tellListener(Call call) {
    std::lock_guard guard(listenerMutex);
    if (listener && !closing) call(*listener);
  }

  // ---- connection ----------------------------------------------------------------

  // Makes the client, replacing a failed one. AVAHI_CLIENT_NO_FAIL makes a client
  // that waits for the daemon (state CONNECTING) when none is on the bus, and that the
  // library moves to RUNNING when one appears: a daemon that is restarted comes back
  // without any retrying of ours. Only a missing bus fails here.
  static void connectNow(AvahiTimeout *timeout, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    avahi_threaded_poll_get(s->poll)->timeout_free(timeout);
    if (s->closing) return;
    if (s->client) {
      // Frees what the lost daemon's client still held (browser, resolvers, groups), so
      // the lookups that pointed into them go too.
      avahi_client_free(s->client);
      s->client = nullptr;
      s->retired.clear();
      s->lost = false;
    }
    int error = 0;
    AvahiClient *c = avahi_client_new(avahi_threaded_poll_get(s->poll), AVAHI_CLIENT_NO_FAIL,
                                      clientChanged, s, &error);
    s->attempted = true;
    if (!c) {
      s->client = nullptr;  // freed by the library if its callback had seen it
      // The poll thread stays, idle, until the destructor joins it: the process's
      // backend is never destroyed, and a thread that ended unjoined is a leak.
      s->lost = true;
      log("OSC service discovery is off: no mDNS daemon answered (Avahi: %s); the discovered "
          "device lists stay empty and nothing is advertised.",
          avahi_strerror(error));
      return;
    }
    s->client = c;
  }

  // A new client, made on the poll thread once the current callback has returned: the
  // failed client cannot be freed from inside its own callback.
  void reconnect() {
    const AvahiPoll *api = avahi_threaded_poll_get(poll);
    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    api->timeout_new(api, &now, connectNow, this);
  }

  static void clientChanged(AvahiClient *c, AvahiClientState state, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    s->client = c;  // the first call comes from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        s->running = true;
        if (s->waited) {
          s->waited = false;
          log("OSC service discovery found the mDNS daemon again; browsing and advertising "
              "resume.");
        }
        s->syncBrowser();
        for (auto &entry : s->ads) s->publish(*entry.second);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)establishing its host name; entries come back on RUNNING.
        s->running = false;
        for (auto &entry : s->ads) s->unpublish(*entry.second, /*keepGroup=*/true);
        break;
      case AVAHI_CLIENT_FAILURE:
        if (s->attempted && !s->closing) {
          s->loseDaemon(avahi_client_errno(c));
          s->reconnect();
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        // No daemon on the bus (yet): the client waits for one.
        s->running = false;
        if (!s->waited) {
          s->waited = true;
          log("OSC service discovery is waiting for the mDNS daemon (Avahi: %s); the "
              "discovered device lists stay empty and nothing is advertised until it starts.",
              avahi_strerror(avahi_client_errno(c)));
        }
        break;
    }
  }

  void loseDaemon(int error) {
    if (lost) return;
    lost = true;
    running = false;
    waited = true;  // the waiting that follows is this line's, and the return is logged
    log("OSC service discovery lost the mDNS daemon (Avahi: %s); the discovered device lists "
        "are emptied and nothing is advertised until it is back.",
        avahi_strerror(error));
    // The client library frees its objects with the client, when the next client is
    // made or in the destructor. The lookups stay until then too, since their objects
    // still point at them.
    browser = nullptr;
    for (auto &entry : lookups) {
      entry.second->resolver = nullptr;
      entry.second->addresses = nullptr;
      retired.push_back(std::move(entry.second));
    }
    lookups.clear();
    for (auto &entry : ads) entry.second->group = nullptr, entry.second->committed = false;
    std::map<BrowseKey, ServiceRecord> gone;
    gone.swap(reported);
    for (const auto &entry : gone)
      tellListener([&](DiscoveryListener &l) { l.serviceRemoved(entry.second); });
  }

  bool usable() const { return client && running && !lost && !closing; }

  // ---- browsing ------------------------------------------------------------------

  void syncBrowser() {
    if (browsing && usable() && !browser) {
      browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType,
                                          nullptr, AvahiLookupFlags(0), browsed, this);
      if (!browser) browseFailed(avahi_client_errno(client));
    } else if (!browsing && browser) {
      avahi_service_browser_free(browser);
      browser = nullptr;
      while (!lookups.empty()) endLookup(lookups.begin()->first);
      reported.clear();
    }
  }

  static void browseFailed(int error) {
    log("Error: Couldn't browse for OSC services: %s", avahi_strerror(error));
  }

  static void browsed(AvahiServiceBrowser *b, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char *name, const char *type,
                      const char *domain, AvahiLookupResultFlags, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    if (b != s->browser) return;
    switch (event) {
      case AVAHI_BROWSER_NEW:
        s->resolve(BrowseKey{interface, protocol, name, domain}, type);
        break;
      case AVAHI_BROWSER_REMOVE:
        s->removed(BrowseKey{interface, protocol, name, domain});
        break;
      case AVAHI_BROWSER_FAILURE:
        browseFailed(avahi_client_errno(s->client));
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
  }

  void resolve(const BrowseKey &key, const char *type) {
    if (lookups.count(key)) return;
    const auto &[interface, protocol, name, domain] = key;
    auto lookup = std::make_unique<Lookup>(Lookup{this, key, nullptr, nullptr, 0, {}});
    // IPv4 addresses (AVAHI_PROTO_INET), over whichever protocol found the service.
    lookup->resolver = avahi_service_resolver_new(client, interface, protocol, name.c_str(), type,
                                                  domain.c_str(), AVAHI_PROTO_INET,
                                                  AvahiLookupFlags(0), resolved, lookup.get());
    if (lookup->resolver) lookups.emplace(key, std::move(lookup));
  }

  void endLookup(const BrowseKey &key) {
    auto it = lookups.find(key);
    if (it == lookups.end()) return;
    if (it->second->resolver) avahi_service_resolver_free(it->second->resolver);
    if (it->second->addresses) avahi_record_browser_free(it->second->addresses);
    lookups.erase(it);
  }

  // The result of one interface and protocol went: only its devices go with it, since
  // the same name may still be seen on another interface.
  void removed(const BrowseKey &key) {
    endLookup(key);  // a lookup still under way would bring the departed service back
    auto it = reported.find(key);
    if (it == reported.end()) return;
    ServiceRecord service = std::move(it->second);
    reported.erase(it);
    tellListener([&](DiscoveryListener &l) { l.serviceRemoved(service); });
  }

  void report(const Lookup &lookup, in_addr address) {
    ServiceRecord &known = reported[lookup.key];
    if (known.addresses.empty()) {
      known = ServiceRecord{std::get<2>(lookup.key), lookup.port, lookup.type, {}};
    } else if (known.port != lookup.port || known.type != lookup.type) {
      // Resolved again with other records: the old devices go before the new come.
      ServiceRecord old = std::move(known);
      known = ServiceRecord{std::get<2>(lookup.key), lookup.port, lookup.type, {}};
      tellListener([&](DiscoveryListener &l) { l.serviceRemoved(old); });
    }
    for (in_addr a : known.addresses)
      if (a.s_addr == address.s_addr) return;  // the resolver and the A records both gave it
    known.addresses.push_back(address);
    ServiceRecord service{known.name, known.port, known.type, {address}};
    tellListener([&](DiscoveryListener &l) { l.serviceResolved(service); });
  }

  static void resolved(AvahiServiceResolver *r, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiResolverEvent event, const char *, const char *, const char *,
                       const char *hostName, const AvahiAddress *address, uint16_t port,
                       AvahiStringList *txt, AvahiLookupResultFlags, void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    State *s = lookup->state;
    if (s->lost) return;
    avahi_service_resolver_free(r);
    lookup->resolver = nullptr;
    if (event != AVAHI_RESOLVER_FOUND || !address || address->proto != AVAHI_PROTO_INET)
      return s->endLookup(lookup->key);
    lookup->port = port;
    lookup->type = txtType(txt);
    s->report(*lookup, in_addr{address->data.ipv4.address});
    lookup->addresses = avahi_record_browser_new(s->client, interface, protocol, hostName,
                                                 AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A,
                                                 AvahiLookupFlags(0), addressFound, lookup);
    if (!lookup->addresses) s->endLookup(lookup->key);
  }

  static void addressFound(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol,
                           AvahiBrowserEvent event, const char *, uint16_t, uint16_t,
                           const void *rdata, size_t size, AvahiLookupResultFlags,
                           void *userdata) {
    auto *lookup = static_cast<Lookup *>(userdata);
    if (lookup->state->lost) return;
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (size == sizeof(in_addr)) {
          in_addr address;
          std::memcpy(&address, rdata, sizeof address);
          lookup->state->report(*lookup, address);
        }
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        lookup->state->endLookup(lookup->key);  // frees the browser calling us
        break;
      case AVAHI_BROWSER_REMOVE:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  // ---- advertising ---------------------------------------------------------------

  static void advertiseFailed(const Advertisement &ad, int error) {
    log("Error: Could not advertise OSC %s via Bonjour (domain=%ld, error=%d)", ad.type.c_str(),
        kAvahiErrorDomain, error);
  }

  static bool rename(Advertisement &ad) {
    if (ad.renames >= kMaxRenames) return false;
    AvahiString next{avahi_alternative_service_name(ad.name.c_str())};
    if (!next.text) return false;
    ad.name = next.text;
    ++ad.renames;
    return true;
  }

  void publish(Advertisement &ad) {
    if (!usable() || ad.committed) return;
    if (!ad.group) {
      ad.group = avahi_entry_group_new(client, groupChanged, &ad);
      if (!ad.group) return advertiseFailed(ad, avahi_client_errno(client));
    }
    const std::string txt = "type=" + ad.type;
    for (;;) {
      int r = avahi_entry_group_add_service(ad.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            AvahiPublishFlags(0), ad.name.c_str(), kServiceType,
                                            nullptr, nullptr, ad.port, txt.c_str(), nullptr);
      if (r == AVAHI_ERR_COLLISION && rename(ad)) {
        avahi_entry_group_reset(ad.group);
        continue;
      }
      if (r >= 0) r = avahi_entry_group_commit(ad.group);
      if (r < 0) return advertiseFailed(ad, r);
      ad.committed = true;
      return;
    }
  }

  void unpublish(Advertisement &ad, bool keepGroup) {
    if (ad.group && !lost) {
      if (keepGroup)
        avahi_entry_group_reset(ad.group);
      else
        avahi_entry_group_free(ad.group);
    }
    if (!keepGroup) ad.group = nullptr;
    ad.committed = false;
  }

  static void groupChanged(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata) {
    auto *ad = static_cast<Advertisement *>(userdata);
    State *s = ad->state;
    if (s->lost || s->closing) return;
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Another host holds the name: take the next alternative, as mDNS requires.
      ad->group = g;
      s->unpublish(*ad, /*keepGroup=*/true);
      if (rename(*ad))
        s->publish(*ad);
      else
        advertiseFailed(*ad, AVAHI_ERR_COLLISION);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      advertiseFailed(*ad, avahi_client_errno(avahi_entry_group_get_client(g)));
    }
  }

  void addAdvertisement(uint64_t handle, const AdKey &key) {
    auto &ad = ads[key];
    if (!ad) {
      const auto &[name, port, type] = key;
      ad.reset(new Advertisement{this, name, port, type});
    }
    ++ad->users;
    adKeys.emplace(handle, key);
    publish(*ad);
  }

  void removeAdvertisement(uint64_t handle) {
    auto key = adKeys.find(handle);
    if (key == adKeys.end()) return;
    auto ad = ads.find(key->second);
    adKeys.erase(key);
    if (--ad->second->users > 0) return;
    unpublish(*ad->second, /*keepGroup=*/false);
    ads.erase(ad);
  }
};

std::unique_ptr<AvahiDiscovery> AvahiDiscovery::start() {
  auto state = std::make_unique<State>();
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state->poll = state->wakeFd < 0 ? nullptr : avahi_threaded_poll_new();
  if (!state->poll) {
    log("Error: OSC service discovery couldn't start its mDNS thread");
    return nullptr;
  }
  const AvahiPoll *api = avahi_threaded_poll_get(state->poll);
  api->watch_new(api, state->wakeFd, AVAHI_WATCH_IN, State::woken, state.get());
  // The connection is made on the poll thread, so that a slow or absent daemon never
  // holds up the caller.
  timeval now{};
  avahi_elapse_time(&now, 0, 0);
  api->timeout_new(api, &now, State::connectNow, state.get());
  if (avahi_threaded_poll_start(state->poll) < 0) {
    log("Error: OSC service discovery couldn't start its mDNS thread");
    avahi_threaded_poll_free(state->poll);
    return nullptr;
  }
  return std::unique_ptr<AvahiDiscovery>(new AvahiDiscovery(std::move(state)));
}

AvahiDiscovery::AvahiDiscovery(std::unique_ptr<State> state) : state_(std::move(state)) {}

AvahiDiscovery::~AvahiDiscovery() {
  State *s = state_.get();
  {
    std::lock_guard guard(s->listenerMutex);  // waits out a listener call
    s->closing = true;
  }
  // The client is freed on the poll thread, like every other use of it: freeing it
  // here would take libdbus's locks in the other order. Freeing it frees the
  // browser, the resolvers and the entry groups, which withdraws the advertisements.
  std::promise<void> freed;
  s->post([s, &freed] {
    if (s->client) avahi_client_free(s->client);
    s->client = nullptr;
    freed.set_value();
  });
  freed.get_future().wait();
  avahi_threaded_poll_stop(s->poll);
  avahi_threaded_poll_free(s->poll);
}

void AvahiDiscovery::startBrowsing(DiscoveryListener *listener) {
  State *s = state_.get();
  {
    std::lock_guard guard(s->listenerMutex);
    s->listener = listener;
  }
  s->post([s] {
    s->browsing = true;
    s->syncBrowser();
  });
}

void AvahiDiscovery::stopBrowsing() {
  State *s = state_.get();
  {
    // Waits for a listener call under way, never for the daemon.
    std::lock_guard guard(s->listenerMutex);
    s->listener = nullptr;
  }
  s->post([s] {
    s->browsing = false;
    s->syncBrowser();
  });
}

uint64_t AvahiDiscovery::advertise(const std::string &name, uint16_t port, const std::string &type,
                                   AdvertisementError *) {
  State *s = state_.get();
  uint64_t handle = s->nextHandle++;
  s->post([s, handle, key = State::AdKey{name, port, type}] { s->addAdvertisement(handle, key); });
  return handle;
}

void AvahiDiscovery::withdraw(uint64_t handle) {
  State *s = state_.get();
  s->post([s, handle] { s->removeAdvertisement(handle); });
}

bool AvahiDiscovery::connected() const { return state_->running && !state_->lost; }

bool AvahiDiscovery::settled() const { return state_->attempted; }

std::string AvahiDiscovery::advertisedName(uint64_t handle) const {
  State::Lock lock(state_->poll);
  auto key = state_->adKeys.find(handle);
  return key == state_->adKeys.end() ? std::string() : state_->ads.at(key->second)->name;
}

void useSystemDiscovery() {
  // Made once and kept for the process: the layer holds it until exit, when the
  // daemon drops the advertisements of a client that is gone.
  static AvahiDiscovery *backend = [] {
    AvahiDiscovery *made = AvahiDiscovery::start().release();
    if (made) setDiscoveryBackend(made);
    return made;
  }();
  (void)backend;
}

}  // namespace kesu::osc
