// A scripted server feeds a receiver bad input: each message is logged and skipped,
// nothing crashes, no descriptor or mapping is left behind, and the next good frame
// still arrives.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/framesharing/client.h"
#include "tests/framesharing/helpers.h"

namespace fs = kesu::framesharing;
namespace wire = kesu::framesharing::wire;
using namespace kesu::test;

namespace {

// A tightly packed frame of this size is 8 * 4 * 4 = 128 bytes, with 32 bytes to a row.
constexpr uint32_t kW = 8, kH = 4;
// Two fill values, so that a delivered frame shows by its pixels which kind of slot it was copied
// from.
constexpr uint8_t kGood = 0x5A, kBad = 0x66;

// A ring made by hand: `seal` off, or a memfd smaller than the layout, on request.
struct TestRing {
  // What the server will announce. It may disagree with the memory behind `fd`, which is the point
  // of the bad cases.
  wire::Ring layout;
  fs::UniqueFd fd;
  fs::Mapping map;

  // The memory is sized from the good 8x4 layout and not from `l`, so a case with a bad layout has
  // otherwise proper memory behind it. A `sizeChange` of -4096 wraps as uint64_t, and the addition
  // wraps back, leaving the memfd one 4 KiB page short.
  explicit TestRing(wire::Ring l, bool seal = true, int64_t sizeChange = 0) : layout(l) {
    uint64_t size = wire::makeRing(kW, kH, 3).mappingSize + uint64_t(sizeChange);
    fd.reset(memfd_create("kesu-test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(0, ftruncate(fd.get(), off_t(size)));
    if (seal) fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    // MAP_SHARED makes what write() stores here visible through other mappings of the same memfd,
    // the receiver's included.
    map = fs::Mapping(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), size);
  }
  TestRing() : TestRing(wire::makeRing(kW, kH, 3)) {}
  // Fills `slot` with `value` and marks it as frame `sequence` (0: still being written).
  void write(uint32_t slot, uint64_t sequence, uint8_t value) {
    // Taken from the good layout, so the fill lands in the right place even when the announced
    // `layout` has a bad offset or stride.
    uint64_t offset = wire::makeRing(kW, kH, 3).slotOffset[slot];
    memset(map.data() + offset, value, size_t(kW) * kH * 4);
    // The sequence goes in last: the store is sequentially consistent, so a reader that loads this
    // number also sees the pixels filled above. Storing it first would mark a half-filled slot as
    // complete.
    reinterpret_cast<wire::RingHeader *>(map.data())->sequence[slot].store(sequence);
  }
};

// Speaks the server side of the handshake and then whatever the test sends.
struct FakeServer {
  std::string path;
  // `receiver` is empty until acceptReceiver() succeeds; sendWith(), ring() and frame() all write
  // to it, so they must come after.
  fs::UniqueFd listener, receiver;

  // Binding creates the socket file that a receiver finds in `dir`. SOCK_SEQPACKET keeps message
  // boundaries, so one send here is one message there, however malformed its content.
  FakeServer(const std::string &dir, const char *uuid) : path(dir + "/" + uuid + ".sock") {
    listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(0, listen(listener.get(), 4));
  }
  // Closing a bound Unix socket leaves its file in the directory, so the file is removed by hand.
  ~FakeServer() { unlink(path.c_str()); }

