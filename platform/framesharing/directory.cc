// The server directory, listing with probes, and server matching.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <span>
#include <tuple>

#include "platform/framesharing/client.h"

namespace kesu::framesharing {

// Finds the directory that holds the server sockets, shakes hands with the servers behind them and
// matches what those servers say of themselves against a filter. A Handshake goes through
// startHandshake, which connects and sends the request, then finishHandshakes, which polls the
// waiting sockets and has readHello settle those that answer. connectToServer takes one socket
// down this path and keeps the connection; probeServers takes a directory down it in batches and
// keeps only the server infos. Both report refusals through a Refusals object, which consults a
// process-wide set under a mutex.
std::string serverDirectory() {
  std::string path;
  bool fallback = false;
  // A variable that is set but empty counts as unset, so the next choice applies.
  if (const char *dir = getenv("KESU_FRAMESHARING_DIR"); dir && *dir) {
    path = dir;
  } else if (const char *run = getenv("XDG_RUNTIME_DIR"); run && *run) {
    path = std::string(run) + "/kesu-framesharing";
  } else {
    path = "/tmp/kesu-framesharing-" + std::to_string(geteuid());
    fallback = true;
  }
  // An existing directory is the normal case, so EEXIST passes here and privateDirectoryProblem
  // judges what was found. mkdir makes only the last component: a missing parent ends in the empty
  // result.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    logError("cannot make server directory %s: %s", path.c_str(), strerror(errno));
    return {};
  }
  std::string problem = privateDirectoryProblem(path);
  if (problem.empty()) return path;
  if (fallback) {
    // /tmp is shared: anyone may have made this name first, and using their directory
    // would hand them our frames.
    logError("%s; XDG_RUNTIME_DIR is unset, so the shared /tmp was used, where another user "
             "can make this name first. Frame sharing is off; setting XDG_RUNTIME_DIR to this "
             "user's runtime directory (e.g. /run/user/%u) mends it",
             problem.c_str(), unsigned(geteuid()));
  } else {
    logError("%s; frame sharing is off", problem.c_str());
  }
  return {};
}

namespace {

// Entries already logged as refused, by device and inode, so that listing again (as a
// waiting receiver does whenever the directory changes) says nothing new about them.
struct RefusedEntries {
  std::mutex mutex;
  // Device, inode and change time: an inode number reused by a new file is a new entry.
  std::set<std::tuple<dev_t, ino_t, time_t, long>> logged;  // guarded by mutex
};
RefusedEntries &refusedEntries() {
  static RefusedEntries *entries = new RefusedEntries;  // used until the process ends
  return *entries;
}
constexpr size_t kRememberedRefusals = 65536;

// The refusals of one listing: the first few new ones are logged, the rest counted.
class Refusals {
 public:
  explicit Refusals(const std::string &directory) : directory_(directory) {}
  // The count is only known once the listing is over, so it is logged when the object goes out of
  // scope. With five new refusals, three are named and this line reports 2 more.
  ~Refusals() {
    if (unlogged_)
      logError("%zu more entries in %s refused (each refused entry is logged once)", unlogged_,
               directory_.c_str());
  }
  void add(const std::string &path, const struct stat &st, const char *why) {
    {
      RefusedEntries &e = refusedEntries();
      std::lock_guard lock(e.mutex);
      // Bounds the memory: at the limit the whole set is forgotten, after which known entries may
      // be logged once more.
      if (e.logged.size() >= kRememberedRefusals) e.logged.clear();
      // An entry already in the set is neither logged nor counted.
      if (!e.logged.insert({st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}).second) return;
    }
    if (logged_ < kRefusalLinesPerListing) {
      ++logged_;
      logError("skipping %s: %s", path.c_str(), why);
    } else {
      ++unlogged_;
    }
  }

