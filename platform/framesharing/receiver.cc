// The receiving side: finding the server, mapping its rings, and handing the newest
// frame of each burst of notices to the frame handler.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/framesharing/client.h"
#include "platform/images/image_bands.h"

namespace kesu::framesharing {

bool FrameRef::copyTo(uint8_t *firstRow, ptrdiff_t rowStep) const {
  copies_->fetch_add(1, std::memory_order_relaxed);
  const size_t rowBytes = size_t(width_) * 4;
  if (slotSequence_->load(std::memory_order_acquire) == sequence_) {
    // A large frame is copied in row bands on the image pool: one thread takes about
    // 4 ms for a frame of 3840 x 2160. A copy is bound by memory bandwidth, which a few
    // threads fill, so the pool gives it no more than those.
    // Each band fences after its own reads, so that a band that saw rows of a newer
    // frame makes the check below see the slot's new counter, whichever thread ran it.
    images::runBands(height_, 2 * rowBytes, 1, images::Bound::Memory,
                     [&](size_t begin, size_t end) {
      for (size_t y = begin; y < end; ++y)
        memcpy(firstRow + ptrdiff_t(y) * rowStep, slot_ + y * stride_, rowBytes);
      wire::ringFence(std::memory_order_acquire);
    });
    if (slotSequence_->load(std::memory_order_relaxed) == sequence_) return true;
  }
  torn_->fetch_add(1, std::memory_order_relaxed);
  return false;
}

namespace {
constexpr int64_t kMs = 1000000;
constexpr int64_t kNever = INT64_MAX;
// While no server is connected and one was busy or silent, look again after this,
// doubling up to the most while it stays so.
constexpr int64_t kRetryNs = 200 * kMs, kMostRetryNs = 3200 * kMs;
// After losing a server, the next attempt waits this long, so that a server that
// accepts and drops connections at once cannot make the receiver spin.
constexpr int64_t kReconnectDelayNs = 20 * kMs;
// While the server directory is missing or refused, look for it again this often.
constexpr int64_t kRewatchNs = 250 * kMs;
// Messages read per wake-up: then stop is looked at and the newest frame delivered,
// so that a server that never stops sending can neither starve delivery nor hold stop.
constexpr int kBatch = 64;
// A server that keeps sending bad messages is logged once, then counted this often.
constexpr int64_t kRejectSummaryNs = 5000 * kMs;
constexpr uint32_t kWatchEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
}  // namespace

struct Receiver::Impl {
  ServerMatch match;
  FrameHandler handler;
  std::string directory;
  UniqueFd wake, inotify;
  int watch = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex stopMutex;  // serialises stop(); never held by the receiver's thread

  std::atomic<uint64_t> delivered{0}, skipped{0}, torn{0}, copies{0}, connections{0},
      rejected{0};
  mutable std::mutex currentMutex;
  std::optional<ServerInfo> current;  // guarded by currentMutex

  void poke() {
    uint64_t one = 1;
    if (write(wake.get(), &one, sizeof one) < 0) { /* already poked */ }
  }
  void setCurrent(std::optional<ServerInfo> info) {
    std::lock_guard lock(currentMutex);
    current = std::move(info);
  }
};

// A name from a server, for the log: its control characters become '?', so that a
// name cannot break or forge a log line.
std::string printable(std::string text) {
  for (char &c : text)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
  return text;
}

// "a frame server whose name contains "kesu-send"", for the log.
std::string describe(const ServerMatch &match) {
  std::string text = "a frame server";
  const char *relation = match.useWildcard ? " matches " : " contains ";
  const char *joint = " whose";
  auto add = [&](const std::optional<std::string> &field, const char *what) {
    if (!field) return;
    text += joint;
    text += what;
    text += relation;
    text += "\"" + *field + "\"";
    joint = " and whose";
  };
  add(match.serverName, " name");
  add(match.applicationName, " application name");
  add(match.uuid, " id");
  return text;
}

// The receiver's thread and everything it owns.
struct ReceiverLoop {
  explicit ReceiverLoop(Receiver::Impl &impl) : r(impl), watch(impl.watch) {}
  Receiver::Impl &r;
  Connection connection;
  bool connected = false;
  // What the log has said, so that it says it once: a server that comes and goes, or
  // one that keeps dropping the connection, must not fill the log.
  std::string announcedUuid;
  bool waitingSaid = false;
  wire::Ring ring;
  Mapping ringMap;  // empty while no usable ring is announced
  wire::Frame pending;
  bool hasPending = false;
  uint64_t lastSequence = 0;  // the newest frame notice taken from this server