  // Answers probes until a receiver connects; false after a few seconds without one.
  bool acceptReceiver() {
    // Takes up to 20 connections in turn. One that asked for another mode than Receive gets its
    // hello and is closed as `c` leaves scope; the first that asked to receive is kept.
    for (int i = 0; i < 20; ++i) {
      if (!fs::waitReadable(listener.get(), 5000)) return false;
      fs::UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      uint8_t buffer[64];
      ssize_t n = recv(c.get(), buffer, sizeof buffer, 0);
      wire::Message m;
      const char *error;
      // A peer that hung up or sent something undecodable is dropped and uses up one of the 20
      // turns.
      if (n <= 0 || !wire::decode({buffer, size_t(n)}, m, error)) continue;
      send(c.get(), wire::encode(wire::Hello{1, "FAKE", "kesu-send", "fake"}));
      // std::get throws if the first message is something other than a request, so this server
      // expects the peer to speak the handshake properly.
      if (std::get<wire::Request>(m).mode == wire::Mode::Receive) {
        receiver = std::move(c);
        return true;
      }
    }
    return false;
  }
  // Static and given a socket, because the handshake sends on a connection that is not yet
  // `receiver`. A failed ASSERT leaves this helper alone: the failure is recorded and the caller
  // carries on.
  template <size_t N>
  static void send(int socket, const std::array<uint8_t, N> &bytes) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would end the whole
    // test process.
    ASSERT_EQ(ssize_t(N), ::send(socket, bytes.data(), N, MSG_NOSIGNAL));
  }
  // One message with any number of descriptors attached.
  void sendWith(std::span<const uint8_t> bytes, std::vector<int> fds) {
    // iovec has no const form; sendmsg only reads through the pointer.
    iovec iov{const_cast<uint8_t *>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // CMSG_SPACE includes the trailing padding and sizes the buffer, while cmsg_len below takes
    // CMSG_LEN, which leaves it out. For one descriptor on 64-bit Linux that is 24 bytes against
    // 20.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    // With no descriptors msg_control stays null and the message goes out without control data,
    // which is how a ring is sent without its memory.
    if (!fds.empty()) {
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    // The kernel gives the receiving side its own duplicates, so the caller still owns, and must
    // close, the descriptors in `fds`.
    ASSERT_EQ(ssize_t(bytes.size()), sendmsg(receiver.get(), &msg, MSG_NOSIGNAL));
  }
  void ring(const TestRing &r) {
    auto b = wire::encode(r.layout);
    sendWith(b, {r.fd.get()});
  }
  void frame(uint32_t slot, uint64_t sequence) { send(receiver.get(), wire::encode(wire::Frame{slot, sequence, 0})); }
};

// A memfd's name appears in the maps file of the process that maps it. Server and receiver share
// this process, so both a TestRing's own mapping and the receiver's copy are counted; zero is
// expected only once both are gone.
size_t testRingMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find("kesu-test-ring") != std::string::npos;
  return n;
}

// Starts from a good layout and applies one edit, so a refusal can be put down to that edit.
wire::Ring changed(const std::function<void(wire::Ring &)> &change) {
  wire::Ring r = wire::makeRing(kW, kH, 3);
  change(r);
  return r;
}

struct Case {
  const char *name;
  // Sends the bad input; rings it makes go into `keep` so they outlive the sending.
  std::function<void(FakeServer &, std::vector<std::unique_ptr<TestRing>> &keep)> send;
};

// A ring that is bad in some way, then a notice for it that must not be delivered.
Case badRing(const char *name, wire::Ring layout, bool seal = true, int64_t sizeChange = 0) {
  // Captures by value, since the case runs long after badRing() has returned. Slot 0 really holds
  // sequence 5 and the notice matches it, so the notice has no fault of its own: if the ring were
  // accepted, a kBad frame could be delivered and the pixel check would catch it.
  return {name, [=](FakeServer &s, auto &keep) {
            keep.push_back(std::make_unique<TestRing>(layout, seal, sizeChange));
            keep.back()->write(0, 5, kBad);
            s.ring(*keep.back());
            s.frame(0, 5);
          }};
}

// The layouts are computed during static initialisation, but no memory or socket is made until the
// test calls `send`. Each bad ring departs from the good one in one respect: the first, for
// example, announces a stride of 28 bytes where a row of 8 pixels needs 32.
const Case kCases[] = {
    badRing("stride below width * 4", changed([](wire::Ring &r) { r.stride = kW * 4 - 4; })),
    badRing("slot past the mapping", changed([](wire::Ring &r) { r.slotOffset[2] += 8192; })),
    badRing("width 0", changed([](wire::Ring &r) { r.width = 0; })),
    badRing("side past the limit", changed([](wire::Ring &r) { r.height = fs::kMaxSide + 1; })),
    badRing("format change", changed([](wire::Ring &r) { r.format = 2; })),
    badRing("memory smaller than announced", wire::makeRing(kW, kH, 3), true, -4096),
    badRing("memory not sealed", wire::makeRing(kW, kH, 3), false),
    {"ring without its descriptor",
     [](FakeServer &s, auto &) {
       // The layout itself is good; what is wrong is that no memory comes with it, so the notice
       // that follows has no ring to refer to.
       s.sendWith(wire::encode(wire::makeRing(kW, kH, 3)), {});
       s.frame(0, 5);
     }},
    {"descriptors dropped (control data truncated)",
     [](FakeServer &s, auto &keep) {
       keep.push_back(std::make_unique<TestRing>());
       keep.back()->write(0, 5, kBad);
       int fd = keep.back()->fd.get();
       // Eight copies of one descriptor go with a single ring message. When a reader's control
       // buffer is too small for them, the kernel closes those that do not fit and sets
       // MSG_CTRUNC; those that did fit still have to be closed by the reader, which the
       // descriptor count at the end checks.
       s.sendWith(wire::encode(keep.back()->layout), {fd, fd, fd, fd, fd, fd, fd, fd});
       s.frame(0, 5);
     }},
    {"garbage",
     [](FakeServer &s, auto &) {
       // Two lengths of garbage: 13 bytes, and a message too long for the receiver's buffer, which
       // a SEQPACKET socket cuts short instead of delivering the rest with the next read.
       const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
       s.sendWith(junk, {});
       std::vector<uint8_t> huge(5000, 0xAB);  // longer than any message
       s.sendWith(huge, {});
     }},
    {"a hello in the middle of the stream",
     [](FakeServer &s, auto &) { s.sendWith(wire::encode(wire::Hello{}), {}); }},
    {"frame notices that do not fit the ring",
     [](FakeServer &s, auto &keep) {
       // This ring is good and should be accepted, so the refusals here are about the notices.
       keep.push_back(std::make_unique<TestRing>());
       keep.back()->write(1, 0, kBad);  // slot 1 is still being written
       s.ring(*keep.back());
       s.frame(7, 5);  // a slot past the ring
       s.frame(1, 6);  // a sequence the slot does not hold
       auto notice = wire::encode(wire::Frame{0, 5, 0});
       // The duplicate descriptor that arrives with this notice belongs to the receiver, which has
       // to close it even though it refuses the message.
       s.sendWith(notice, {keep.back()->fd.get()});  // a notice carrying a descriptor
     }},
};

// Gives each bad case a fresh directory, server and receiver, then sends a good ring and frame
// 1000 on the same connection. The socket keeps messages in order, so once frame 1000 arrives the
// bad input before it has already been dealt with, and the frames collected so far can be checked
// for anything that slipped through.
TEST(BadInput, EachIsSkippedAndTheNextGoodFrameArrives) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Counted outside the block below, whose end destroys the server, receiver, collector and
    // rings; the second count is taken after that, with `dir` alive both times.
    size_t fdsBefore = openFdCount();
    {
      FakeServer server(dir.path, "FAKE");
      Collector got;
      fs::Receiver receiver({}, got.handler(), dir.path);
      ASSERT_TRUE(server.acceptReceiver());
      // Holds the rings of the case until the block ends, so their memory still exists while the
      // receiver handles the notices.
      std::vector<std::unique_ptr<TestRing>> keep;
      c.send(server, keep);
      TestRing good;
      good.write(2, 1000, kGood);
      // A second ring on the same connection replaces whatever the bad case announced, so this
      // also shows that a refused ring does not stop a later one from being taken.
      server.ring(good);
      server.frame(2, 1000);
      ASSERT_TRUE(got.waitFor([](const Copied &f) { return f.sequence == 1000; }));
      for (const Copied &f : got.frames) {
        EXPECT_EQ(1000u, f.sequence);
        EXPECT_EQ(std::vector<uint8_t>(kW * kH * 4, kGood), f.pixels);
      }
      // Shows that the bad input was read and refused; without this a case whose message got lost
      // would pass unnoticed.
      EXPECT_GE(receiver.stats().rejected, 1u);
      receiver.stop();
    }
    EXPECT_EQ(fdsBefore, openFdCount()) << "a descriptor was left open";
    EXPECT_EQ(0u, testRingMappings()) << "a mapping was left behind";
  }
}

