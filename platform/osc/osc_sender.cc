#include "platform/osc/osc_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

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

// One list waiting to be written, and its approximate size as a packet.
struct Waiting {
  VuoList_VuoOscMessage list = nullptr;
  size_t bytes = 0;
};

// What may wait to be written. Each of the graph's bundles carries the latest value
// of every address, so a newer packet supersedes an older one, and a receiver that
// falls behind loses old values, never the newest, and never the graph's memory.
constexpr size_t kMaxWaitingPackets = 256;
constexpr size_t kMaxWaitingBytes = size_t(1) << 20;

// A packet buffer that grew past this is given back after a packet that did not
// need it, so that one large packet does not hold its memory for the sender's life.
constexpr size_t kKeptPacketBufferSize = 16 * 1024;

}  // namespace

struct Sender {
  VuoOscOutputDevice device;  // its own references to the texts
  int references = 1;         // guarded by registryMutex()
  std::vector<sockaddr_in> addresses;
  std::vector<Destination> destinations;
  dispatch_queue_t queue = nullptr;
  std::vector<char> buffer;  // used on the queue only
  std::atomic<size_t> bufferBytes{0};
  std::string label;  // names the device in log lines

  // A ring of waiting lists, drained on the queue by one work item at a time.
  std::mutex waitingMutex;
  Waiting waiting[kMaxWaitingPackets];  // guarded by waitingMutex
  size_t head = 0, count = 0, bytes = 0;   // guarded by waitingMutex
  bool draining = false;                   // guarded by waitingMutex
  uint64_t dropped = 0;                    // guarded by waitingMutex

  LogRateLimit dropLog, writeLog;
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

void sendOne(Sender *sender, VuoList_VuoOscMessage list) {
  size_t size = writePacket(list, sender->buffer, &sender->writeLog);
  if (size)
    for (Destination &destination : sender->destinations)
      transmit(destination, sender->buffer.data(), size);
  if (sender->buffer.size() > kKeptPacketBufferSize && size <= kKeptPacketBufferSize)
    std::vector<char>().swap(sender->buffer);
  sender->bufferBytes.store(sender->buffer.capacity(), std::memory_order_relaxed);
}

// The queue's work item: sends until nothing waits.
void drain(void *context) {
  auto *sender = static_cast<Sender *>(context);
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(sender->waitingMutex);
      if (sender->count == 0) {
        sender->draining = false;
        return;
      }
      next = sender->waiting[sender->head];
      sender->head = (sender->head + 1) % kMaxWaitingPackets;
      --sender->count;
      sender->bytes -= next.bytes;
    }
    sendOne(sender, next.list);
    VuoList_VuoOscMessage_release(next.list);
  }
}

void destroySender(Sender *sender) {
  if (sender->queue) {
    dispatch_sync_f(sender->queue, nullptr, [](void *) {});  // waiting packets are out
    dispatch_release(sender->queue);
  }
  for (Destination &destination : sender->destinations) {
    withdrawAdvertisement(destination.advertisement);
    if (destination.fd >= 0) close(destination.fd);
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

// Under the registry lock, with the destinations already found: nothing here waits
// on the network.
Sender *makeSender(VuoOscOutputDevice device, std::vector<sockaddr_in> addresses) {
  auto *sender = new Sender;
  sender->device = VuoOscOutputDevice{VuoText_make(device.name), VuoText_make(device.ipAddress),
                                      device.port};
  VuoOscOutputDevice_retain(sender->device);
  sender->addresses = std::move(addresses);
  sender->label = sender->addresses.empty() ? printableText(device.name)
                                            : endpointText(sender->addresses[0]);
  if (sender->addresses.size() > 1)
    sender->label += " and " + std::to_string(sender->addresses.size() - 1) + " more";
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

Sender *findSender(VuoOscOutputDevice device) {  // under the registry lock
  for (Sender *sender : senders())
    if (VuoOscOutputDevice_areEqual(sender->device, device)) return sender;
  return nullptr;
}

}  // namespace

Sender *retainSender(VuoOscOutputDevice device) {
  {
    std::lock_guard lock(registryMutex());
    if (Sender *sender = findSender(device)) {
      ++sender->references;
      return sender;
    }
  }
  // A host name's look-up can take seconds (a name server that does not answer), so
  // it is made without the lock: one slow name never holds up another device.
  std::vector<sockaddr_in> addresses;
  if (!senderDestinations(device, &addresses)) return nullptr;
  std::lock_guard lock(registryMutex());
  if (Sender *sender = findSender(device)) {  // made by another caller meanwhile
    ++sender->references;
    return sender;
  }
  Sender *sender = makeSender(device, std::move(addresses));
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
  Waiting added{list, approximatePacketSize(list)};
  VuoList_VuoOscMessage_retain(list);
  VuoList_VuoOscMessage superseded[kMaxWaitingPackets];
  size_t droppedNow = 0;
  uint64_t droppedInAll;
  bool start;
  {
    std::lock_guard lock(sender->waitingMutex);
    // The newest always waits, even alone past the byte bound: it is the one to keep.
    while (sender->count > 0 && (sender->count == kMaxWaitingPackets ||
                                 sender->bytes + added.bytes > kMaxWaitingBytes)) {
      Waiting &oldest = sender->waiting[sender->head];
      superseded[droppedNow++] = oldest.list;
      sender->bytes -= oldest.bytes;
      oldest = Waiting{};
      sender->head = (sender->head + 1) % kMaxWaitingPackets;
      --sender->count;
    }
    sender->waiting[(sender->head + sender->count) % kMaxWaitingPackets] = added;
    ++sender->count;
    sender->bytes += added.bytes;
    sender->dropped += droppedNow;
    droppedInAll = sender->dropped;
    start = !sender->draining;
    sender->draining = true;
  }
  if (start) dispatch_async_f(sender->queue, sender, drain);
  for (size_t i = 0; i < droppedNow; ++i) VuoList_VuoOscMessage_release(superseded[i]);
  if (droppedNow)
    sender->dropLog.log(
        "Error: OSC packets for %s come faster than they can be sent; dropped the %zu oldest "
        "waiting (%llu in all), the newer ones carry their values",
        sender->label.c_str(), droppedNow, static_cast<unsigned long long>(droppedInAll));
}

SenderStats senderStats(Sender *sender) {
  std::lock_guard lock(sender->waitingMutex);
  return SenderStats{sender->count, sender->bytes, sender->dropped,
                     sender->bufferBytes.load(std::memory_order_relaxed)};
}

const std::vector<sockaddr_in> &senderDestinationList(const Sender *sender) {
  return sender->addresses;
}

}  // namespace kesu::osc