  // Bad messages from the connected server: the first is logged, the rest counted.
  uint64_t rejectedHere = 0, unloggedRejects = 0;
  int64_t lastRejectLogNs = 0;

  int watch;                 // the directory's inotify watch, -1 while it is lost
  int64_t rewatchAtNs = kNever;
  bool watchLossLogged = false;
  int64_t listAtNs = 0;      // when to list next while not connected
  int64_t lastListNs = 0;
  bool retry = false;
  int64_t retryDelayNs = kRetryNs;

  bool stopping() const { return r.stopping.load(std::memory_order_acquire); }

  void summariseRejects() {
    if (unloggedRejects == 0) return;
    logError("from %s: %llu more bad messages skipped", connection.info.socketPath.c_str(),
             (unsigned long long)unloggedRejects);
    unloggedRejects = 0;
  }

  void reject(const char *what) {
    r.rejected.fetch_add(1, std::memory_order_relaxed);
    int64_t now = monotonicNs();
    if (rejectedHere++ == 0) {
      logError("from %s: %s; skipped (more bad messages from it are only counted)",
               connection.info.socketPath.c_str(), what);
      lastRejectLogNs = now;
      return;
    }
    ++unloggedRejects;
    if (now - lastRejectLogNs >= kRejectSummaryNs) {
      summariseRejects();
      lastRejectLogNs = now;
    }
  }

  // Lists and connects to the first match; false when none would take us, or on stop.
  bool connectFirstMatch() {
    Listing listing = probeServers(r.directory, r.wake.get());
    retry = listing.retry;
    if (listing.interrupted) return false;
    for (const ServerInfo &server : listing.servers) {
      if (!matches(r.match, server)) continue;
      if (stopping()) return false;
      Connection c;
      ConnectResult result =
          connectToServer(server.socketPath, wire::Mode::Receive, c, r.wake.get());
      if (result == ConnectResult::Interrupted) return false;
      if (result == ConnectResult::Busy || result == ConnectResult::Silent) retry = true;
      if (result != ConnectResult::Ok || !matches(r.match, c.info)) continue;
      connection = std::move(c);
      ringMap.reset();
      hasPending = false;
      lastSequence = 0;
      rejectedHere = unloggedRejects = 0;
      r.connections.fetch_add(1, std::memory_order_relaxed);
      r.setCurrent(connection.info);
      if (connection.info.uuid != announcedUuid) {
        logError("receiving frames from \"%s\" of \"%s\"",
                 printable(connection.info.serverName).c_str(),
                 printable(connection.info.applicationName).c_str());
        announcedUuid = connection.info.uuid;
        waitingSaid = false;
      }
      return true;
    }
    if (!waitingSaid) {
      logError("waiting for %s in %s", describe(r.match).c_str(), r.directory.c_str());
      waitingSaid = true;
    }
    return false;
  }

  void disconnect() {
    if (connected) summariseRejects();
    connection.socket.reset();
    ringMap.reset();
    hasPending = false;
    connected = false;
    listAtNs = monotonicNs() + kReconnectDelayNs;
    r.setCurrent(std::nullopt);
  }

  void takeRing(const wire::Ring &announced, ReceivedFds &fds) {
    ringMap.reset();  // frames after this message refer to the new ring, usable or not
    hasPending = false;
    uint64_t size = 0;
    if (fds.count != 1) return reject("ring without exactly one descriptor");
    if (const char *why = sharedMemoryProblem(fds.fds[0].get(), F_SEAL_SHRINK, size))
      return reject(why);
    if (const char *why = wire::validateRing(announced, size)) return reject(why);
    void *p = mmap(nullptr, announced.mappingSize, PROT_READ, MAP_SHARED, fds.fds[0].get(), 0);
    if (p == MAP_FAILED) return reject("ring memory cannot be mapped");
    ring = announced;
    ringMap = Mapping(p, announced.mappingSize);
  }

