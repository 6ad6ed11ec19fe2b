// The publishing side: announcement, the ring, and serving receivers without ever
// waiting for one.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/framesharing/client.h"

namespace kesu::framesharing {
namespace {

constexpr uint32_t kSlotCount = 3;
constexpr int64_t kRequestTimeoutNs = 1000000000;
// Probes count too. Further connections are accepted and closed at once, so that they
// neither wait nor keep the listener readable.
constexpr size_t kMaxClients = kMaxReceivers;
// Out of descriptors, the listener stays readable with nothing to accept: it is left
// alone this long, rather than polled in a spin.
constexpr int64_t kAcceptBackoffNs = 100 * 1000000;

// How often a receiver that has not read what it was sent (its ring, or a full queue)
// is tried again: soon at first, as an honest one reads at once, then backing off for
// one that never reads.
constexpr int64_t kRetryMinNs = 1000000, kRetryMaxNs = 256 * 1000000;

// Bytes sent on `socket` that its peer has not read yet.
int unreadBytes(int socket) {
  int n = 0;
  return ioctl(socket, SIOCOUTQ, &n) == 0 ? n : 1;
}

std::string makeUuid() {
  uint8_t b[16] = {};
  if (getrandom(b, sizeof b, 0) != sizeof b) {
    uint64_t t = realtimeNs() ^ uint64_t(getpid()) << 32;
    memcpy(b, &t, sizeof t);
  }
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char text[37];
  snprintf(text, sizeof text,
           "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
  return text;
}

bool bindAddress(const std::string &path, sockaddr_un &address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The publisher's mapping of one ring.
struct PublisherRing {
  wire::Ring layout;
  UniqueFd fd;
  Mapping map;
  wire::RingHeader *header() const { return reinterpret_cast<wire::RingHeader *>(map.data()); }
};

bool makeRing(uint32_t width, uint32_t height, PublisherRing &out) {
  out.layout = wire::makeRing(width, height, kSlotCount);
  out.fd = makeSealedMemfd("kesu-frame-ring", out.layout.mappingSize);
  if (!out.fd) return false;
  fcntl(out.fd.get(), F_ADD_SEALS, F_SEAL_SEAL);
  void *p = mmap(nullptr, out.layout.mappingSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                 out.fd.get(), 0);
  if (p == MAP_FAILED) {
    logError("mapping a ring of %llu bytes: %s", (unsigned long long)out.layout.mappingSize,
             strerror(errno));
    return false;
  }
  out.map = Mapping(p, out.layout.mappingSize);
  out.header()->magic = wire::kMagic;
  out.header()->slotCount = kSlotCount;
  return true;
}

}  // namespace

struct Server::Impl {
  ServerInfo info;
  bool ok = false;
  UniqueFd listener, wake;
  std::thread thread;
  std::atomic<bool> stopping{false};

  struct Client {
    UniqueFd socket;
    int64_t requestDeadlineNs = 0;
    bool receiving = false;
    bool needsRing = false;
    bool needsNotice = false;
    // Its queue was full: it is skipped until poll says it is writable again, or
    // until its retry time.
    bool blocked = false;
    // It was sent a ring it has not read yet, which keeps that ring's memory alive: it
    // gets neither another ring nor a notice until it has read everything.
    bool ringUnread = false;
    int64_t retryAtNs = 0, retryDelayNs = 0;  // for either, backing off
    bool dead = false;
    void backOff(int64_t now) {
      retryDelayNs = std::clamp(2 * retryDelayNs, kRetryMinNs, kRetryMaxNs);
      retryAtNs = now + retryDelayNs;
    }
  };

  // The publishing thread alone changes `ring`'s contents; swapping it, the clients'
  // flags and `latest` happen under `mutex`, which the serving thread also takes. Only
  // the serving thread adds and removes clients and reads their sockets, and it never
  // reads a socket under `mutex`, so that no receiver can hold up publishing.
  mutable std::mutex mutex;
  std::vector<Client> clients;
  PublisherRing ring;
  bool hasRing = false;
  wire::Frame latest;
  bool hasLatest = false;

  uint32_t writingSlot = 0, nextSlot = 0;
  uint64_t sequence = 0;
  bool writing = false;

  // The serving thread's own.
  int64_t acceptResumeNs = 0;
  bool acceptFailureLogged = false, fullLogged = false;

  bool announce(const std::string &directory);
  void serve();
  void acceptAll();
  // What one readable client said, read without the mutex.
  enum class Said { Nothing, Receive, Drop };
  Said readClient(const Client &c);
  void flush(Client &c);  // under mutex
  void poke() {
    uint64_t one = 1;
    if (write(wake.get(), &one, sizeof one) < 0) { /* counter full: already poked */ }
  }
};

bool Server::Impl::announce(const std::string &directory) {
  std::string hidden = directory + "/." + info.uuid + ".tmp";
  info.socketPath = directory + "/" + info.uuid + kSocketSuffix;
  sockaddr_un address;
  if (!bindAddress(info.socketPath, address) || !bindAddress(hidden, address)) {
    logError("server directory path %s is too long for a socket", directory.c_str());
    return false;
  }
  listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listener || !wake) return false;
  // Listen before the socket gets its visible name, so that a lister never sees a
  // socket that refuses connections and takes it for a stale one.
  unlink(hidden.c_str());
  if (bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      chmod(hidden.c_str(), 0600) != 0 || listen(listener.get(), 16) != 0 ||
      rename(hidden.c_str(), info.socketPath.c_str()) != 0) {
    logError("announcing %s: %s", info.socketPath.c_str(), strerror(errno));
    unlink(hidden.c_str());
    return false;
  }
  return true;
}

void Server::Impl::flush(Client &c) {
  if (!c.receiving || c.dead || !(c.needsRing || c.needsNotice)) return;
  int64_t now = 0;
  if (c.blocked || c.ringUnread) {
    now = monotonicNs();
    if (now < c.retryAtNs) return;
    if (c.ringUnread && unreadBytes(c.socket.get()) > 0) return c.backOff(now);
    c.ringUnread = false;
  }
  auto full = [&] {
    c.blocked = true;
    c.backOff(now ? now : monotonicNs());
  };
  if (c.needsRing) {
    int r = sendMessage(c.socket.get(), wire::encode(ring.layout), ring.fd.get());
    if (r == EAGAIN) return full();
    c.dead = r != 0;
    c.needsRing = false;
    c.ringUnread = true;
  }
  if (c.needsNotice && hasLatest && !c.dead) {
    int r = sendMessage(c.socket.get(), wire::encode(latest));
    if (r == EAGAIN) return full();
    c.dead = r != 0;
  }
  c.needsNotice = false;
  c.blocked = false;
  if (!c.ringUnread) c.retryDelayNs = 0;
}

void Server::Impl::acceptAll() {
  for (;;) {
    UniqueFd s(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!s) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!acceptFailureLogged)
          logError("%s: cannot accept receivers: %s; trying again every %lld ms",
                   info.socketPath.c_str(), strerror(errno), (long long)(kAcceptBackoffNs / 1000000));
        acceptFailureLogged = true;
        acceptResumeNs = monotonicNs() + kAcceptBackoffNs;
      }
      return;
    }
    acceptFailureLogged = false;
    if (!peerIsSameUser(s.get())) {
      logError("refused a receiver of another user on %s", info.socketPath.c_str());
      continue;
    }
    if (clients.size() >= kMaxClients) {
      if (!fullLogged)
        logError("%s: %zu receivers connected, the most served; closing further ones",
                 info.socketPath.c_str(), kMaxClients);
      fullLogged = true;
      continue;
    }
    fullLogged = false;
    std::lock_guard lock(mutex);
    clients.push_back({std::move(s), monotonicNs() + kRequestTimeoutNs});
  }
}

