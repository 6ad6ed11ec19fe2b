#include "platform/osc/osc_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/osc/osc_discovery.h"
#include "platform/osc/osc_log.h"
#include "platform/osc/osc_packet_writer.h"
#include "platform/osc/osc_udp.h"

namespace kesu::osc {
namespace {

struct Destination {
  sockaddr_in address;
  int fd = -1;
  uint64_t advertisement = 0;
  int lastError = 0;  // used on the queue only
};

// One queued send. Records are reused through the sender's free list, so that
// sending allocates nothing once the queue has been as deep as it gets.
struct PendingSend {
  Sender *sender;
  VuoList_VuoOscMessage list;
  PendingSend *next;
};

}  // namespace

struct Sender {
  VuoOscOutputDevice device;  // its own references to the texts
  int references = 1;         // guarded by registryMutex()
  std::vector<sockaddr_in> addresses;
  std::vector<Destination> destinations;
  dispatch_queue_t queue = nullptr;
  std::vector<char> buffer;  // used on the queue only

  std::mutex freeMutex;
  PendingSend *freeList = nullptr;  // guarded by freeMutex
};

namespace {

std::mutex &registryMutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::vector<Sender *> &senders() {  // guarded by registryMutex()
  static auto *s = new std::vector<Sender *>;
  return *s;
}

PendingSend *takePending(Sender *sender) {
  std::lock_guard lock(sender->freeMutex);
  PendingSend *p = sender->freeList;
  if (!p) return new PendingSend{sender, nullptr, nullptr};
  sender->freeList = p->next;
  return p;
}

void givePending(PendingSend *p) {
  std::lock_guard lock(p->sender->freeMutex);
  p->next = p->sender->freeList;
  p->sender->freeList = p;
}

// Logs an error of a destination once, until it has sent successfully again, so
// that a destination that stays unreachable does not fill the log at frame rate.
void transmit(Destination &destination, const char *data, size_t size) {
  ssize_t sent = sendto(destination.fd, data, size, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&destination.address),
                        sizeof destination.address);
  if (sent >= 0) {
    destination.lastError = 0;
    return;
  }
  if (errno != destination.lastError)
    log("Error: %s: %s", endpointText(destination.address).c_str(), strerror(errno));
  destination.lastError = errno;
}

void sendPending(void *context) {
  auto *pending = static_cast<PendingSend *>(context);
  Sender *sender = pending->sender;
  size_t size = writePacket(pending->list, sender->buffer);
  if (size)
    for (Destination &destination : sender->destinations)
      transmit(destination, sender->buffer.data(), size);
  VuoList_VuoOscMessage_release(pending->list);
  givePending(pending);
}

void destroySender(Sender *sender) {
  if (sender->queue) {
    dispatch_sync_f(sender->queue, nullptr, [](void *) {});  // queued packets are out
    dispatch_release(sender->queue);
  }
  for (Destination &destination : sender->destinations) {
    withdrawAdvertisement(destination.advertisement);
    if (destination.fd >= 0) close(destination.fd);
  }
  for (PendingSend *p = sender->freeList; p;) {
    PendingSend *next = p->next;
    delete p;
    p = next;
  }
  VuoOscOutputDevice_release(sender->device);
  delete sender;
}

// Says once per sender where its packets go, so that a user who sees nothing arrive
// knows where to look. A device that names nothing (a node's start value, before its
// device is set) is not worth a line.
void logDestinations(const Sender &sender) {
  const VuoOscOutputDevice &device = sender.device;
  bool named = device.name && *device.name;
  if (!named && device.port == 0) return;
  std::string where;
  for (const sockaddr_in &address : sender.addresses)
    where += (where.empty() ? "" : ", ") + endpointText(address);
  std::string name = named ? printableText(device.name) : "";
  if (device.ipAddress && *device.ipAddress)
    log("Sending OSC to the service \"%s\" at %s", name.c_str(), where.c_str());
  else
    log("Sending OSC \"%s\" to the broadcast addresses %s", name.c_str(),
        where.empty() ? "(none)" : where.c_str());
}

Sender *makeSender(VuoOscOutputDevice device) {
  auto *sender = new Sender;
  sender->device = VuoOscOutputDevice{VuoText_make(device.name), VuoText_make(device.ipAddress),
                                      device.port};
  VuoOscOutputDevice_retain(sender->device);
  if (!senderDestinations(device, &sender->addresses)) {
    destroySender(sender);
    return nullptr;
  }
  for (const sockaddr_in &address : sender->addresses) {
    Destination destination{address};
    destination.fd = openTransmitSocket(address);
    if (destination.fd < 0) {
      destroySender(sender);
      return nullptr;
    }
    destination.advertisement = advertise(device.name, ntohs(address.sin_port), false);
    sender->destinations.push_back(destination);
  }
  sender->queue = dispatch_queue_create("org.vuo.osc.send", DISPATCH_QUEUE_SERIAL);
  logDestinations(*sender);
  return sender;
}

}  // namespace

Sender *retainSender(VuoOscOutputDevice device) {
  std::lock_guard lock(registryMutex());
  for (Sender *sender : senders())
    if (VuoOscOutputDevice_areEqual(sender->device, device)) {
      ++sender->references;
      return sender;
    }
  Sender *sender = makeSender(device);
  if (sender) senders().push_back(sender);
  return sender;
}

void releaseSender(Sender *sender) {
  if (!sender) return;
  {
    std::lock_guard lock(registryMutex());
    if (--sender->references > 0) return;
    std::erase(senders(), sender);
  }
  destroySender(sender);
}

void send(Sender *sender, VuoList_VuoOscMessage list) {
  if (!sender || !list) return;
  VuoList_VuoOscMessage_retain(list);
  PendingSend *pending = takePending(sender);
  pending->list = list;
  dispatch_async_f(sender->queue, pending, sendPending);
}

const std::vector<sockaddr_in> &senderDestinationList(const Sender *sender) {
  return sender->addresses;
}

}  // namespace kesu::osc
