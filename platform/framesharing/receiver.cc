// The receiving side: finding the server, mapping its rings, and handing the newest
// frame of each burst of notices to the frame handler.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/framesharing/client.h"

namespace kesu::framesharing {

bool FrameRef::copyTo(uint8_t *firstRow, ptrdiff_t rowStep) const {
  copies_->fetch_add(1, std::memory_order_relaxed);
  const size_t rowBytes = size_t(width_) * 4;
  if (slotSequence_->load(std::memory_order_acquire) == sequence_) {
    for (uint32_t y = 0; y < height_; ++y)
      memcpy(firstRow + ptrdiff_t(y) * rowStep, slot_ + y * stride_, rowBytes);
    wire::ringFence(std::memory_order_acquire);
    if (slotSequence_->load(std::memory_order_relaxed) == sequence_) return true;
  }
  torn_->fetch_add(1, std::memory_order_relaxed);
  return false;
}

namespace {
constexpr int kBusyRetryMs = 200;
// After losing a server, the next attempt waits this long, so that a server that
// accepts and drops connections at once cannot make the receiver spin.
constexpr int64_t kReconnectDelayNs = 20 * 1000000;
}

struct Receiver::Impl {
  ServerMatch match;
  FrameHandler handler;
  std::string directory;
  UniqueFd wake, inotify;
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
  explicit ReceiverLoop(Receiver::Impl &impl) : r(impl) {}
  Receiver::Impl &r;
  Connection connection;
  bool connected = false;
  bool retrySoon = false;
  int64_t nextAttemptNs = 0;
  // What the log has said, so that it says it once: a server that comes and goes, or
  // one that keeps dropping the connection, must not fill the log.
  std::string announcedUuid;
  bool waitingSaid = false;
  wire::Ring ring;
  Mapping ringMap;  // empty while no usable ring is announced
  wire::Frame pending;
  bool hasPending = false;

  void reject(const char *what) {
    r.rejected.fetch_add(1, std::memory_order_relaxed);
    logError("from %s: %s; skipped", connection.info.socketPath.c_str(), what);
  }

  bool connectFirstMatch() {
    retrySoon = false;
    for (const ServerInfo &server : listServers(r.directory)) {
      if (!matches(r.match, server)) continue;
      Connection c;
      ConnectResult result = connectToServer(server.socketPath, wire::Mode::Receive, c);
      if (result == ConnectResult::Busy) retrySoon = true;
      if (result != ConnectResult::Ok || !matches(r.match, c.info)) continue;
      connection = std::move(c);
      ringMap.reset();
      hasPending = false;
      r.connections.fetch_add(1, std::memory_order_relaxed);
      r.setCurrent(connection.info);
      if (connection.info.uuid != announcedUuid) {
        logError("receiving frames from \"%s\" of \"%s\" (%s)",
                 connection.info.serverName.c_str(), connection.info.applicationName.c_str(),
                 connection.info.socketPath.c_str());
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
    connection.socket.reset();
    ringMap.reset();
    hasPending = false;
    connected = false;
    nextAttemptNs = monotonicNs() + kReconnectDelayNs;
    r.setCurrent(std::nullopt);
  }

  void takeRing(const wire::Ring &announced, ReceivedFds &fds) {
    ringMap.reset();  // frames after this message refer to the new ring, usable or not
    hasPending = false;
    uint64_t size = 0;
    if (fds.count != 1) return reject("ring without exactly one descriptor");
    if (!isShrinkSealed(fds.fds[0].get(), size))
      return reject("ring memory not sealed against shrinking");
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
    if (hasPending) r.skipped.fetch_add(1, std::memory_order_relaxed);
    pending = frame;
    hasPending = true;
  }

  // Reads every queued message; false when the server has gone.
  bool drain() {
    uint8_t buffer[wire::kLargestMessage];
    ReceivedFds fds;
    for (;;) {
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

  void drainInotify() {
    alignas(inotify_event) char buffer[4096];
    while (read(r.inotify.get(), buffer, sizeof buffer) > 0) {
    }
  }

  void run() {
    while (!r.stopping.load(std::memory_order_acquire)) {
      int64_t waitNs = nextAttemptNs - monotonicNs();
      if (!connected && waitNs <= 0) connected = connectFirstMatch();
      pollfd fds[3] = {{r.wake.get(), POLLIN, 0},
                       {r.inotify.get(), POLLIN, 0},
                       {connected ? connection.socket.get() : -1, POLLIN, 0}};
      int timeoutMs = -1;
      if (!connected && waitNs > 0) timeoutMs = int(waitNs / 1000000) + 1;
      else if (!connected && retrySoon) timeoutMs = kBusyRetryMs;
      if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
        logError("receiver: poll: %s", strerror(errno));
        return;
      }
      if (fds[1].revents & POLLIN) drainInotify();
      if (connected && fds[2].revents) {
        bool alive = drain();
        if (!r.stopping.load(std::memory_order_acquire)) deliverPending();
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
  if (!r.wake || !r.inotify ||
      inotify_add_watch(r.inotify.get(), r.directory.c_str(),
                        IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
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
