// The publishing side: announcement, the ring, and serving receivers without ever
// waiting for one.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/framesharing/client.h"

namespace kesu::framesharing {
namespace {

constexpr uint32_t kSlotCount = 3;
constexpr int64_t kRequestTimeoutNs = 1000000000;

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
    bool dead = false;
  };

  // The publishing thread alone changes `ring`'s contents; swapping it, the clients'
  // flags and `latest` happen under `mutex`, which the serving thread also takes.
  mutable std::mutex mutex;
  std::vector<Client> clients;
  PublisherRing ring;
  bool hasRing = false;
  wire::Frame latest;
  bool hasLatest = false;

  uint32_t writingSlot = 0, nextSlot = 0;
  uint64_t sequence = 0;
  bool writing = false;

  bool announce(const std::string &directory);
  void serve();
  void acceptAll();
  void handleReadable(Client &c);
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
  if (!c.receiving || c.dead) return;
  if (c.needsRing) {
    int r = sendMessage(c.socket.get(), wire::encode(ring.layout), ring.fd.get());
    if (r == EAGAIN) return;
    c.dead = r != 0;
    c.needsRing = false;
  }
  if (c.needsNotice && hasLatest && !c.dead) {
    int r = sendMessage(c.socket.get(), wire::encode(latest));
    if (r == EAGAIN) return;
    c.dead = r != 0;
  }
  c.needsNotice = false;
}

void Server::Impl::acceptAll() {
  for (;;) {
    UniqueFd s(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!s) return;
    if (!peerIsSameUser(s.get())) {
      logError("refused a receiver of another user on %s", info.socketPath.c_str());
      continue;
    }
    std::lock_guard lock(mutex);
    clients.push_back({std::move(s), monotonicNs() + kRequestTimeoutNs});
  }
}

void Server::Impl::handleReadable(Client &c) {
  uint8_t buffer[wire::kLargestMessage];
  size_t length = 0;
  ReceivedFds fds;
  for (;;) {
    ReceiveStatus status = receiveMessage(c.socket.get(), buffer, length, fds, false);
    if (status == ReceiveStatus::WouldBlock) return;
    if (status != ReceiveStatus::Message) {
      c.dead = c.dead || status != ReceiveStatus::Truncated;
      if (status == ReceiveStatus::Truncated) continue;
      return;
    }
    if (c.receiving) continue;  // a receiver has nothing more to say; ignore it
    wire::Message message;
    const char *error = nullptr;
    if (fds.count || !wire::decode({buffer, length}, message, error) ||
        !std::holds_alternative<wire::Request>(message)) {
      c.dead = true;
      return;
    }
    wire::Hello hello{info.announcedNs, info.uuid, info.serverName, info.applicationName};
    int r = sendMessage(c.socket.get(), wire::encode(hello));
    if (r != 0 || std::get<wire::Request>(message).mode == wire::Mode::Probe) {
      c.dead = true;  // a probe is answered and closed
      return;
    }
    c.receiving = true;
    c.needsRing = hasRing;
    c.needsNotice = hasLatest;
    flush(c);
  }
}

void Server::Impl::serve() {
  std::vector<pollfd> fds;
  while (!stopping.load(std::memory_order_acquire)) {
    int timeoutMs = -1;
    {
      std::lock_guard lock(mutex);
      fds.assign({{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
      int64_t now = monotonicNs();
      for (Client &c : clients) {
        short events = POLLIN;
        if (c.needsRing || c.needsNotice) events |= POLLOUT;
        fds.push_back({c.socket.get(), events, 0});
        if (!c.receiving) {
          int left = int((c.requestDeadlineNs - now) / 1000000) + 1;
          timeoutMs = timeoutMs < 0 || left < timeoutMs ? (left < 0 ? 0 : left) : timeoutMs;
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
    if (fds[1].revents & POLLIN) acceptAll();  // appends: the indices below stay valid
    std::lock_guard lock(mutex);
    int64_t now = monotonicNs();
    for (size_t i = 0; i + 2 < fds.size(); ++i) {
      Client &c = clients[i];
      short revents = fds[i + 2].revents;
      if (revents & POLLIN) handleReadable(c);
      if (revents & (POLLHUP | POLLERR)) c.dead = true;
      if (revents & POLLOUT) flush(c);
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
      s.flush(c);
      pending = pending || c.needsRing || c.needsNotice || c.dead;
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
