// OSC throughput: messages per second from datagram to trigger call, bundles per
// second from send call to datagram, both over loopback, and the codecs alone; and
// under floods: how long a receiver takes to stop, and what a sender keeps up with
// and holds when its callers outrun it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/osc/osc_datagram.h"
#include "platform/osc/osc_packet_writer.h"
#include "platform/osc/osc_receiver.h"
#include "platform/osc/osc_sender.h"

namespace osc = kesu::osc;

namespace {

// Datagrams in flight per batch: well inside a socket's default receive buffer, so
// that loopback drops nothing.
constexpr int kBatch = 32;

const char *const kAddresses[12] = {"/kesu/x1", "/kesu/x2",  "/kesu/x3", "/kesu/x4",
                                    "/kesu/x5", "/kesu/x6",  "/kesu/x7", "/kesu/x8",
                                    "/kesu/x9", "/kesu/x10", "/kesu/y5", "/kesu/average"};

// The composition's outgoing list: twelve one-float messages. Retained.
VuoList_VuoOscMessage twelveMessages() {
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  VuoList_VuoOscMessage_retain(list);
  for (int i = 0; i < 12; ++i) {
    json_object *data[] = {json_object_new_double(0.1 * i)};
    VuoOscType types[] = {VuoOscType_Float32};
    VuoListAppendValue_VuoOscMessage(
        list, VuoOscMessage_make(VuoText_make(kAddresses[i]), 1, data, types));
  }
  return list;
}

std::vector<char> packetOf(VuoList_VuoOscMessage list) {
  std::vector<char> buffer;
  buffer.resize(osc::writePacket(list, buffer));
  return buffer;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::atomic<long> triggered{0};
void countTrigger(VuoOscMessage) { triggered.fetch_add(1, std::memory_order_relaxed); }

bool waitUntil(long target) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (triggered.load(std::memory_order_relaxed) < target)
    if (std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

// Datagrams of `messagesPerDatagram` messages (1: a bare message; 12: the bundle
// the composition sends) from a plain socket to our receiver.
void BM_DatagramToTrigger(benchmark::State &state) {
  const int perDatagram = int(state.range(0));
  const uint16_t port = 43000;
  osc::Receiver *receiver = osc::createReceiver(VuoOscInputDevice{"bench", nullptr, port});
  osc::enableReceiver(receiver, countTrigger);
  VuoList_VuoOscMessage list = twelveMessages();
  std::vector<char> packet;
  if (perDatagram == 1) {
    VuoList_VuoOscMessage one = VuoListCreate_VuoOscMessage();
    VuoList_VuoOscMessage_retain(one);
    VuoListAppendValue_VuoOscMessage(one, VuoListGetValue_VuoOscMessage(list, 1));
    packet = packetOf(one);
    VuoList_VuoOscMessage_release(one);
  } else {
    packet = packetOf(list);
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = loopback(port);
  connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
  triggered = 0;
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) send(fd, packet.data(), packet.size(), 0);
    expected += long(kBatch) * perDatagram;
    if (!waitUntil(expected)) {
      state.SkipWithError("messages were lost");
      break;
    }
  }
  state.SetItemsProcessed(expected);
  state.counters["datagrams/s"] =
      benchmark::Counter(double(expected / perDatagram), benchmark::Counter::kIsRate);
  close(fd);
  VuoList_VuoOscMessage_release(list);
  osc::destroyReceiver(receiver);
}
BENCHMARK(BM_DatagramToTrigger)->Arg(1)->Arg(12)->UseRealTime();

// Bundles of twelve from our sender's send call to a plain receiving socket.
void BM_SendToDatagram(benchmark::State &state) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = loopback(0);
  bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
  socklen_t n = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr *>(&at), &n);
  osc::Sender *sender =
      osc::retainSender(VuoOscOutputDevice{"bench", "127.0.0.1", ntohs(at.sin_port)});
  VuoList_VuoOscMessage list = twelveMessages();
  std::vector<char> buffer(65536);
  long bundles = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) osc::send(sender, list);
    for (int i = 0; i < kBatch; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        state.SkipWithError("bundles were lost");
        break;
      }
      recv(fd, buffer.data(), buffer.size(), 0);
      ++bundles;
    }
  }
  state.SetItemsProcessed(bundles);
  osc::releaseSender(sender);
  VuoList_VuoOscMessage_release(list);
  close(fd);
}
BENCHMARK(BM_SendToDatagram)->UseRealTime();