  void takeFrame(const wire::Frame &frame, const ReceivedFds &fds) {
    if (fds.count != 0) return reject("frame notice with a descriptor");
    if (!ringMap) return reject("frame notice without a usable ring");
    if (frame.slot >= ring.slotCount) return reject("frame notice for a slot past the ring");
    // Sequence 0 is what a slot's counter holds while it is written.
    if (frame.sequence == 0) return reject("frame notice with sequence 0");
    if (frame.sequence <= lastSequence) return reject("frame notice not newer than the last");
    lastSequence = frame.sequence;
    if (hasPending) r.skipped.fetch_add(1, std::memory_order_relaxed);
    pending = frame;
    hasPending = true;
  }

  // Reads up to one batch of queued messages; false when the server has gone.
  bool drain() {
    uint8_t buffer[wire::kLargestMessage];
    ReceivedFds fds;
    for (int n = 0; n < kBatch; ++n) {
      size_t length = 0;
      switch (receiveMessage(connection.socket.get(), buffer, length, fds, false)) {
        case ReceiveStatus::WouldBlock: return true;
        case ReceiveStatus::Closed:
        case ReceiveStatus::Error: return false;
        case ReceiveStatus::Truncated:
          // It may have been a ring whose descriptor was dropped: trust no ring until
          // the next one.
          ringMap.reset();
          hasPending = false;
          reject("message or descriptor truncated");
          continue;
        case ReceiveStatus::Message: break;
      }
      wire::Message message;
      const char *error = nullptr;
      if (!wire::decode({buffer, length}, message, error)) {
        reject(error);
      } else if (auto *announced = std::get_if<wire::Ring>(&message)) {
        takeRing(*announced, fds);
      } else if (auto *frame = std::get_if<wire::Frame>(&message)) {
        takeFrame(*frame, fds);
      } else {
        reject("unexpected message type");
      }
      fds.clear();
    }
    return true;
  }

