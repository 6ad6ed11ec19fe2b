#include "platform/osc/avahi/avahi_discovery.h"

#include <arpa/inet.h>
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
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace kesu::osc {
namespace {

constexpr char kServiceType[] = "_osc._udp";
// A name is replaced by an alternative this many times at most, so that a network
// that rejects every name cannot keep the poll thread renaming for ever.
constexpr int kMaxRenames = 32;
// Avahi errors have no domain of their own; the log line keeps its field.
constexpr long kAvahiErrorDomain = 0;

const char *roleText(OscServiceRole role) {
  return role == OscServiceRole::server ? "server" : "client";
}

// Owns a string that the client library allocated.
struct AvahiString {
  char *text = nullptr;
  ~AvahiString() { avahi_free(text); }
};

bool txtSaysServer(AvahiStringList *txt) {
  AvahiStringList *item = avahi_string_list_find(txt, "type");
  AvahiString key, value;
  if (!item || avahi_string_list_get_pair(item, &key.text, &value.text, nullptr) < 0)
    return false;
  return value.text && std::strcmp(value.text, "server") == 0;
}

// What the daemon reports one browse result under: a service on one interface and
// protocol.
using BrowseKey = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string>;

}  // namespace

struct AvahiDiscovery::State {
  // One published service. Requests with the same name, port and role share it:
  // their records are identical, and the daemon would take the service down with the
  // first of them to be withdrawn.
  using AdKey = std::tuple<std::string, uint16_t, OscServiceRole>;
  struct Advertisement {
    State *state;
    std::string name;  // as published, after any renaming
    uint16_t port;
    OscServiceRole role;
    AvahiEntryGroup *group = nullptr;
    bool committed = false;
    int renames = 0;
    int users = 0;
  };

  AvahiDiscoveryListener &listener;
  Log log;
  AvahiThreadedPoll *poll = nullptr;

  // Callers hand work to the poll thread through this queue and an eventfd, never by
  // taking the poll's lock: the lock is held through the client library's blocking
  // D-Bus calls, so a slow daemon would otherwise stall the caller.
  int wakeFd = -1;
  std::mutex commandsMutex;
  std::vector<std::function<void()>> commands;  // guarded by commandsMutex
  std::atomic<AdvertisementId> nextId{1};
  std::atomic<bool> attempted{false};  // the connection attempt has returned
  std::atomic<bool> running{false};    // the daemon is up and past its own start-up
  std::atomic<bool> lost{false};       // the daemon failed us: never touch its objects again

  // Everything below belongs to the poll thread (or to whoever holds the poll's lock).
  AvahiClient *client = nullptr;
  bool closing = false;
  bool browsing = false;
  AvahiServiceBrowser *browser = nullptr;
  std::map<BrowseKey, AvahiServiceResolver *> resolvers;
  std::set<std::string> reported;
  std::map<AdKey, std::unique_ptr<Advertisement>> ads;
  std::map<AdvertisementId, AdKey> adKeys;

  State(AvahiDiscoveryListener &l, Log lg) : listener(l), log(std::move(lg)) {}
  ~State() {
    if (wakeFd >= 0) close(wakeFd);
  }

  void post(std::function<void()> command) {
    {
      std::lock_guard<std::mutex> guard(commandsMutex);
      commands.push_back(std::move(command));
    }
    const uint64_t one = 1;
    // Cannot fail short of a counter overflow, which a pending wake-up covers anyway.
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
  }

  static void woken(AvahiWatch *, int fd, AvahiWatchEvent, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> guard(s->commandsMutex);
      batch.swap(s->commands);
    }
    for (auto &command : batch) command();
  }

  struct Lock {
    AvahiThreadedPoll *poll;
    explicit Lock(AvahiThreadedPoll *p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
  };

  // ---- connection --------------------------------------------------------------

  static void connectNow(AvahiTimeout *timeout, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    avahi_threaded_poll_get(s->poll)->timeout_free(timeout);
    int error = 0;
    AvahiClient *c =
        avahi_client_new(avahi_threaded_poll_get(s->poll), AvahiClientFlags(0), clientChanged, s, &error);
    s->attempted = true;
    if (!c) {
      s->client = nullptr;  // freed by the library if its callback had seen it
      s->lost = true;
      s->log(std::string("OSC service discovery is off: no mDNS daemon answered (Avahi: ") +
             avahi_strerror(error) +
             "); the discovered device lists stay empty and nothing is advertised.");
      avahi_threaded_poll_quit(s->poll);
      return;
    }
    s->client = c;
  }

  static void clientChanged(AvahiClient *c, AvahiClientState state, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    s->client = c;  // the first call comes from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        s->running = true;
        s->syncBrowser();
        for (auto &[id, ad] : s->ads) s->publish(*ad);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)establishing its host name; entries come back on RUNNING.
        s->running = false;
        for (auto &[id, ad] : s->ads) s->unpublish(*ad, /*keepGroup=*/true);
        break;
      case AVAHI_CLIENT_FAILURE:
        if (s->attempted) s->loseDaemon(avahi_client_errno(c));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  void loseDaemon(int error) {
    if (lost) return;
    lost = true;
    running = false;
    log(std::string("OSC service discovery lost the mDNS daemon (Avahi: ") + avahi_strerror(error) +
        "); the discovered device lists are emptied and nothing is advertised.");
    // The client library frees its own objects with the client, in the destructor.
    browser = nullptr;
    resolvers.clear();
    for (auto &[id, ad] : ads) ad->group = nullptr, ad->committed = false;
    forgetReported();
    avahi_threaded_poll_quit(poll);
  }

  bool usable() const { return client && running && !lost && !closing; }

  // ---- browsing ----------------------------------------------------------------

  void syncBrowser() {
    if (browsing && usable() && !browser) {
      browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType,
                                          nullptr, AvahiLookupFlags(0), browsed, this);
      if (!browser) browseFailed(avahi_client_errno(client));
    } else if (!browsing && browser) {
      avahi_service_browser_free(browser);
      browser = nullptr;
      for (auto &[key, r] : resolvers) avahi_service_resolver_free(r);
      resolvers.clear();
      forgetReported();
    }
  }

  void browseFailed(int error) {
    log(std::string("Error: Couldn't browse for OSC services: ") + avahi_strerror(error));
  }

  void forgetReported() {
    std::set<std::string> names;
    names.swap(reported);
    if (closing) return;
    for (const std::string &name : names) listener.serviceRemoved(name);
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
        s->removed(name);
        break;
      case AVAHI_BROWSER_FAILURE:
        s->browseFailed(avahi_client_errno(s->client));
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
  }

  void resolve(const BrowseKey &key, const char *type) {
    if (resolvers.count(key)) return;
    const auto &[interface, protocol, name, domain] = key;
    // IPv4 addresses only (AVAHI_PROTO_INET), over whichever protocol found it.
    AvahiServiceResolver *r =
        avahi_service_resolver_new(client, interface, protocol, name.c_str(), type, domain.c_str(),
                                   AVAHI_PROTO_INET, AvahiLookupFlags(0), resolved, this);
    if (r) resolvers.emplace(key, r);
  }

  void removed(const std::string &name) {
    // A resolve still under way would bring the departed service back.
    for (auto it = resolvers.begin(); it != resolvers.end();) {
      if (std::get<2>(it->first) == name) {
        avahi_service_resolver_free(it->second);
        it = resolvers.erase(it);
      } else {
        ++it;
      }
    }
    reported.erase(name);
    listener.serviceRemoved(name);
  }

  static void resolved(AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol,
                       AvahiResolverEvent event, const char *name, const char *, const char *,
                       const char *, const AvahiAddress *address, uint16_t port,
                       AvahiStringList *txt, AvahiLookupResultFlags, void *userdata) {
    auto *s = static_cast<State *>(userdata);
    for (auto it = s->resolvers.begin(); it != s->resolvers.end(); ++it) {
      if (it->second == r) {
        s->resolvers.erase(it);
        break;
      }
    }
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET)
      s->found(name, address->data.ipv4, port, txt);
    avahi_service_resolver_free(r);
  }

  void found(const char *name, const AvahiIPv4Address &ipv4, uint16_t port, AvahiStringList *txt) {
    char text[INET_ADDRSTRLEN];
    in_addr raw{};
    raw.s_addr = ipv4.address;
    if (!inet_ntop(AF_INET, &raw, text, sizeof text)) {
      log(std::string("Error: Couldn't get IP address for '") + name + "': " + std::strerror(errno));
      return;
    }
    reported.insert(name);
    listener.serviceResolved(DiscoveredService{name, text, port, txtSaysServer(txt)});
  }

  // ---- advertising -------------------------------------------------------------

  void advertiseFailed(const Advertisement &ad, int error) {
    char line[160];
    std::snprintf(line, sizeof line, "Error: Could not advertise OSC %s via Bonjour (domain=%ld, error=%d)",
                  roleText(ad.role), kAvahiErrorDomain, error);
    log(line);
  }

  bool rename(Advertisement &ad) {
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
    const char *txt = ad.role == OscServiceRole::server ? "type=server" : "type=client";
    for (;;) {
      int r = avahi_entry_group_add_service(ad.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            AvahiPublishFlags(0), ad.name.c_str(), kServiceType,
                                            nullptr, nullptr, ad.port, txt, nullptr);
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
      if (s->rename(*ad))
        s->publish(*ad);
      else
        s->advertiseFailed(*ad, AVAHI_ERR_COLLISION);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      s->advertiseFailed(*ad, avahi_client_errno(avahi_entry_group_get_client(g)));
    }
  }
};