// The codecs without sockets.
void BM_DecodeBundleOfTwelve(benchmark::State &state) {
  VuoList_VuoOscMessage list = twelveMessages();
  std::vector<char> packet = packetOf(list);
  osc::Datagram datagram;
  for (auto _ : state)
    benchmark::DoNotOptimize(datagram.process(
        packet.data(), packet.size(), [](VuoOscMessage, void *) {}, nullptr));
  state.SetItemsProcessed(state.iterations() * 12);
  VuoList_VuoOscMessage_release(list);
}
BENCHMARK(BM_DecodeBundleOfTwelve);

void BM_WriteBundleOfTwelve(benchmark::State &state) {
  VuoList_VuoOscMessage list = twelveMessages();
  std::vector<char> buffer;
  for (auto _ : state) benchmark::DoNotOptimize(osc::writePacket(list, buffer));
  state.SetItemsProcessed(state.iterations());
  VuoList_VuoOscMessage_release(list);
}
BENCHMARK(BM_WriteBundleOfTwelve);

// Resident memory in bytes.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// A trigger that takes as long as a busy graph's entry function might.
void slowTrigger(VuoOscMessage) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
       std::chrono::steady_clock::now() < end;) {
  }
}

// The last destroyReceiver of a port while two threads flood it with bundles of
// 8,186 bare messages (the most one datagram holds) and its trigger is busy.
void BM_StopUnderFlood(benchmark::State &state) {
  const uint16_t port = 43001;
  std::vector<char> flood(16);
  memcpy(flood.data(), "#bundle\0\0\0\0\0\0\0\0\1", 16);
  const char element[8] = {0, 0, 0, 4, '/', 0, 0, 0};
  while (flood.size() + 8 <= 65507) flood.insert(flood.end(), element, element + 8);
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flooders;
  for (int t = 0; t < 2; ++t)
    flooders.emplace_back([&] {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to = loopback(port);
      while (flooding.load(std::memory_order_relaxed))
        sendto(fd, flood.data(), flood.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      close(fd);
    });
  double slowest = 0;
  for (auto _ : state) {
    osc::Receiver *receiver = osc::createReceiver(VuoOscInputDevice{"bench", nullptr, port});
    osc::enableReceiver(receiver, slowTrigger);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    osc::destroyReceiver(receiver);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    state.SetIterationTime(seconds);
  }
  flooding = false;
  for (std::thread &t : flooders) t.join();
  state.counters["slowest_ms"] = slowest * 1000;
}
BENCHMARK(BM_StopUnderFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Callers (the argument: how many threads) send fresh twelve-float lists as fast as
// they can to one sender for 2 s; a plain socket reads what goes out. Reports the
// send calls and the datagrams out per second, the share dropped, and how far
// resident memory grew.
void BM_SendFlood(benchmark::State &state) {
  const int callers = int(state.range(0));
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = loopback(0);
  bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
  socklen_t n = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr *>(&at), &n);
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  osc::Sender *sender =
      osc::retainSender(VuoOscOutputDevice{"flood", "127.0.0.1", ntohs(at.sin_port)});
  std::atomic<bool> reading{true};
  std::atomic<long> received{0};
  std::thread reader([&] {
    std::vector<char> buffer(65536);
    while (reading.load(std::memory_order_relaxed)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && recv(fd, buffer.data(), buffer.size(), 0) > 0) ++received;
    }
  });
  long sent = 0;
  size_t before = residentBytes(), most = before;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> sending{true};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
      threads.emplace_back([&] {
        while (sending.load(std::memory_order_relaxed)) {
          VuoList_VuoOscMessage list = twelveMessages();
          osc::send(sender, list);
          VuoList_VuoOscMessage_release(list);
          calls.fetch_add(1, std::memory_order_relaxed);
        }
      });
    auto start = std::chrono::steady_clock::now();
    for (auto end = start + std::chrono::seconds(2); std::chrono::steady_clock::now() < end;) {
      most = std::max(most, residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sending = false;
    for (std::thread &t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sent += calls.load();
  }
  osc::SenderStats stats = osc::senderStats(sender);
  auto releaseStart = std::chrono::steady_clock::now();
  osc::releaseSender(sender);
  double releaseMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               releaseStart)
                         .count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reading = false;
  reader.join();
  close(fd);
  state.counters["sends/s"] = double(sent) / seconds;
  state.counters["out/s"] = double(received.load()) / seconds;
  state.counters["dropped_%"] = 100.0 * double(stats.dropped) / double(std::max(sent, 1L));
  state.counters["rss_growth_MB"] = double(most - before) / (1 << 20);
  state.counters["release_ms"] = releaseMs;
}
BENCHMARK(BM_SendFlood)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