Server::Impl::Said Server::Impl::readClient(const Client &c) {
  // A receiver has nothing more to say after its request: whatever it sends, even a
  // hang-up, ends it, and nothing it sends is read, however much it sends.
  if (c.receiving) return Said::Drop;
  uint8_t buffer[wire::kLargestMessage];
  size_t length = 0;
  ReceivedFds fds;
  ReceiveStatus status = receiveMessage(c.socket.get(), buffer, length, fds, false);
  if (status == ReceiveStatus::WouldBlock) return Said::Nothing;
  wire::Message message;
  const char *error = nullptr;
  if (status != ReceiveStatus::Message || fds.count ||
      !wire::decode({buffer, length}, message, error) ||
      !std::holds_alternative<wire::Request>(message))
    return Said::Drop;
  // Not yet receiving, so the publishing thread sends it nothing meanwhile.
  wire::Hello hello{info.announcedNs, info.uuid, info.serverName, info.applicationName};
  if (sendMessage(c.socket.get(), wire::encode(hello)) != 0 ||
      std::get<wire::Request>(message).mode == wire::Mode::Probe)
    return Said::Drop;  // a probe is answered and closed
  return Said::Receive;
}

void Server::Impl::serve() {
  std::vector<pollfd> fds;
  std::vector<Said> said;
  while (!stopping.load(std::memory_order_acquire)) {
    int timeoutMs = -1;
    int64_t now = monotonicNs();
    bool listen = now >= acceptResumeNs;
    if (!listen) timeoutMs = int((acceptResumeNs - now) / 1000000) + 1;
    {
      std::lock_guard lock(mutex);
      fds.assign({{wake.get(), POLLIN, 0}, {listen ? listener.get() : -1, POLLIN, 0}});
      for (Client &c : clients) {
        short events = POLLIN;
        if (c.blocked) events |= POLLOUT;
        fds.push_back({c.socket.get(), events, 0});
        if (c.ringUnread && !c.blocked && (c.needsRing || c.needsNotice)) {
          int left = int((c.retryAtNs - now) / 1000000) + 1;
          if (left < 0) left = 0;
          if (timeoutMs < 0 || left < timeoutMs) timeoutMs = left;
        }
        if (!c.receiving) {
          int left = int((c.requestDeadlineNs - now) / 1000000) + 1;
          if (left < 0) left = 0;
          if (timeoutMs < 0 || left < timeoutMs) timeoutMs = left;
        }
      }
    }
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      logError("serving %s: %s", info.socketPath.c_str(), strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      if (read(wake.get(), &count, sizeof count) < 0) { /* spurious */ }
    }
    // Sockets are read here, without the mutex; only this thread changes `clients`.
    const size_t polled = fds.size() - 2;
    said.assign(polled, Said::Nothing);
    for (size_t i = 0; i < polled; ++i)
      if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) said[i] = readClient(clients[i]);
    if (fds[1].revents & POLLIN) acceptAll();  // appends: the indices above stay valid
    std::lock_guard lock(mutex);
    now = monotonicNs();
    for (size_t i = 0; i < polled; ++i) {
      Client &c = clients[i];
      if (said[i] == Said::Drop) c.dead = true;
      if (said[i] == Said::Receive) {
        c.receiving = true;
        c.needsRing = hasRing;
        c.needsNotice = hasLatest;
      }
      if (fds[i + 2].revents & POLLOUT) c.retryAtNs = 0;  // writable: try it now
      flush(c);
      if (!c.receiving && now > c.requestDeadlineNs) c.dead = true;
    }
    std::erase_if(clients, [](const Client &c) { return c.dead; });
  }
}

