// Faults and floods against the whole program under load, one table: each case runs a
// soak (tools/soak), lets it settle, injects its fault, asserts the outcome the fault
// must have, and ends with the soak's accounting (every frame fired ran or was
// reported dropped, every control message that reached the socket ran, a clean stop).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/framesharing/frame_sharing.h"
#include "tools/publisher/publisher.h"
#include "tools/soak/soak.h"

namespace kesu::soak {
namespace {

using harness::eventually;
using harness::monotonicNs;

// How long the program may take at most to take a new server, or to come back, in any
// build on a loaded machine; the cases that bound a delay say so themselves.
constexpr auto kRecovery = 20s;
// The bound on what a hostile frame-sharing peer may add to listing or to the stop,
// and what a loaded machine or a sanitizer build may add to one timing of it. (A silent
// server costs listing the frame-sharing handshake time-out, which is the bound
// itself, so a timing without slack would fail by the scheduler's noise.)
constexpr int64_t kPeerDelayNs = 100'000'000;
constexpr int64_t kTimingSlackNs = 150'000'000;

size_t countOf(const std::string &text, const std::string &what, size_t from = 0) {
  size_t n = 0;
  for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Whether a line of `text` past `from` is a rate limit's count of lines that begin
// with `what`: "what... [N more like this in the last T s]", or the same count written
// before the text when the limit is flushed. Other limits use the same words.
bool countLineOf(const std::string &text, const std::string &what, size_t from = 0) {
  for (size_t at = text.find("more like this", from); at != std::string::npos;
       at = text.find("more like this", at + 1)) {
    const size_t begin = text.rfind('\n', at), end = text.find('\n', at);
    const std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                         end == std::string::npos ? std::string::npos : end - begin - 1);
    if (line.find(what) != std::string::npos) return true;
  }
  return false;
}

ProgramCounts counts(Soak &soak) {
  std::optional<ProgramCounts> c = askCounts(soak.program());
  EXPECT_TRUE(c) << "the program gave no counts:\n" << soak.log();
  return c.value_or(ProgramCounts{});
}

// Whether the program fires `more` frames beyond those fired so far within `limit`.
bool framesGoOn(Soak &soak, uint64_t more, harness::Millis limit = kRecovery) {
  const uint64_t from = counts(soak).framesFired;
  return eventually([&] { return counts(soak).framesFired >= from + more; }, limit, 100ms);
}

bool bundlesGoOn(Soak &soak, size_t more, harness::Millis limit = kRecovery) {
  const size_t from = soak.bundles()->count();
  return eventually([&] { return soak.bundles()->count() >= from + more; }, limit, 20ms);
}

// Samples the program's memory and events in flight every 100 ms while `during` runs.
struct Watch {
  uint64_t peakResident = 0, peakInFlight = 0;
  uint64_t peakFramesInFlight = 0;  // fired, and neither run nor dropped yet
  std::vector<uint64_t> resident;  // per sample
};
Watch watchWhile(Soak &soak, const std::function<void()> &during) {
  Watch w;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    during();
    done = true;
  });
  while (!done) {
    if (auto s = harness::readProcessStats(soak.program().pid())) {
      w.resident.push_back(s->residentBytes);
      w.peakResident = std::max(w.peakResident, s->residentBytes);
    }
    if (auto c = askCounts(soak.program(), 2s)) {
      w.peakInFlight = std::max(w.peakInFlight, c->inFlight);
      const uint64_t ended = c->framesRan + c->framesDropped;
      if (c->framesFired > ended)
        w.peakFramesInFlight = std::max(w.peakFramesInFlight, c->framesFired - ended);
    }
    std::this_thread::sleep_for(100ms);
  }
  worker.join();
  return w;
}

uint64_t residentNow(Soak &soak) {
  auto s = harness::readProcessStats(soak.program().pid());
  return s ? s->residentBytes : 0;
}

