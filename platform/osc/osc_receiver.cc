#include "platform/osc/osc_receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/osc/osc_datagram.h"
#include "platform/osc/osc_discovery.h"
#include "platform/osc/osc_log.h"
#include "platform/osc/osc_udp.h"

namespace kesu::osc {
namespace {

// Datagrams read per wake-up, so that the loop polls the wake-up descriptor now and
// then even under a flood; the stop flag is looked at between datagrams as well.
constexpr int kDatagramsPerWakeUp = 64;

// How often a loop held back by backpressure looks again.
constexpr int kBusyRecheckMs = 2;

// Binds with port 0 that land on a port already ours, tried again before giving up.
constexpr int kFreshPortAttempts = 8;

struct PortSocket {
  int fd = -1;
  uint16_t boundPort = 0;
  int wakeFd = -1;
  dispatch_queue_t queue = nullptr;
  uint64_t advertisement = 0;
  int users = 0;  // guarded by registryMutex()

  // Set before the loop is woken to stop, so that it stops between two datagrams
  // instead of after its batch.
  std::atomic<bool> stopping{false};

  std::mutex triggersMutex;
  std::vector<Receiver *> enabled;  // guarded by triggersMutex
  // Callers waiting for triggersMutex to enable or disable: the loop lets them go
  // first, since it would otherwise take the lock back, message after message, before
  // a waiting thread wakes, for as long as a flood lasts.
  std::atomic<int> changesWaiting{0};
  // enabled.size(), written under triggersMutex, read without it by the loop: while
  // it is 0 datagrams are read and dropped undecoded.
  std::atomic<size_t> enabledCount{0};