std::unique_ptr<AvahiDiscovery> AvahiDiscovery::start(AvahiDiscoveryListener &listener, Log log) {
  auto state = std::make_unique<State>(listener, std::move(log));
  state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  state->poll = state->wakeFd < 0 ? nullptr : avahi_threaded_poll_new();
  if (!state->poll) {
    state->log("Error: OSC service discovery couldn't start its mDNS thread");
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
    state->log("Error: OSC service discovery couldn't start its mDNS thread");
    avahi_threaded_poll_free(state->poll);
    return nullptr;
  }
  return std::unique_ptr<AvahiDiscovery>(new AvahiDiscovery(std::move(state)));
}

AvahiDiscovery::AvahiDiscovery(std::unique_ptr<State> state) : state_(std::move(state)) {}

AvahiDiscovery::~AvahiDiscovery() {
  // Waits for a callback under way; the flag keeps the client library's last calls
  // during avahi_client_free from reaching the listener.
  {
    State::Lock lock(state_->poll);
    state_->closing = true;
  }
  avahi_threaded_poll_stop(state_->poll);
  // Frees the browser, the resolvers and the entry groups with it, which withdraws
  // the advertisements.
  if (state_->client) avahi_client_free(state_->client);
  avahi_threaded_poll_free(state_->poll);
}