// A frame-sharing peer posing as a server in the directory: it accepts every
// connection and then says nothing, or floods it with garbage.
class FakeServer {
 public:
  FakeServer(const std::string &directory, bool flood) : flood_(flood) {
    path_ = directory + "/00000000-0000-0000-0000-00000000FA4E.sock";
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
          listen(fd_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int c : clients_) close(c);
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  void serve() {
    std::vector<uint8_t> garbage(61, 0xA5);
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) clients_.push_back(c);
      else if (!flood_) std::this_thread::sleep_for(1ms);
      if (!flood_) continue;
      for (int client : clients_)
        for (int i = 0; i < 64; ++i)
          if (send(client, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    }
  }
  bool flood_;
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;  // used by the thread until it is joined
  std::thread thread_;
};

// How long the program takes to fire a frame of the publisher that starts now. Frames
// come at the publisher's top speed meanwhile, so that their pace adds little.
int64_t takeNewPublisher(Soak &soak) {
  soak.killPublisher();
  const uint64_t fired = counts(soak).framesFired;
  soak.setFrameRate(0);
  const int64_t start = monotonicNs();
  soak.startPublisher();
  int64_t at = 0;
  eventually(
      [&] {
        if (counts(soak).framesFired <= fired) return false;
        at = monotonicNs();
        return true;
      },
      kRecovery, 1ms);
  soak.setFrameRate(30);
  return at ? at - start : INT64_MAX;
}

void hostilePeer(Soak &soak, bool flood) {
  const int64_t alone = takeNewPublisher(soak);
  ASSERT_NE(alone, INT64_MAX) << soak.log();
  FakeServer peer(soak.serverDirectory(), flood);
  ASSERT_TRUE(peer.ok());
  const int64_t beside = takeNewPublisher(soak);
  printf("taking a new server: %lld ms alone, %lld ms beside the peer\n",
         (long long)(alone / 1000000), (long long)(beside / 1000000));
  // The new server may appear while the receiver is in a listing that the peer holds
  // up, so that the next listing, which the peer holds up again, is the one that finds
  // it: twice the peer's delay.
  EXPECT_LT(beside - alone, 2 * kPeerDelayNs + kTimingSlackNs)
      << "taking a server: " << alone / 1000000 << " ms alone, " << beside / 1000000
      << " ms beside the peer";
  ASSERT_TRUE(framesGoOn(soak, 10));
  // finish() stops the program with the peer still there and the publisher gone, so
  // that the receiver is back at listing beside it; a stop without a peer takes well
  // under 400 ms in every build.
  soak.setStopBound(harness::Millis((kPeerDelayNs + 400'000'000) / 1000000));
}

// Datagrams that are not OSC, in turn: a float cut short, a type tag string that does
// not end, bytes that are no packet, a bundle whose element runs past its end.
std::vector<uint8_t> malformed(uint64_t n) {
  static const std::vector<std::vector<uint8_t>> kinds = {
      {'/', 'k', 'e', 's', 'u', '/', 'a', 'm', 'p', 0, 0, 0, ',', 'f', 0, 0, 0x3f},
      {'/', 'k', 'e', 's', 'u', '/', 'a', 'm', 'p', 0, 0, 0, ',', 'f', 'f', 'f'},
      {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03},
      {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, '/', 'x', 0, 0},
  };
  return kinds[n % kinds.size()];
}

struct Case {
  const char *name;
  std::function<void(Options &)> configure;
  std::function<void(Soak &)> inject;
};

const Case kCases[] = {
    {"PublisherKilledAndStartedAgain", nullptr,
     [](Soak &soak) {
       const pid_t pid = soak.program().pid();
       size_t from = soak.log().size();
       soak.killPublisher();
       // Back to waiting for a server before the next one comes.
       EXPECT_TRUE(soak.program().waitForError("waiting for a frame server", kRecovery, from))
           << soak.log();
       soak.startPublisher();
       EXPECT_TRUE(soak.program().waitForError("receiving frames from", kRecovery, from))
           << soak.log();
       EXPECT_TRUE(framesGoOn(soak, 30));
       EXPECT_TRUE(bundlesGoOn(soak, 30));
       EXPECT_TRUE(soak.program().running());
       EXPECT_EQ(soak.program().pid(), pid) << "the same process took the new server";
     }},

    {"FrameSizeChangesMidStream", nullptr,
     [](Soak &soak) {
       soak.killPublisher();
       framesharing::Server server("kesu-send", "faults", soak.serverDirectory());
       ASSERT_TRUE(server.ok());
       uint64_t step = 0;
       const std::pair<uint32_t, uint32_t> sizes[] = {
           {1280, 720}, {1920, 1080}, {3840, 2160}, {1280, 720}};
       for (auto [width, height] : sizes) {
         const uint64_t fired = counts(soak).framesFired;
         const size_t bundles = soak.bundles()->count();
         bool going = false;
         for (int i = 0; i < 300 && !going; ++i) {
           framesharing::Server::Slot slot = server.beginFrame(width, height);
           ASSERT_TRUE(slot.pixels);
           publisher::drawPattern(slot.pixels, slot.stride, width, height, step++);
           server.commitFrame();
           soak.addPublished(1);
           std::this_thread::sleep_for(33ms);
           if (i % 10 == 9)
             going = counts(soak).framesFired >= fired + 10 && soak.bundles()->count() > bundles;
         }
         EXPECT_TRUE(going) << "frames of " << width << "x" << height << " did not run";
         auto last = soak.bundles()->waitForBundle(soak.bundles()->count() - 1, 1s);
         ASSERT_TRUE(last);
         EXPECT_EQ(harness::layoutError(*last), "");
       }
     }},

    {"ServerDirectoryRemovedAndMadeAgain", nullptr,
     [](Soak &soak) {
       const std::string dir = soak.serverDirectory();
       std::error_code ignored;
       std::filesystem::remove_all(dir, ignored);
       ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
       size_t from = soak.log().size();
       soak.killPublisher();
       soak.startPublisher();
       EXPECT_TRUE(soak.program().waitForError("receiving frames from", kRecovery, from))
           << soak.log();
       EXPECT_TRUE(framesGoOn(soak, 30));
     }},

    {"BundlePortUnreachable", nullptr,
     [](Soak &soak) {
       size_t from = soak.log().size();
       soak.closeBundlePort();
       // Nothing listens on 1234: loopback answers each bundle with an ICMP error.
       EXPECT_TRUE(framesGoOn(soak, 60));
       soak.openBundlePort();
       EXPECT_TRUE(bundlesGoOn(soak, 30)) << "sending did not go on";
       EXPECT_LE(countOf(soak.log(), ":1234:", from), 1u) << soak.log().substr(from);
     }},

    {"MdnsDaemonStoppedAndStartedAgain", [](Options &o) { o.systemBus = true; },
     [](Soak &soak) {
       auto advertised = [] {
         // The program's own receiver, advertised on port 5000.
         FILE *p = popen("avahi-browse -rtp _osc._udp 2>/dev/null", "r");
         if (!p) return false;
         std::string out;
         char buffer[512];
         while (fgets(buffer, sizeof buffer, p)) out += buffer;
         pclose(p);
         return out.find(";5000;") != std::string::npos;
       };
       ASSERT_TRUE(eventually(advertised, kRecovery, 200ms)) << soak.log();
       size_t from = soak.log().size();
       ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
       EXPECT_TRUE(soak.program().waitForError("lost the mDNS daemon", kRecovery, from));
       ASSERT_EQ(std::system(std::getenv("KESU_AVAHI_START")), 0);
       EXPECT_TRUE(soak.program().waitForError("found the mDNS daemon again", kRecovery, from))
           << soak.log().substr(from);
       EXPECT_TRUE(eventually(advertised, kRecovery, 200ms)) << "the advertisement came back";
       EXPECT_TRUE(framesGoOn(soak, 10));
     }},

    {"SilentFrameSharingPeer", nullptr, [](Soak &soak) { hostilePeer(soak, false); }},

    {"FloodingFrameSharingPeer", nullptr, [](Soak &soak) { hostilePeer(soak, true); }},

    {"ControlFloodWaitsInTheSocketBuffer", nullptr,
     [](Soak &soak) {
       soak.pauseControl(true);
       const uint64_t before = residentNow(soak);
       size_t from = soak.log().size();
       uint64_t sent = 0;
       Watch w = watchWhile(soak, [&] {
         harness::ControlSender flood;
         const int64_t end = monotonicNs() + 3'000'000'000;
         for (uint64_t n = 0; monotonicNs() < end; ++n)
           if (flood.sendFloat("/kesu/amp", 0.5f + float(n % 100) / 100.0f)) ++sent;
       });
       soak.addControlSent(sent);
       soak.pauseControl(false);
       // The program's own bound (32) with room for the frames and one datagram.
       EXPECT_LE(w.peakInFlight, 48u) << "events in flight grew with the flood";
       EXPECT_LT(w.peakResident, before + (64u << 20))
           << "memory grew from " << before << " to " << w.peakResident << " bytes";
       const std::string log = soak.log().substr(from);
       const size_t waits = countOf(log, "is waiting for the graph");
       EXPECT_GE(waits, 1u) << "the flood was not logged";
       EXPECT_LE(waits, 6u) << "one line per burst, then a count about once a second:\n" << log;
       printf("control flood: %llu sent, %llu dropped at the socket, peak %llu in flight\n",
              (unsigned long long)sent,
              (unsigned long long)udpDrops(harness::kControlPort).value_or(0),
              (unsigned long long)w.peakInFlight);
     }},

    {"MalformedDatagramsMixedWithGoodOnes", nullptr,
     [](Soak &soak) {
       soak.pauseControl(true);
       size_t from = soak.log().size();
       harness::ControlSender sender;
       uint64_t good = 0, bad = 0;
       // For 3 s at least, and on until a line has counted the parse errors held back:
       // while the graph is busy the program leaves the datagrams to the kernel, which
       // drops them once the socket is full, so that on a loaded machine 3 s may bring
       // too few to the program. (The busy graph has a count line of its own.)
       const int64_t start = monotonicNs(), least = start + 3'000'000'000;
       const int64_t most = start + std::chrono::nanoseconds(kRecovery).count();
       for (uint64_t n = 0; monotonicNs() < most; ++n) {
         ASSERT_TRUE(sender.sendRaw(malformed(n)));
         ++bad;
         if (sender.sendFloat("/kesu/amp", 1.0f)) ++good;
         std::this_thread::sleep_for(5ms);
         if (n % 20 == 19 && monotonicNs() >= least &&
             countLineOf(soak.log(), "Error parsing packet", from))
           break;
       }
       soak.addControlSent(good);
       soak.addOtherDatagramsSent(bad);
       soak.pauseControl(false);
       // The accounting at the end holds every good one that the kernel kept to have run.
       const std::string log = soak.log().substr(from);
       const int64_t seconds = (monotonicNs() - start) / 1'000'000'000;
       const size_t lines = countOf(log, "Error parsing packet");
       EXPECT_GE(lines, 1u);
       EXPECT_LE(lines, size_t(1 + seconds))
           << "one line, then a count at most once a second, in " << seconds << " s:\n" << log;
       EXPECT_TRUE(countLineOf(log, "Error parsing packet")) << "no count of the parse errors:\n" << log;
     }},

    {"FramesAtTopSpeedIn4k", nullptr,
     [](Soak &soak) {
       soak.killPublisher();
       soak.setFrameRate(0);
       soak.startPublisher("3840x2160");
       ASSERT_TRUE(framesGoOn(soak, 5));
       Watch w = watchWhile(soak, [] { std::this_thread::sleep_for(6s); });
       // Frames beyond the graph's pace are dropped at the trigger, not queued: one
       // running, one waiting, one being counted. (Control messages may wait meanwhile,
       // up to the program's own bound.)
       EXPECT_LE(w.peakFramesInFlight, 3u);
       EXPECT_LE(w.peakInFlight, 48u);
       ASSERT_GE(w.resident.size(), 10u);
       const size_t half = w.resident.size() / 2;
       const uint64_t firstHalf = *std::max_element(w.resident.begin(), w.resident.begin() + long(half));
       const uint64_t secondHalf = *std::max_element(w.resident.begin() + long(half), w.resident.end());
       EXPECT_LT(secondHalf, firstHalf + (128u << 20)) << "memory grew while frames came";
       ProgramCounts c = counts(soak);
       printf("4K at top speed: %llu fired, %llu ran, %llu dropped, peak %llu frames and %llu "
              "events in flight, peak %llu MiB resident\n",
              (unsigned long long)c.framesFired, (unsigned long long)c.framesRan,
              (unsigned long long)c.framesDropped, (unsigned long long)w.peakFramesInFlight,
              (unsigned long long)w.peakInFlight,
              (unsigned long long)(w.peakResident >> 20));
       soak.killPublisher();
       soak.setFrameRate(30);
       soak.startPublisher();
     }},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<Case> {};

TEST_P(Faults, TheProgramKeepsItsAccounts) {
  const Case &c = GetParam();
  if (std::string(c.name).rfind("Mdns", 0) == 0) {
    if (const char *why = std::getenv("KESU_AVAHI_SKIP")) GTEST_SKIP() << "no Avahi sandbox: " << why;
    if (!std::getenv("KESU_AVAHI_SANDBOX"))
      GTEST_SKIP() << "needs a daemon of its own: run by the soak_faults_mdns test "
                      "(tests/osc_avahi/avahi-sandbox)";
  }
  Options options;
  if (c.configure) c.configure(options);
  Soak soak(options);
  ASSERT_EQ(soak.start(), "");
  ASSERT_TRUE(framesGoOn(soak, 30)) << soak.log();
  c.inject(soak);
  ASSERT_TRUE(soak.program().running()) << soak.log();
  // A little steady load after the fault, so that the accounting covers its aftermath.
  std::this_thread::sleep_for(1s);
  Sample final;
  std::vector<std::string> failures = soak.finish(&final);
  for (const std::string &f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(soak.log().find("Sanitizer"), std::string::npos) << soak.log();
  // However long a case floods, the log stays short: its lines are rate-limited. (The
  // status lines are the soak's own asking.)
  const std::string log = soak.log();
  EXPECT_LT(countOf(log, "\n") - countOf(log, "kesu: status: "), 100u) << log;
  printf("%s: %s; stop %lld ms\n", c.name, csvRow(final).c_str(),
         (long long)(soak.stopDurationNs() / 1000000));
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kesu::soak