  // Used only by the receive loop.
  Datagram datagram;
  std::vector<char> buffer = std::vector<char>(kMaxDatagramSize);
  LogRateLimit readErrors;
  LogRateLimit waits;
};

std::atomic<ReceiveBusy> busyHook{nullptr};
std::atomic<void *> busyContext{nullptr};

bool graphBusy() {
  ReceiveBusy busy = busyHook.load(std::memory_order_acquire);
  return busy && busy(busyContext.load(std::memory_order_acquire));
}

// Holds a socket's triggersMutex for a change of its enabled receivers.
class ChangeLock {
 public:
  explicit ChangeLock(PortSocket *socket) : socket_(socket) {
    socket_->changesWaiting.fetch_add(1, std::memory_order_acq_rel);
    socket_->triggersMutex.lock();
  }
  ~ChangeLock() {
    socket_->triggersMutex.unlock();
    socket_->changesWaiting.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  PortSocket *socket_;
};

}  // namespace

struct Receiver {
  PortSocket *socket;
  VuoOscMessageTrigger trigger = nullptr;  // guarded by socket->triggersMutex
};

namespace {

std::mutex &registryMutex() {
  static auto *m = new std::mutex;
  return *m;
}
// Keyed by the port each socket is bound to, not the one asked for, so that a
// receiver asking for a port that the system gave another (asked as 0) shares it.
std::map<uint16_t, PortSocket *> &sockets() {  // guarded by registryMutex()
  static auto *s = new std::map<uint16_t, PortSocket *>;
  return *s;
}

void deliver(VuoOscMessage message, void *context) {
  auto *socket = static_cast<PortSocket *>(context);
  while (socket->changesWaiting.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  std::lock_guard lock(socket->triggersMutex);
  for (Receiver *receiver : socket->enabled) receiver->trigger(message);
}

bool wanted(void *context) {
  auto *socket = static_cast<PortSocket *>(context);
  return !socket->stopping.load(std::memory_order_relaxed) &&
         socket->enabledCount.load(std::memory_order_relaxed) > 0;
}

enum class ReadEnd { Drained, Batch, Busy };

ReadEnd readDatagrams(PortSocket *socket) {
  for (int i = 0; i < kDatagramsPerWakeUp && !socket->stopping.load(std::memory_order_relaxed);
       ++i) {
    if (graphBusy()) return ReadEnd::Busy;
    ssize_t size = recv(socket->fd, socket->buffer.data(), socket->buffer.size(), MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        socket->readErrors.log("Error: (port %d) %s", socket->boundPort, strerror(errno));
      return ReadEnd::Drained;
    }
    if (!wanted(socket)) continue;  // nobody listens: dropped, as it would be undelivered
    if (static_cast<size_t>(size) > socket->buffer.size()) {
      socket->readErrors.log("Error parsing packet: datagram of %zd bytes is larger than %zu",
                             size, socket->buffer.size());
      continue;
    }
    socket->datagram.process(socket->buffer.data(), static_cast<size_t>(size), deliver, socket,
                             wanted);
  }
  return ReadEnd::Batch;
}

// Waits until the graph has room again or the socket stops; false when it stops.
bool waitForGraph(PortSocket *socket, pollfd &wake) {
  socket->waits.log("OSC input (port %d) is waiting for the graph: too many events are in "
                    "flight; further messages wait in the socket buffer",
                    socket->boundPort);
  while (graphBusy()) {
    if (socket->stopping.load(std::memory_order_relaxed)) return false;
    if (poll(&wake, 1, kBusyRecheckMs) > 0) return false;
  }
  return true;
}

// The socket's one long work item on its queue; returns when wakeFd is signalled.
void receiveLoop(void *context) {
  auto *socket = static_cast<PortSocket *>(context);
  pollfd fds[2] = {{socket->fd, POLLIN, 0}, {socket->wakeFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log("Error: (port %d) %s", socket->boundPort, strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    // Also on POLLERR: the read takes the pending error away, so this cannot spin.
    if (fds[0].revents && readDatagrams(socket) == ReadEnd::Busy && !waitForGraph(socket, fds[1]))
      return;
  }
}

// A socket bound to `port`, or to a port of the system's choice that no socket of
// ours has (port 0), or one with fd -1 after a logged failure. Under the registry lock.
PortSocket *openPortSocket(uint16_t port, VuoText name) {
  auto *socket = new PortSocket;
  for (int attempt = 0;; ++attempt) {
    socket->fd = openReceiveSocket(port, &socket->boundPort);
    if (socket->fd < 0 || port != 0 || !sockets().count(socket->boundPort)) break;
    // Address reuse lets the system hand out a port that one of our sockets holds.
    close(socket->fd);
    socket->fd = -1;
    if (attempt + 1 == kFreshPortAttempts) {
      log("Error: (port 0) every port the system chose is already in use here");
      break;
    }
  }
  if (socket->fd < 0) {
    socket->boundPort = 0;
    return socket;
  }
  socket->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (socket->wakeFd < 0) {
    log("Error: (port %d) %s", port, strerror(errno));
    close(socket->fd);
    socket->fd = -1;
    return socket;
  }
  socket->advertisement = advertise(name, socket->boundPort, true);
  socket->queue = dispatch_queue_create("org.vuo.osc.receive", DISPATCH_QUEUE_SERIAL);
  dispatch_async_f(socket->queue, socket, receiveLoop);
  return socket;
}

void closePortSocket(PortSocket *socket) {
  if (socket->queue) {
    socket->stopping.store(true, std::memory_order_relaxed);
    uint64_t one = 1;
    ssize_t ignored = write(socket->wakeFd, &one, sizeof one);
    (void)ignored;
    dispatch_sync_f(socket->queue, nullptr, [](void *) {});  // the loop has returned
    dispatch_release(socket->queue);
  }
  withdrawAdvertisement(socket->advertisement);
  if (socket->wakeFd >= 0) close(socket->wakeFd);
  if (socket->fd >= 0) close(socket->fd);
  delete socket;
}

}  // namespace

Receiver *createReceiver(VuoOscInputDevice device) {
  uint16_t port = clampedPort(device.port);
  std::lock_guard lock(registryMutex());
  PortSocket *socket = nullptr;
  if (port != 0) {
    auto found = sockets().find(port);
    if (found != sockets().end()) socket = found->second;
  }
  if (!socket) {
    socket = openPortSocket(port, device.name);
    // A socket that failed to bind is the receiver's own, so that the next receiver
    // of the port tries again.
    if (socket->fd >= 0) sockets()[socket->boundPort] = socket;
  }
  logIfPortClamped("receiver", device.port, socket->fd >= 0 ? socket->boundPort : port);
  ++socket->users;
  return new Receiver{socket};
}

void enableReceiver(Receiver *receiver, VuoOscMessageTrigger trigger) {
  if (!trigger) return disableReceiver(receiver);
  PortSocket *socket = receiver->socket;
  ChangeLock lock(socket);
  if (!receiver->trigger) socket->enabled.push_back(receiver);
  receiver->trigger = trigger;
  socket->enabledCount.store(socket->enabled.size(), std::memory_order_relaxed);
}

void disableReceiver(Receiver *receiver) {
  PortSocket *socket = receiver->socket;
  ChangeLock lock(socket);
  std::erase(socket->enabled, receiver);
  receiver->trigger = nullptr;
  socket->enabledCount.store(socket->enabled.size(), std::memory_order_relaxed);
}

void destroyReceiver(Receiver *receiver) {
  if (!receiver) return;
  disableReceiver(receiver);
  PortSocket *socket = receiver->socket;
  delete receiver;
  // Under the registry lock, so that the port is free again once this returns.
  std::lock_guard lock(registryMutex());
  if (--socket->users > 0) return;
  auto registered = sockets().find(socket->boundPort);
  if (registered != sockets().end() && registered->second == socket) sockets().erase(registered);
  closePortSocket(socket);
}

uint16_t receiverBoundPort(const Receiver *receiver) { return receiver->socket->boundPort; }

void setReceiveBackpressure(ReceiveBusy busy, void *context) {
  busyContext.store(context, std::memory_order_release);
  busyHook.store(busy, std::memory_order_release);
}

}  // namespace kesu::osc