 private:
  // A reference, read by the destructor: the string must outlive this object, so callers declare
  // it first.
  const std::string &directory_;
  int logged_ = 0;
  size_t unlogged_ = 0;
};

// One handshake in progress.
struct Handshake {
  std::string path;
  struct stat st {};
  UniqueFd socket;
  ConnectResult result = ConnectResult::Refused;
  bool waiting = false;  // the request is sent, the hello not yet read
  ServerInfo info;
};

// Connects and sends the request; on success `h.waiting` is set and the hello awaited.
void startHandshake(Handshake &h, wire::Mode mode, Refusals &refusals) {
  // lstat does not follow a symlink, so a link to a socket fails the S_ISSOCK test below. An entry
  // that has vanished since it was listed ends as Stale.
  if (lstat(h.path.c_str(), &h.st) != 0) return void(h.result = ConnectResult::Stale);
  // From here on, each early return through refusals.add leaves this result in place.
  h.result = ConnectResult::Refused;
  if (!S_ISSOCK(h.st.st_mode) || h.st.st_uid != geteuid())
    return refusals.add(h.path, h.st, "not a socket of this user (or a symlink)");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, hence >= here and the extra byte in the memcpy.
  if (h.path.size() >= sizeof address.sun_path)
    return refusals.add(h.path, h.st, "path too long for a socket");
  memcpy(address.sun_path, h.path.c_str(), h.path.size() + 1);
  // Non-blocking, so a server with a full queue makes connect fail with EAGAIN instead of holding
  // up the whole batch.
  UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return refusals.add(h.path, h.st, strerror(errno));
  if (connect(s.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED) return void(h.result = ConnectResult::Stale);
    if (errno == EAGAIN) return void(h.result = ConnectResult::Busy);
    return refusals.add(h.path, h.st, strerror(errno));
  }
  // The file's owner says who made the socket file; this checks who is at the other end of the
  // connection.
  if (!peerIsSameUser(s.get())) return refusals.add(h.path, h.st, "its server runs as another user");
  if (sendMessage(s.get(), wire::encode(wire::Request{mode})) != 0)
    return refusals.add(h.path, h.st, "its server takes no request");
  h.socket = std::move(s);
  h.waiting = true;
}

void readHello(Handshake &h, Refusals &refusals) {
  // Cleared before anything can fail, so finishHandshakes stops polling this socket whatever the
  // outcome.
  h.waiting = false;
  uint8_t buffer[wire::kLargestMessage];
  size_t length = 0;
  ReceivedFds fds;
  wire::Message message;
  const char *error = "no message";
  // The order matters: buffer and length are decoded only after a message has arrived without
  // descriptors.
  if (receiveMessage(h.socket.get(), buffer, length, fds, false) != ReceiveStatus::Message ||
      fds.count != 0 || !wire::decode({buffer, length}, message, error) ||
      !std::holds_alternative<wire::Hello>(message)) {
    h.socket.reset();
    char why[96];
    snprintf(why, sizeof why, "bad hello (%s)", fds.count ? "descriptor attached" : error);
    return refusals.add(h.path, h.st, why);
  }
  auto &hello = std::get<wire::Hello>(message);
  h.info = {hello.uuid, hello.serverName, hello.applicationName, hello.announcedNs, h.path};
  h.result = ConnectResult::Ok;
}

// Reads the hellos of every waiting handshake, all under one deadline. False when
// `stopFd` became readable first.
bool finishHandshakes(std::span<Handshake> handshakes, int stopFd, Refusals &refusals) {
  // A fixed point in time, so neither early answers nor interrupted polls extend the wait.
  const int64_t deadline = monotonicNs() + int64_t(kHandshakeTimeoutMs) * 1000000;
  std::vector<pollfd> fds;
  std::vector<Handshake *> waiting;
  for (;;) {
    // Slot 0 belongs to stopFd, so waiting[i] pairs with fds[i + 1]. poll ignores a negative
    // descriptor, which lets -1 stand for none.
    fds.assign(1, pollfd{stopFd, POLLIN, 0});
    waiting.clear();
    for (Handshake &h : handshakes)
      if (h.waiting) {
        fds.push_back({h.socket.get(), POLLIN, 0});
        waiting.push_back(&h);
      }
    if (waiting.empty()) return true;
    int64_t leftNs = deadline - monotonicNs();
    // Rounded up to whole milliseconds: 2,500,000 ns left waits 3 ms. Rounding down would turn the
    // last fraction of a millisecond into a busy loop of zero time-outs.
    int r = leftNs > 0 ? poll(fds.data(), fds.size(), int((leftNs + 999999) / 1000000)) : 0;
    if (r < 0 && errno == EINTR) continue;
    // Stop wins over hellos that arrived in the same poll. If poll was skipped, revents is still
    // the 0 set above.
    if (fds[0].revents) return false;
    if (r <= 0) break;
    for (size_t i = 0; i < waiting.size(); ++i)
      if (fds[i + 1].revents) readHello(*waiting[i], refusals);
  }
  for (Handshake &h : handshakes)
    if (h.waiting) {
      h.waiting = false;
      h.socket.reset();
      h.result = ConnectResult::Silent;
      refusals.add(h.path, h.st, "no hello from its server in time");
    }
  return true;
}

// Sockets probed at once: enough for any honest directory, few enough not to run a
// process out of descriptors.
constexpr size_t kProbeBatch = 128;

}  // namespace