TEST(BadInput, AServerThatDiesMidFrameIsLeftForTheNextMatch) {
  TempDir dir;
  Collector got;
  auto fake = std::make_unique<FakeServer>(dir.path, "FAKE");
  // Matches by server name. Both the fake's hello and the real server below say "kesu-send", so
  // either satisfies it.
  fs::Receiver receiver({std::nullopt, "kesu-send", std::nullopt, false}, got.handler(), dir.path);
  ASSERT_TRUE(fake->acceptReceiver());
  TestRing ring;
  ring.write(0, 0, kBad);  // died while writing slot 0
  fake->ring(ring);
  // The notice says sequence 1 while the slot still holds 0, so there is no finished frame to
  // copy.
  fake->frame(0, 1);
  // Started before the fake goes away, so a matching server is already there when the receiver
  // loses its connection.
  fs::Server next("kesu-send", "real", dir.path);
  fake.reset();  // gone, its socket with it
  // 2 * 2 pixels of 4 bytes is 16 bytes, published with a stride of 8.
  std::vector<uint8_t> pixels(16, kGood);
  // Publishes again on each try, 20 ms apart, because the moment at which the receiver has moved
  // over is not known and a frame published earlier may not reach it.
  ASSERT_TRUE(eventually([&] {
    next.publish({pixels.data(), 2, 2, 8});
    return got.waitFor([](const Copied &) { return true; }, 20ms);
  }));
  // The kBad slot of the dead server would differ from these pixels in both value and size.
  EXPECT_EQ(pixels, got.last().pixels);
  EXPECT_EQ(next.info().uuid, receiver.currentServer()->uuid);
}

// Hostile peers: fake servers and fake receivers that flood, stall, hold resources or
// pull the directory away. Each case runs in a scene with an honest server in the same
// directory; whatever the peer does, the receivers stop promptly, the honest server's
// frames still arrive, and no descriptor or mapping outlives the scene.

constexpr auto kStopBound = 100ms;
// Differs from kGood and kBad, so a frame from the honest server can be told from one of a fake's.
constexpr uint8_t kHonest = 0x77;

using Clock = std::chrono::steady_clock;
std::chrono::microseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t);
}

size_t mappingsNamed(const char *name) {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find(name) != std::string::npos;
  return n;
}
// Mappings of any ring, the honest server's and its receivers' included.
size_t ringMappings() {
  return mappingsNamed("kesu-hostile") + mappingsNamed("kesu-test-ring") + mappingsNamed("kesu-frame-ring");
}

// CPU time (user and system) that process `pid` has used.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces or a ')'.
  // Parsing therefore starts after the last ')' and the space behind it, at field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Skips fields 3 to 13, eleven in all, so that the next two read are 14 and 15: user and system
  // time in clock ticks.
  for (int i = 3; i < 14; ++i) fields >> skip;
  long long user = 0, system = 0;
  fields >> user >> system;
  // At 100 ticks a second, 7 ticks become 7 * 1000 / 100 = 70 ms.
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// The result reads as a share of one core: 300 ms is 30 percent. It is no finer than the clock
// tick in which the kernel reports the times.
std::chrono::milliseconds cpuInOneSecond(pid_t pid) {
  auto before = cpuTime(pid);
  std::this_thread::sleep_for(1s);
  return cpuTime(pid) - before;
}

// The socket of the server named `name` in `dir`, once it is listed.
std::string socketOf(const std::string &dir, const std::string &name) {
  // Stays empty if the server is never listed within the time eventually() allows, so callers
  // check for that before they connect.
  std::string path;
  eventually([&] {
    for (auto &info : fs::listServers(dir))
      if (info.serverName == name) path = info.socketPath;
    return !path.empty();
  });
  return path;
}

// Whether process `pid` has a descriptor open on something whose name holds `what`.
bool descriptorTo(pid_t pid, const std::string &what) {
  std::error_code ignored;
  for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
    if (std::filesystem::read_symlink(e.path(), ignored).string().find(what) != std::string::npos)
      return true;
  return false;
}

// The directory handle used for the listing is opened in this process, so it does not add to the
// count when `pid` is another one.
size_t fdsOf(pid_t pid) {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) n += !e.path().empty();
  return n;
}

// A plain client of a server socket: connected, and (unless told otherwise) past its
// receive request, then silent.
fs::UniqueFd rawClient(const std::string &path, bool request = true) {
  // Non-blocking, so a full connection queue shows up at once as EAGAIN in the loop below and does
  // not hang the test.
  fs::UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, path.c_str());
  // The server's queue of new connections is short: wait while it is full.
  for (int i = 0; connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0; ++i) {
    // Gives up on another error, or after about a second of a full queue, and returns an empty
    // descriptor.
    if (errno != EAGAIN || i == 1000) return {};
    std::this_thread::sleep_for(1ms);
  }
  if (request) fs::sendMessage(s.get(), wire::encode(wire::Request{wire::Mode::Receive}));
  return s;
}