Server::Server(std::string serverName, std::string applicationName, std::string directory)
    : impl_(std::make_unique<Impl>()) {
  Impl &s = *impl_;
  s.info.uuid = makeUuid();
  s.info.serverName = std::move(serverName);
  s.info.applicationName = std::move(applicationName);
  s.info.announcedNs = realtimeNs();
  if (s.info.serverName.size() > kMaxNameLength || s.info.applicationName.size() > kMaxNameLength) {
    logError("server and application names are limited to %zu bytes", kMaxNameLength);
    return;
  }
  if (directory.empty()) directory = serverDirectory();
  if (directory.empty() || !isPrivateDirectory(directory) || !s.announce(directory)) return;
  s.ok = true;
  s.thread = std::thread([&s] { s.serve(); });
}

Server::~Server() {
  Impl &s = *impl_;
  if (!s.ok) return;
  unlink(s.info.socketPath.c_str());
  s.stopping.store(true, std::memory_order_release);
  s.poke();
  s.thread.join();
}

bool Server::ok() const { return impl_->ok; }
const ServerInfo &Server::info() const { return impl_->info; }

size_t Server::receiverCount() const {
  std::lock_guard lock(impl_->mutex);
  size_t n = 0;
  for (const auto &c : impl_->clients) n += c.receiving && !c.dead;
  return n;
}