void AvahiDiscovery::setBrowsing(bool enabled) {
  State *s = state_.get();
  s->post([s, enabled] {
    s->browsing = enabled;
    s->syncBrowser();
  });
}

AvahiDiscovery::AdvertisementId AvahiDiscovery::advertise(const std::string &name, uint16_t port,
                                                          OscServiceRole role) {
  State *s = state_.get();
  AdvertisementId id = s->nextId++;
  s->post([s, id, name, port, role] {
    State::AdKey key{name, port, role};
    auto &ad = s->ads[key];
    if (!ad) ad.reset(new State::Advertisement{s, name, port, role});
    ++ad->users;
    s->adKeys.emplace(id, key);
    s->publish(*ad);
  });
  return id;
}

void AvahiDiscovery::withdraw(AdvertisementId id) {
  State *s = state_.get();
  s->post([s, id] {
    auto key = s->adKeys.find(id);
    if (key == s->adKeys.end()) return;
    auto ad = s->ads.find(key->second);
    s->adKeys.erase(key);
    if (--ad->second->users > 0) return;
    s->unpublish(*ad->second, /*keepGroup=*/false);
    s->ads.erase(ad);
  });
}

bool AvahiDiscovery::connected() const { return state_->running && !state_->lost; }

bool AvahiDiscovery::settled() const { return state_->attempted; }

std::string AvahiDiscovery::advertisedName(AdvertisementId id) const {
  State::Lock lock(state_->poll);
  auto key = state_->adKeys.find(id);
  return key == state_->adKeys.end() ? std::string() : state_->ads.at(key->second)->name;
}

}  // namespace kesu::osc