// What a log says of refused directory entries: the entries named, one line each, and
// the lines that count the rest.
struct RefusalLines {
  std::set<std::string> named;
  size_t namedLines = 0, countLines = 0, counted = 0, otherLines = 0;
  RefusalLines() = default;
  explicit RefusalLines(const std::string &log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      size_t at = line.find("skipping ");
      size_t n = 0;
      if (at != std::string::npos) {
        ++namedLines;
        named.insert(line.substr(at + 9, line.find(": ", at) - at - 9));
      } else if ((at = line.find(" more entries in ")) != std::string::npos &&
                 sscanf(line.c_str() + line.rfind(' ', at - 1) + 1, "%zu", &n) == 1) {
        ++countLines;
        counted += n;
      } else {
        ++otherLines;
      }
    }
  }
};

// An honest server publishing 8x4 frames of kHonest (8x5 ones too while `alternate`)
// every 5 ms, and a log of everything said meanwhile.
struct Scene {
  // Declared first and so destroyed last: the directory is still there while the honest server
  // shuts down.
  TempDir dir;
  StderrCapture log;
  std::mutex honestMutex;
  std::unique_ptr<fs::Server> honest;  // guarded by honestMutex
  std::atomic<bool> alternate{false}, ending{false};
  std::atomic<uint64_t> published{0};
  std::thread publisher;
  std::chrono::microseconds slowestStop{0};