Server::Slot Server::beginFrame(uint32_t width, uint32_t height) {
  Impl &s = *impl_;
  if (!s.ok) return {};
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    logError("cannot publish a %ux%u frame (each side 1 to %u)", width, height, kMaxSide);
    return {};
  }
  if (!s.hasRing || s.ring.layout.width != width || s.ring.layout.height != height) {
    PublisherRing fresh;
    if (!makeRing(width, height, fresh)) return {};
    std::lock_guard lock(s.mutex);
    std::swap(s.ring, fresh);  // the old ring is unmapped as `fresh` goes
    s.hasRing = true;
    s.hasLatest = false;
    s.nextSlot = 0;
    for (auto &c : s.clients) c.needsRing = c.receiving;
  }
  s.writingSlot = s.nextSlot;
  // Readers that see this counter change drop their copy of the slot.
  s.ring.header()->sequence[s.writingSlot].store(0, std::memory_order_relaxed);
  wire::ringFence(std::memory_order_release);
  s.writing = true;
  return {s.ring.map.data() + s.ring.layout.slotOffset[s.writingSlot], s.ring.layout.stride};
}

void Server::commitFrame() {
  Impl &s = *impl_;
  if (!s.writing) return;
  s.writing = false;
  uint64_t sequence = ++s.sequence;
  s.ring.header()->sequence[s.writingSlot].store(sequence, std::memory_order_release);
  s.nextSlot = (s.writingSlot + 1) % s.ring.layout.slotCount;
  bool pending = false;
  {
    std::lock_guard lock(s.mutex);
    s.latest = {s.writingSlot, sequence, monotonicNs()};
    s.hasLatest = true;
    for (auto &c : s.clients) {
      if (!c.receiving) continue;
      c.needsNotice = true;
      bool wasBlocked = c.blocked;
      s.flush(c);
      // The serving thread waits for a newly full queue to drain, and drops the dead.
      pending = pending || (c.blocked && !wasBlocked) || c.dead;
    }
  }
  if (pending) s.poke();
}

bool Server::publish(const FrameSource &frame) {
  if (!frame.pixels || frame.stride < size_t(frame.width) * 4) {
    logError("cannot publish: no pixels, or stride below width * 4");
    return false;
  }
  Slot slot = beginFrame(frame.width, frame.height);
  if (!slot.pixels) return false;
  const size_t rowBytes = size_t(frame.width) * 4;
  for (uint32_t y = 0; y < frame.height; ++y) {
    const uint8_t *from = frame.pixels + y * frame.stride;
    uint8_t *to = slot.pixels + y * slot.stride;
    if (frame.format == PixelFormat::BGRA) {
      memcpy(to, from, rowBytes);
    } else {
      for (size_t x = 0; x < rowBytes; x += 4) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
        to[x + 3] = from[x + 3];
      }
    }
  }
  commitFrame();
  return true;
}

}  // namespace kesu::framesharing
