#include "platform/osc/osc_receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/osc/osc_datagram.h"
#include "platform/osc/osc_discovery.h"
#include "platform/osc/osc_log.h"
#include "platform/osc/osc_udp.h"

namespace kesu::osc {
namespace {

// Datagrams read per wake-up, so that a stop request is seen even under a flood.
constexpr int kDatagramsPerWakeUp = 64;

struct PortSocket {
  int requestedPort = 0;
  int fd = -1;
  uint16_t boundPort = 0;
  int wakeFd = -1;
  dispatch_queue_t queue = nullptr;
  uint64_t advertisement = 0;
  int users = 0;  // guarded by registryMutex()

  std::mutex triggersMutex;
  std::vector<Receiver *> enabled;  // guarded by triggersMutex

  // Used only by the receive loop.
  Datagram datagram;
  std::vector<char> buffer = std::vector<char>(kMaxDatagramSize);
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
std::map<int, PortSocket *> &sockets() {  // guarded by registryMutex()
  static auto *s = new std::map<int, PortSocket *>;
  return *s;
}

void deliver(VuoOscMessage message, void *context) {
  auto *socket = static_cast<PortSocket *>(context);
  std::lock_guard lock(socket->triggersMutex);
  for (Receiver *receiver : socket->enabled) receiver->trigger(message);
}

void readDatagrams(PortSocket *socket) {
  for (int i = 0; i < kDatagramsPerWakeUp; ++i) {
    ssize_t size = recv(socket->fd, socket->buffer.data(), socket->buffer.size(), MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        log("Error: (port %d) %s", socket->boundPort, strerror(errno));
      return;
    }
    if (static_cast<size_t>(size) > socket->buffer.size()) {
      log("Error parsing packet: datagram of %zd bytes is larger than %zu", size,
          socket->buffer.size());
      continue;
    }
    socket->datagram.process(socket->buffer.data(), static_cast<size_t>(size), deliver, socket);
  }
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
    if (fds[0].revents) readDatagrams(socket);
  }
}

PortSocket *openPortSocket(int port, VuoText name) {
  auto *socket = new PortSocket;
  socket->requestedPort = port;
  socket->fd = openReceiveSocket(port, &socket->boundPort);
  if (socket->fd < 0) return socket;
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
  int port = static_cast<int>(std::clamp<VuoInteger>(device.port, 0, 65535));
  std::lock_guard lock(registryMutex());
  PortSocket *&socket = sockets()[port];
  if (!socket) socket = openPortSocket(port, device.name);
  ++socket->users;
  return new Receiver{socket};
}

void enableReceiver(Receiver *receiver, VuoOscMessageTrigger trigger) {
  if (!trigger) return disableReceiver(receiver);
  PortSocket *socket = receiver->socket;
  std::lock_guard lock(socket->triggersMutex);
  if (!receiver->trigger) socket->enabled.push_back(receiver);
  receiver->trigger = trigger;
}

void disableReceiver(Receiver *receiver) {
  PortSocket *socket = receiver->socket;
  std::lock_guard lock(socket->triggersMutex);
  std::erase(socket->enabled, receiver);
  receiver->trigger = nullptr;
}

void destroyReceiver(Receiver *receiver) {
  if (!receiver) return;
  disableReceiver(receiver);
  PortSocket *socket = receiver->socket;
  delete receiver;
  // Under the registry lock, so that the port is free again once this returns.
  std::lock_guard lock(registryMutex());
  if (--socket->users > 0) return;
  sockets().erase(socket->requestedPort);
  closePortSocket(socket);
}

uint16_t receiverBoundPort(const Receiver *receiver) { return receiver->socket->boundPort; }

}  // namespace kesu::osc