// `out` is written only on Ok; with any other result it keeps its old contents.
ConnectResult connectToServer(const std::string &path, wire::Mode mode, Connection &out,
                              int stopFd) {
  std::string directory = path.substr(0, path.rfind('/'));
  Refusals refusals(directory);
  Handshake h;
  h.path = path;
  startHandshake(h, mode, refusals);
  if (!finishHandshakes({&h, 1}, stopFd, refusals)) return ConnectResult::Interrupted;
  if (h.result == ConnectResult::Ok) {
    out.info = std::move(h.info);
    out.socket = std::move(h.socket);
  }
  return h.result;
}

Listing probeServers(const std::string &directory, int stopFd) {
  Listing listing;
  DIR *dir = opendir(directory.c_str());
  if (!dir) {
    logError("cannot list %s: %s", directory.c_str(), strerror(errno));
    return listing;
  }
  Refusals refusals(directory);
  const size_t suffix = strlen(kSocketSuffix);
  std::vector<Handshake> batch;
  auto finish = [&] {
    // After an interruption, hellos already read still yield servers, while handshakes still
    // waiting hold Refused and are passed over below.
    if (!finishHandshakes(batch, stopFd, refusals)) listing.interrupted = true;
    for (Handshake &h : batch) {
      switch (h.result) {
        case ConnectResult::Ok: listing.servers.push_back(std::move(h.info)); break;
        case ConnectResult::Stale:
          // Removing the file spares later listings the same dead entry; a failed unlink is passed
          // over silently.
          if (unlink(h.path.c_str()) == 0) logError("removed stale server socket %s", h.path.c_str());
          break;
        case ConnectResult::Busy:
        case ConnectResult::Silent: listing.retry = true; break;
        case ConnectResult::Refused:
        case ConnectResult::Interrupted: break;
      }
    }
    batch.clear();
  };
  size_t entries = 0;
  while (dirent *entry = readdir(dir)) {
    // A directory crowded with other entries must not hold up stop either.
    if (++entries % kProbeBatch == 0 && stopFd >= 0) {
      pollfd stop{stopFd, POLLIN, 0};
      // A zero time-out only looks. This runs at every 128th entry, whether or not it is a socket.
      if (poll(&stop, 1, 0) > 0) {
        listing.interrupted = true;
        break;
      }
    }
    std::string name = entry->d_name;
    // The size test keeps the subtraction below from wrapping: ".sock" alone is out, "a.sock" is
    // in.
    if (name[0] == '.' || name.size() <= suffix ||
        name.compare(name.size() - suffix, suffix, kSocketSuffix) != 0)
      continue;
    batch.emplace_back().path = directory + "/" + name;
    startHandshake(batch.back(), wire::Mode::Probe, refusals);
    if (batch.size() == kProbeBatch) finish();
    if (listing.interrupted) break;
  }
  // Settles the last, partly filled batch: 300 sockets go as 128, 128 and 44.
  if (!listing.interrupted) finish();
  closedir(dir);
  // readdir promises no order, so the uuid breaks ties to make the result repeatable.
  std::sort(listing.servers.begin(), listing.servers.end(),
            [](const ServerInfo &a, const ServerInfo &b) {
              return a.announcedNs != b.announcedNs ? a.announcedNs < b.announcedNs
                                                    : a.uuid < b.uuid;
            });
  return listing;
}

std::vector<ServerInfo> listServers(const std::string &directory) {
  return probeServers(directory, -1).servers;
}

namespace {

// Shell-style '*' and '?' against the whole text; backtracks only to the last '*'.
bool wildcardMatch(const std::string &pattern, const std::string &text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      // Lets the last star swallow one more character and retries from there. With "a*c" against
      // "abcbc", the star first takes "b", then "bcb", and the match succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so anything left of the pattern besides stars is a mismatch.
  return p == pattern.size();
}

bool fieldMatches(const std::optional<std::string> &wanted, const std::string &field,
                  bool useWildcard) {
  if (!wanted) return true;
  // The wildcard must cover the whole field, the plain form only a part: "cam" finds "webcam1"
  // plainly, but needs "*cam*" as a wildcard.
  return useWildcard ? wildcardMatch(*wanted, field) : field.find(*wanted) != std::string::npos;
}

}  // namespace

// All three fields must agree; an unset one accepts any value, so an empty ServerMatch accepts
// every server.
bool matches(const ServerMatch &match, const ServerInfo &server) {
  return fieldMatches(match.uuid, server.uuid, match.useWildcard) &&
         fieldMatches(match.serverName, server.serverName, match.useWildcard) &&
         fieldMatches(match.applicationName, server.applicationName, match.useWildcard);
}

}  // namespace kesu::framesharing