  // The thread starts in the constructor body, when all the members it uses have been initialised,
  // those declared after `publisher` included.
  Scene() : honest(std::make_unique<fs::Server>("kesu-send honest", "test", dir.path)) {
    publisher = std::thread([this] {
      // Large enough for the taller frame: 8 * 5 * 4 = 160 bytes, of which an 8x4 frame uses the
      // first 128.
      std::vector<uint8_t> pixels(8 * 5 * 4, kHonest);
      for (uint64_t n = 0; !ending; ++n) {
        {
          // Held for the publish but not for the sleep, so a case can get the lock to replace the
          // server.
          std::lock_guard lock(honestMutex);
          // `honest` is null for a while when a case takes the server down. While alternating, odd
          // rounds are 5 rows high and even ones 4, so the frame size changes on each round.
          if (honest) honest->publish({pixels.data(), 8, alternate && n % 2 ? 5u : 4u, 32});
        }
        // Counts rounds, so it stands still if publish() blocks; a case uses that to see that a
        // peer has not held the publisher up.
        published++;
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~Scene() {
    // The thread uses the members, so it has to be joined before they are destroyed.
    ending = true;
    publisher.join();
  }
  std::string honestPath() {
    std::lock_guard lock(honestMutex);
    return honest->info().socketPath;
  }
  // Stops `r`, expecting it to take less than kStopBound however busy its peer is.
  void stopPromptly(fs::Receiver &r) {
    // Times the stop while the peer may still be sending. The slowest time is kept for the report,
    // and EXPECT lets the rest of the case run when the bound is missed.
    auto start = Clock::now();
    r.stop();
    auto took = since(start);
    slowestStop = std::max(slowestStop, took);
    EXPECT_LT(took, kStopBound) << "stop took " << took.count() << " us";
  }
};

// Callers pass part of a server's name, such as "honest" for "kesu-send honest".
fs::ServerMatch named(const char *name) { return {std::nullopt, name, std::nullopt, false}; }
// The honest server fills its whole buffer with one value, so the first byte is enough to tell.
bool honestFrame(const Copied &f) { return f.pixels[0] == kHonest; }

// Whatever a case leaves running while the scene checks that honest frames still arrive.
using Leftover = std::shared_ptr<void>;

// `run` may store something in the Leftover to keep it alive after it returns; shared_ptr<void>
// remembers how to destroy the real type.
struct HostileCase {
  const char *name;
  std::function<void(Scene &, Leftover &)> run;
};

// A fake server that a receiver connects to, a script played against it, and then one
// good frame from the fake, which must arrive.
HostileCase scriptedServer(
    const char *name, std::function<void(Scene &, FakeServer &, fs::Receiver &, Collector &)> script) {
  // The empty match fits the honest server in the same directory too, so acceptReceiver() must
  // confirm that the receiver chose the fake. An ASSERT that fails in the script ends the script
  // alone, and the good frame is still sent and checked.
  return {name, [=](Scene &s, Leftover &) {
            FakeServer fake(s.dir.path, "HOSTILE");
            Collector got;
            fs::Receiver r({}, got.handler(), s.dir.path);
            ASSERT_TRUE(fake.acceptReceiver());
            script(s, fake, r, got);
            TestRing good;
            // 1000 is above the sequences the scripts use, so it counts as a newer frame even
            // after a script had one delivered.
            good.write(2, 1000, kGood);
            fake.ring(good);
            fake.frame(2, 1000);
            ASSERT_TRUE(got.waitFor([](const Copied &f) { return f.sequence == 1000; }));
            EXPECT_EQ(std::vector<uint8_t>(kW * kH * 4, kGood), got.last().pixels);
            s.stopPromptly(r);
          }};
}

// A ring whose memory is `fd` and whose layout is `layout`, then a notice for it.
void hostileRing(FakeServer &fake, const wire::Ring &layout, const fs::UniqueFd &fd) {
  // Two messages, and both should be refused: the ring, and then the notice that has no ring. That
  // is why the scripts wait for `rejected` to reach 2 before they check that nothing arrived.
  fake.sendWith(wire::encode(layout), {fd.get()});
  fake.frame(0, 5);
}

// Sends notices from four threads as fast as the socket takes them, `next` making each.
struct Flood {
  std::atomic<bool> ending{false};
  std::atomic<uint64_t> sent{0};
  std::vector<std::thread> threads;
  // `next` is called from four threads at once, so whatever it reads must allow that. The threads
  // also hold `this` and the bare socket number, so the Flood must stay in place and end before
  // the socket is closed.
  Flood(int socket, std::function<std::vector<uint8_t>()> next) {
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([this, socket, next] {
        while (!ending) {
          std::vector<uint8_t> m = next();
          // An empty message means there is nothing to send yet; ask again.
          if (m.empty()) continue;
          // MSG_DONTWAIT keeps a thread from blocking in a full queue, where it would not see
          // `ending` and the destructor would hang in join.
          if (::send(socket, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // An error other than a full queue, such as the receiver having closed its end, stops
            // this thread for good.
            if (errno != EAGAIN) return;
            std::this_thread::sleep_for(100us);  // the queue is full: let the receiver read
            continue;
          }
          sent++;
        }
      });
  }
  ~Flood() {
    ending = true;
    for (auto &t : threads) t.join();
  }
};

template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N> &a) { return {a.begin(), a.end()}; }

const HostileCase kHostilePeers[] = {
    scriptedServer("1. a ring in hugetlbfs memory",
                   [](Scene &s, FakeServer &fake, fs::Receiver &r, Collector &got) {
                     fs::UniqueFd huge(memfd_create("kesu-hostile-huge",
                                                    MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_HUGETLB));
                     // Where the kernel offers no such memory the script returns without failing,
                     // and the good frame is still expected.
                     if (!huge) {
                       printf("no hugetlbfs memfd here (%s); its refusal is not exercised\n",
                              strerror(errno));
                       return;
                     }
                     // A file in hugetlbfs can only be a multiple of the huge page size; 2 << 20
                     // is 2 MiB.
                     ASSERT_EQ(0, ftruncate(huge.get(), 2 << 20));
                     ASSERT_EQ(0, fcntl(huge.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW));
                     hostileRing(fake, wire::makeRing(kW, kH, 3), huge);
                     ASSERT_TRUE(eventually([&] { return r.stats().rejected >= 2; }));
                     EXPECT_EQ(0u, got.count());
                     // Refused for what it is, before any mapping (with free huge pages a
                     // mapping would succeed, and a punched-out page kill the copy).
                     EXPECT_EQ(1u, s.log.lines("hugetlbfs"));
                     EXPECT_EQ(0u, mappingsNamed("kesu-hostile"));
                   }),

    {"2a. a flood of frame notices from four threads",
     [](Scene &s, Leftover &) {
       FakeServer fake(s.dir.path, "FLOOD");
       Collector got;
       fs::Receiver r({}, got.handler(), s.dir.path);
       ASSERT_TRUE(fake.acceptReceiver());
       TestRing ring;
       fake.ring(ring);
       // A real frame every 2 ms; the four threads repeat the newest notice without end.
       std::atomic<uint64_t> newest{0};
       std::atomic<bool> ending{false};
       std::thread ticker([&] {
         for (uint64_t seq = 1; !ending; ++seq) {
           ring.write(uint32_t(seq % 3), seq, kGood);
           newest = seq;
           std::this_thread::sleep_for(2ms);
         }
       });
       {
         Flood flood(fake.receiver.get(), [&] {
           uint64_t seq = newest;
           return seq ? bytesOf(wire::encode(wire::Frame{uint32_t(seq % 3), seq, 0})) : std::vector<uint8_t>{};
         });
         EXPECT_TRUE(eventually([&] { return got.count() >= 20; }))
             << "frames delivered while flooded (" << flood.sent << " notices sent)";
         EXPECT_TRUE(eventually([&] { return r.stats().rejected >= 1000; })) << "the flood was read";
         s.stopPromptly(r);
       }
       ending = true;
       ticker.join();
       EXPECT_LE(s.log.lines("FLOOD.sock"), 2u) << "a rejected peer is logged once, then counted";
     }},

    {"2b. a flood of garbage from four threads",
     [](Scene &s, Leftover &) {
       FakeServer fake(s.dir.path, "GARBAGE");
       Collector got;
       fs::Receiver r({}, got.handler(), s.dir.path);
       ASSERT_TRUE(fake.acceptReceiver());
       {
         Flood flood(fake.receiver.get(), [] { return std::vector<uint8_t>(13, 0xAB); });
         EXPECT_TRUE(eventually([&] { return r.stats().rejected >= 1000; }));
         s.stopPromptly(r);
       }
       EXPECT_LE(s.log.lines("GARBAGE.sock"), 2u) << "a rejected peer is logged once, then counted";
     }},

    {"2c. an honest kesu-publish --size 1x1 --fps 0",
     [](Scene &s, Leftover &) {
       Publisher p(s.dir.path, {"--name", "kesu-send fast", "--size", "1x1", "--fps", "0"});
       // Ten receivers in turn, each stopped with frames still streaming in, so that the stop is
       // timed at ten different moments.
       for (int i = 0; i < 10; ++i) {
         Collector got;
         fs::Receiver r(named("fast"), got.handler(), s.dir.path);
         EXPECT_TRUE(eventually([&] { return got.count() >= 20; }));
         s.stopPromptly(r);
       }
     }},

    scriptedServer("3a. a ring announcing an 80 TiB mapping for a 1x8192 frame",
                   [](Scene &s, FakeServer &fake, fs::Receiver &r, Collector &got) {
                     fs::UniqueFd fd(memfd_create("kesu-hostile-vast", MFD_CLOEXEC | MFD_ALLOW_SEALING));
                     // The file really is as long as announced, so comparing the two sizes does
                     // not reveal the problem; the size has to be judged against the frame, which
                     // needs 1 * 8192 * 4 bytes, or 32 KiB a slot.
                     ASSERT_EQ(0, ftruncate(fd.get(), off_t(80) << 40));  // sparse
                     fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
                     wire::Ring vast = wire::makeRing(1, 8192, 3);
                     vast.mappingSize = uint64_t(80) << 40;
                     hostileRing(fake, vast, fd);
                     ASSERT_TRUE(eventually([&] { return r.stats().rejected >= 2; }));
                     EXPECT_EQ(0u, got.count());
                     EXPECT_EQ(0u, mappingsNamed("kesu-hostile")) << "nothing of it is mapped";
                   }),

    scriptedServer("3b. a ring with a stride of 0xFFFFFFFC",
                   [](Scene &s, FakeServer &fake, fs::Receiver &r, Collector &got) {
                     wire::Ring wide = wire::makeRing(kW, kH, 3);
                     wide.stride = 0xFFFFFFFCu;
                     // Computed in 64 bits, as the product does not fit in 32. 0xFFFFFFFC * 4 is
                     // 17179869168, rounded up to a page 17179869184, so a slot is exactly 16 GiB.
                     uint64_t slot = (uint64_t(wide.stride) * kH + 4095) & ~uint64_t(4095);
                     // Mapping size, slot offsets and file length all agree with the huge stride,
                     // so nothing but the stride itself is out of proportion to a row of 32 bytes.
                     wide.mappingSize = wire::kRingHeaderSize + 3 * slot;
                     for (uint32_t i = 0; i < 3; ++i) wide.slotOffset[i] = wire::kRingHeaderSize + i * slot;
                     fs::UniqueFd fd(memfd_create("kesu-hostile-wide", MFD_CLOEXEC | MFD_ALLOW_SEALING));
                     ASSERT_EQ(0, ftruncate(fd.get(), off_t(wide.mappingSize)));
                     fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
                     hostileRing(fake, wide, fd);
                     ASSERT_TRUE(eventually([&] { return r.stats().rejected >= 2; }));
                     EXPECT_EQ(0u, got.count());
                     EXPECT_EQ(0u, mappingsNamed("kesu-hostile")) << "nothing of it is mapped";
                   }),

    {"4. the server directory removed and made again",
     [](Scene &s, Leftover &) {
       Collector got;
       fs::Receiver r(named("honest"), got.handler(), s.dir.path);
       ASSERT_TRUE(got.waitFor(honestFrame));
       for (int round = 0; round < 2; ++round) {
         uint64_t connections = r.stats().connections;
         {
           std::lock_guard lock(s.honestMutex);
           s.honest.reset();
           std::filesystem::remove_all(s.dir.path);
           // The receiver finds the directory gone, and then back, before a server comes.
           const size_t times = size_t(round) + 1;
           ASSERT_TRUE(eventually([&] { return s.log.lines("looking for it again") == times; }))
               << s.log.text();
           ASSERT_EQ(0, mkdir(s.dir.path.c_str(), 0700));
           ASSERT_TRUE(eventually([&] { return s.log.lines("is back") == times; })) << s.log.text();
           s.honest = std::make_unique<fs::Server>("kesu-send honest", "test", s.dir.path);
         }
         size_t before = got.count();
         EXPECT_TRUE(eventually([&] { return r.stats().connections > connections && got.count() > before; }, 5s))
             << "round " << round;
       }
       s.stopPromptly(r);
     }},

    {"5. five silent servers",
     [](Scene &s, Leftover &keep) {
       // These listen but never accept, so a client that connects waits in their queue and gets no
       // hello.
       auto silent = std::make_shared<std::vector<std::unique_ptr<FakeServer>>>();
       for (int i = 0; i < 5; ++i)
         silent->push_back(std::make_unique<FakeServer>(s.dir.path, ("SILENT" + std::to_string(i)).c_str()));
       // Keeps the silent servers in place after this case returns, so the final check for honest
       // frames runs beside them too.
       keep = silent;
       auto start = Clock::now();
       auto list = fs::listServers(s.dir.path);
       auto took = since(start);
       printf("listing beside five silent servers: %lld ms\n", (long long)(took.count() / 1000));
       EXPECT_LT(took, 1s) << "each silent server is waited for at once, not in turn";
       ASSERT_EQ(1u, list.size());
       EXPECT_EQ("kesu-send honest", list[0].serverName);
       Collector got;
       fs::Receiver r({}, got.handler(), s.dir.path);
       EXPECT_TRUE(got.waitFor(honestFrame, 2s));
       s.stopPromptly(r);
       // Stopped in the middle of its first listing.
       fs::Receiver listing(named("nobody"), got.handler(), s.dir.path);
       std::this_thread::sleep_for(20ms);
       s.stopPromptly(listing);
     }},

    {"6. four thousand FIFOs named *.sock",
     [](Scene &s, Leftover &) {
       auto fifos = [&](int from, int to) {
         for (int i = from; i < to; ++i)
           ASSERT_EQ(0, mkfifo((s.dir.path + "/FIFO" + std::to_string(i) + ".sock").c_str(), 0600));
       };
       constexpr int kFifos = 4200;
       fifos(0, 4000);
       const size_t from = s.log.text().size();
       EXPECT_EQ(1u, fs::listServers(s.dir.path).size());
       EXPECT_EQ(1u, fs::listServers(s.dir.path).size());
       Collector got;
       const auto start = Clock::now();
       fs::Receiver waiting(named("nobody"), got.handler(), s.dir.path);
       // Past its first listing, the new entries come to it as directory events.
       ASSERT_TRUE(eventually([&] { return s.log.lines("\"nobody\"") == 1; }));
       fifos(4000, kFifos);
       RefusalLines said;
       EXPECT_TRUE(eventually([&] {
         said = RefusalLines(s.log.text().substr(from));
         return said.namedLines + said.counted >= size_t(kFifos);
       })) << "not every entry was refused";
       // The two listings above, the receiver's first, and one per relist interval since.
       const auto elapsed = since(start);
       const size_t listings = 3 + size_t(elapsed.count() * 1000 / fs::kRelistIntervalNs);
       printf("4200 FIFOs, two listings and a waiting receiver: %zu lines named an entry, %zu "
              "counted the rest, in %lld ms (at most %zu listings)\n",
              said.namedLines, said.countLines, (long long)(elapsed.count() / 1000), listings);
       EXPECT_EQ(size_t(kFifos), said.namedLines + said.counted) << "each refused entry is logged once";
       EXPECT_EQ(said.named.size(), said.namedLines) << "an entry was named twice";
       EXPECT_LE(said.namedLines, listings * fs::kRefusalLinesPerListing);
       EXPECT_LE(said.countLines, listings) << "one count line per listing at most";
       EXPECT_EQ(1u, said.otherLines) << "only that the receiver waits:\n" << s.log.text().substr(from);
       s.stopPromptly(waiting);
     }},

    scriptedServer("7. sequence 0, a repeated and a backward sequence",
                   [](Scene &s, FakeServer &fake, fs::Receiver &r, Collector &got) {
                     auto ring = std::make_shared<TestRing>();
                     ring->write(0, 0, kBad);  // being written
                     ring->write(1, 10, kGood);
                     // Slot 2 truly holds sequence 5, so the notice for it further down is wrong
                     // only in coming after 10.
                     ring->write(2, 5, kBad);
                     fake.ring(*ring);
                     fake.frame(0, 0);
                     fake.frame(1, 10);
                     ASSERT_TRUE(got.waitFor([](const Copied &f) { return f.sequence == 10; }));
                     fake.frame(1, 10);  // repeated
                     fake.frame(2, 5);   // backward
                     // Three refusals are expected: the notice for sequence 0, the repeat of 10
                     // and the step back to 5. Waiting for them first makes the count of one
                     // delivered frame meaningful.
                     ASSERT_TRUE(eventually([&] { return r.stats().rejected >= 3; }));
                     ASSERT_EQ(1u, got.count());
                     EXPECT_EQ(std::vector<uint8_t>(kW * kH * 4, kGood), got.last().pixels);
                   }),

    {"8. receivers that keep talking after their requests",
     [](Scene &s, Leftover &) {
       // A sound server drops a talker at once, so one talker's talk is short: talkers
       // keep coming for a whole window, each connecting, asking to receive and then
       // talking. What publishing and a receiver new to the window get in it is set
       // against a window of the same length without them, in the same run, so that a
       // server that stalls while a receiver talks fails however loaded the machine is.
       constexpr auto kWindow = 1s;
       struct Window {
         uint64_t published, delivered;
       };
       auto window = [&] {
         const uint64_t before = s.published;
         Collector got;
         fs::Receiver r(named("honest"), got.handler(), s.dir.path);
         std::this_thread::sleep_for(kWindow);
         const Window w{s.published - before, r.stats().framesDelivered};
         s.stopPromptly(r);
         return w;
       };
       const Window quiet = window();

       const std::string path = s.honestPath();
       std::atomic<bool> talking{true};
       std::atomic<uint64_t> talkers{0}, dropped{0};
       std::vector<std::thread> threads;
       for (int t = 0; t < 2; ++t)
         threads.emplace_back([&] {
           const uint8_t chatter[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
           while (talking) {
             fs::Connection chatty;
             if (fs::connectToServer(path, wire::Mode::Receive, chatty) != fs::ConnectResult::Ok) continue;
             ++talkers;
             // Talks until it is dropped; one still talking long after is not dropped.
             const auto end = Clock::now() + 5s;
             while (Clock::now() < end)
               if (::send(chatty.socket.get(), chatter, sizeof chatter, MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                 ++dropped;
                 break;
               }
           }
         });
       const Window talk = window();
       talking = false;
       for (auto &t : threads) t.join();
       printf("talking receivers: %llu talkers, %llu dropped; in %lld ms, %llu frames published "
              "and %llu delivered to a new receiver (without talkers: %llu and %llu)\n",
              (unsigned long long)talkers, (unsigned long long)dropped,
              (long long)std::chrono::milliseconds(kWindow).count(), (unsigned long long)talk.published,
              (unsigned long long)talk.delivered, (unsigned long long)quiet.published,
              (unsigned long long)quiet.delivered);
       EXPECT_GT(talkers, 0u) << "no receiver came to talk";
       EXPECT_EQ(talkers.load(), dropped.load()) << "a talking receiver was not dropped";
       EXPECT_GE(2 * talk.published, quiet.published) << "publishing stalled while receivers talked";
       EXPECT_GE(2 * talk.delivered, quiet.delivered) << "the new receiver was held up while receivers talked";
       EXPECT_GT(talk.delivered, 0u) << "the new receiver was not served";
     }},

    {"9. receivers that never read while the frame size alternates",
     [](Scene &s, Leftover &) {
       // These connect and then leave their queues unread, so each size change would add another
       // ring to a queue unless the server holds back.
       std::vector<fs::Connection> silent(5);
       for (auto &c : silent)
         ASSERT_EQ(fs::ConnectResult::Ok, fs::connectToServer(s.honestPath(), wire::Mode::Receive, c));
       Collector got;
       fs::Receiver r(named("honest"), got.handler(), s.dir.path);
       s.alternate = true;
       std::this_thread::sleep_for(1s);  // about a hundred rings
       EXPECT_TRUE(got.waitFor([](const Copied &f) { return f.height == 5; }));
       EXPECT_TRUE(got.waitFor([](const Copied &f) { return f.height == 4; }));
       s.alternate = false;
       for (auto &c : silent) {
         uint8_t buffer[wire::kLargestMessage];
         size_t length, rings = 0;
         fs::ReceivedFds fds;
         // Empties the queue of one silent receiver. A ring brings its memory as a descriptor, so
         // adding up the descriptors counts the rings that were queued.
         while (fs::receiveMessage(c.socket.get(), buffer, length, fds, false) == fs::ReceiveStatus::Message)
           rings += size_t(fds.count);
         EXPECT_LE(rings, 1u) << "unread rings sent to one receiver";
       }
       s.stopPromptly(r);
     }},

    {"10a. a publisher out of descriptors",
     [](Scene &s, Leftover &) {
       Publisher p(s.dir.path, {"--name", "kesu-send limited", "--size", "8x8", "--fps", "200"});
       std::string path = socketOf(s.dir.path, "kesu-send limited");
       ASSERT_FALSE(path.empty());
       // Its ring comes with its first frame, which may come after it is listed: limited
       // before that, it could not make the ring at all.
       ASSERT_TRUE(eventually([&] { return descriptorTo(p.pid, "memfd:kesu-frame-ring"); }));
       rlimit low{fdsOf(p.pid) + 2, fdsOf(p.pid) + 2};
       ASSERT_EQ(0, prlimit(p.pid, RLIMIT_NOFILE, &low, nullptr));
       std::vector<fs::UniqueFd> crowd;
       for (int i = 0; i < 12; ++i) crowd.push_back(rawClient(path, false));
       std::this_thread::sleep_for(200ms);
       auto used = cpuInOneSecond(p.pid);
       printf("publisher out of descriptors: %lld ms of CPU in 1 s\n", (long long)used.count());
       EXPECT_LT(used, 300ms) << "it backs off from the listener";
       crowd.clear();
       Collector got;
       fs::Receiver r(named("limited"), got.handler(), s.dir.path);
       EXPECT_TRUE(got.waitFor([](const Copied &) { return true; })) << "served again once descriptors are free";
       s.stopPromptly(r);
     }},

    {"10b. more receivers than a publisher serves, none of them reading",
     [](Scene &s, Leftover &) {
       Publisher p(s.dir.path, {"--name", "kesu-send crowded", "--size", "8x8", "--fps", "200"});
       std::string path = socketOf(s.dir.path, "kesu-send crowded");
       ASSERT_FALSE(path.empty());
       Collector got;
       fs::Receiver r(named("crowded"), got.handler(), s.dir.path);
       // This receiver has its place before the crowd comes, so the last check can show that it
       // keeps it.
       ASSERT_TRUE(got.waitFor([](const Copied &) { return true; }));
       std::vector<fs::UniqueFd> crowd;
       // 44 more than the publisher serves, and `r` already holds a place, so at least 44 of these
       // have to be turned away.
       for (size_t i = 0; i < fs::kMaxReceivers + 44; ++i) crowd.push_back(rawClient(path));
       std::this_thread::sleep_for(300ms);
       auto used = cpuInOneSecond(p.pid);
       printf("publisher with %zu silent receivers: %lld ms of CPU in 1 s\n", crowd.size(), (long long)used.count());
       EXPECT_LT(used, 150ms) << "full queues are skipped until they drain";
       size_t closed = 0;
       for (auto &c : crowd) {
         // Closed with its request unread, which the peer sees as a reset.
         uint8_t b[wire::kLargestMessage];
         ssize_t n = recv(c.get(), b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
         // Zero is an orderly close and an error other than EAGAIN is a reset. Waiting data, or
         // EAGAIN, means the connection is still open.
         closed += n == 0 || (n < 0 && errno != EAGAIN);
       }
       EXPECT_GE(closed, 44u) << "connections past the most served are closed";
       EXPECT_EQ(1u, s.log.lines("the most served")) << "and that is logged once";
       size_t before = got.count();
       EXPECT_TRUE(eventually([&] { return got.count() > before + 10; })) << "the first receiver is still served";
       s.stopPromptly(r);
     }},
};

// Runs each case in its own Scene, then starts one more receiver beside whatever the case left
// behind. The nested blocks set the order of destruction: leftovers first, then the honest server
// and directory, and only then the counts of descriptors and mappings.
TEST(HostilePeers, EachIsContainedAndHonestFramesStillArrive) {
  for (const HostileCase &c : kHostilePeers) {
    SCOPED_TRACE(c.name);
    size_t fdsBefore = openFdCount();
    std::chrono::microseconds slowest{};
    auto start = Clock::now();
    {
      Scene scene;
      {
        // Inside its own block so that the leftovers are destroyed while the scene's directory
        // still exists.
        Leftover keep;
        // An ASSERT that fails in a case ends that case alone, and the checks below still run.
        c.run(scene, keep);
        // With whatever the peer left behind still there, a new receiver of the same
        // directory gets the honest server's frames.
        Collector got;
        fs::Receiver r(named("honest"), got.handler(), scene.dir.path);
        EXPECT_TRUE(got.waitFor(honestFrame)) << "no honest frame";
        scene.stopPromptly(r);
      }
      // Copied out because the scene is gone by the time the line is printed.
      slowest = scene.slowestStop;
      // HasFailure() covers the whole test so far, so after one failing case the logs of later
      // cases are printed as well.
      if (HasFailure()) fprintf(stdout, "log of the case:\n%s\n", scene.log.text().c_str());
    }
    printf("%-70s slowest stop %6.2f ms, case %5.2f s\n", c.name, double(slowest.count()) / 1000,
           double(since(start).count()) / 1e6);
    EXPECT_EQ(fdsBefore, openFdCount()) << "a descriptor was left open";
    EXPECT_EQ(0u, ringMappings()) << "a mapping was left behind";
  }
}

}  // namespace