  void deliverPending() {
    if (!hasPending) return;
    hasPending = false;
    auto *header = reinterpret_cast<const wire::RingHeader *>(ringMap.data());
    FrameRef frame;
    frame.slot_ = ringMap.data() + ring.slotOffset[pending.slot];
    frame.stride_ = ring.stride;
    frame.slotSequence_ = &header->sequence[pending.slot];
    frame.copies_ = &r.copies;
    frame.torn_ = &r.torn;
    frame.width_ = ring.width;
    frame.height_ = ring.height;
    frame.sequence_ = pending.sequence;
    frame.timestampNs_ = pending.timestampNs;
    if (frame.slotSequence_->load(std::memory_order_acquire) != pending.sequence) {
      // Already overwritten by a newer frame (whose notice follows), or never finished.
      r.skipped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    r.delivered.fetch_add(1, std::memory_order_relaxed);
    r.handler(frame);
  }

  // Reads the directory's events: true when its entries changed. A removed or moved
  // directory loses its watch, which is then looked for again on a timer.
  bool readInotify(int64_t now) {
    alignas(inotify_event) char buffer[4096];
    bool changed = false, lost = false;
    ssize_t n;
    while ((n = read(r.inotify.get(), buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
        if (e->mask & IN_Q_OVERFLOW) changed = true;
        if (e->wd == watch) {
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) lost = true;
          else changed = true;
        }
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    if (lost && watch >= 0) {
      inotify_rm_watch(r.inotify.get(), watch);  // a moved directory keeps its watch
      watch = -1;
      rewatchAtNs = now;
    }
    return changed;
  }

  void rewatch(int64_t now) {
    int wd = inotify_add_watch(r.inotify.get(), r.directory.c_str(), kWatchEvents);
    std::string problem = wd < 0 ? std::string("server directory ") + r.directory + ": " +
                                       strerror(errno)
                                 : privateDirectoryProblem(r.directory);
    if (!problem.empty()) {
      if (wd >= 0) inotify_rm_watch(r.inotify.get(), wd);
      if (!watchLossLogged)
        logError("%s; looking for it again every %lld ms", problem.c_str(),
                 (long long)(kRewatchNs / kMs));
      watchLossLogged = true;
      rewatchAtNs = now + kRewatchNs;
      return;
    }
    if (watchLossLogged) logError("server directory %s is back", r.directory.c_str());
    watchLossLogged = false;
    watch = wd;
    rewatchAtNs = kNever;
    listAtNs = now;
  }

  void run() {
    while (!stopping()) {
      int64_t now = monotonicNs();
      if (watch < 0 && now >= rewatchAtNs) rewatch(now);
      if (!connected && watch >= 0 && now >= listAtNs) {
        lastListNs = now;
        listAtNs = kNever;
        connected = connectFirstMatch();
        if (connected) {
          retryDelayNs = kRetryNs;
        } else if (retry) {
          listAtNs = monotonicNs() + retryDelayNs;
          retryDelayNs = std::min(2 * retryDelayNs, kMostRetryNs);
        }
        continue;  // stop may have come meanwhile
      }
      int64_t wakeAtNs = kNever;
      if (!connected && watch >= 0) wakeAtNs = listAtNs;
      if (watch < 0) wakeAtNs = std::min(wakeAtNs, rewatchAtNs);
      int timeoutMs = -1;
      if (wakeAtNs != kNever)
        timeoutMs = int(std::max<int64_t>(0, (wakeAtNs - now + kMs - 1) / kMs));
      pollfd fds[3] = {{r.wake.get(), POLLIN, 0},
                       {r.inotify.get(), POLLIN, 0},
                       {connected ? connection.socket.get() : -1, POLLIN, 0}};
      if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
        logError("receiver: poll: %s", strerror(errno));
        return;
      }
      if ((fds[1].revents & POLLIN) && readInotify(monotonicNs()) && !connected)
        listAtNs = std::min(listAtNs, lastListNs + kRelistIntervalNs);
      if (connected && fds[2].revents) {
        bool alive = drain();
        if (!stopping()) deliverPending();
        if (!alive) disconnect();
      }
    }
    disconnect();
  }
};

Receiver::Receiver(ServerMatch match, FrameHandler handler, std::string directory)
    : impl_(std::make_unique<Impl>()) {
  Impl &r = *impl_;
  r.match = std::move(match);
  r.handler = std::move(handler);
  r.directory = directory.empty() ? serverDirectory() : std::move(directory);
  if (r.directory.empty() || !isPrivateDirectory(r.directory)) return;
  r.wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  r.inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (r.wake && r.inotify) r.watch = inotify_add_watch(r.inotify.get(), r.directory.c_str(), kWatchEvents);
  if (!r.wake || !r.inotify || r.watch < 0) {
    logError("cannot watch %s: %s", r.directory.c_str(), strerror(errno));
    return;
  }
  r.thread = std::thread([&r] {
    pthread_setname_np(pthread_self(), "kesu-receive");
    ReceiverLoop(r).run();
  });
}

Receiver::~Receiver() { stop(); }

void Receiver::stop() {
  Impl &r = *impl_;
  std::lock_guard lock(r.stopMutex);
  if (!r.thread.joinable()) return;
  r.stopping.store(true, std::memory_order_release);
  r.poke();
  r.thread.join();
}

Receiver::Stats Receiver::stats() const {
  const Impl &r = *impl_;
  auto get = [](const std::atomic<uint64_t> &v) { return v.load(std::memory_order_relaxed); };
  return {get(r.delivered), get(r.skipped), get(r.torn),
          get(r.copies),    get(r.connections), get(r.rejected)};
}

std::optional<ServerInfo> Receiver::currentServer() const {
  std::lock_guard lock(impl_->currentMutex);
  return impl_->current;
}

}  // namespace kesu::framesharing
