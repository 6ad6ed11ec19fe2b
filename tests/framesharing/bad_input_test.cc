// A scripted server feeds a receiver bad input: each message is logged and skipped,
// nothing crashes, no descriptor or mapping is left behind, and the next good frame
// still arrives.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>

#include "platform/framesharing/client.h"
#include "tests/framesharing/helpers.h"

namespace fs = kesu::framesharing;
namespace wire = kesu::framesharing::wire;
using namespace kesu::test;

namespace {

constexpr uint32_t kW = 8, kH = 4;
constexpr uint8_t kGood = 0x5A, kBad = 0x66;

// A ring made by hand: `seal` off, or a memfd smaller than the layout, on request.
struct TestRing {
  wire::Ring layout;
  fs::UniqueFd fd;
  fs::Mapping map;

  explicit TestRing(wire::Ring l, bool seal = true, int64_t sizeChange = 0) : layout(l) {
    uint64_t size = wire::makeRing(kW, kH, 3).mappingSize + uint64_t(sizeChange);
    fd.reset(memfd_create("kesu-test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(0, ftruncate(fd.get(), off_t(size)));
    if (seal) fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    map = fs::Mapping(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0), size);
  }
  TestRing() : TestRing(wire::makeRing(kW, kH, 3)) {}
  // Fills `slot` with `value` and marks it as frame `sequence` (0: still being written).
  void write(uint32_t slot, uint64_t sequence, uint8_t value) {
    uint64_t offset = wire::makeRing(kW, kH, 3).slotOffset[slot];
    memset(map.data() + offset, value, size_t(kW) * kH * 4);
    reinterpret_cast<wire::RingHeader *>(map.data())->sequence[slot].store(sequence);
  }
};

// Speaks the server side of the handshake and then whatever the test sends.
struct FakeServer {
  std::string path;
  fs::UniqueFd listener, receiver;

  FakeServer(const std::string &dir, const char *uuid) : path(dir + "/" + uuid + ".sock") {
    listener.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(0, bind(listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(0, listen(listener.get(), 4));
  }
  ~FakeServer() { unlink(path.c_str()); }

  // Answers probes until a receiver connects; false after a few seconds without one.
  bool acceptReceiver() {
    for (int i = 0; i < 20; ++i) {
      if (!fs::waitReadable(listener.get(), 5000)) return false;
      fs::UniqueFd c(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      uint8_t buffer[64];
      ssize_t n = recv(c.get(), buffer, sizeof buffer, 0);
      wire::Message m;
      const char *error;
      if (n <= 0 || !wire::decode({buffer, size_t(n)}, m, error)) continue;
      send(c.get(), wire::encode(wire::Hello{1, "FAKE", "kesu-send", "fake"}));
      if (std::get<wire::Request>(m).mode == wire::Mode::Receive) {
        receiver = std::move(c);
        return true;
      }
    }
    return false;
  }
  template <size_t N>
  static void send(int socket, const std::array<uint8_t, N> &bytes) {
    ASSERT_EQ(ssize_t(N), ::send(socket, bytes.data(), N, MSG_NOSIGNAL));
  }
  // One message with any number of descriptors attached.
  void sendWith(std::span<const uint8_t> bytes, std::vector<int> fds) {
    iovec iov{const_cast<uint8_t *>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ASSERT_EQ(ssize_t(bytes.size()), sendmsg(receiver.get(), &msg, MSG_NOSIGNAL));
  }
  void ring(const TestRing &r) {
    auto b = wire::encode(r.layout);
    sendWith(b, {r.fd.get()});
  }
  void frame(uint32_t slot, uint64_t sequence) { send(receiver.get(), wire::encode(wire::Frame{slot, sequence, 0})); }
};

size_t testRingMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find("kesu-test-ring") != std::string::npos;
  return n;
}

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
  return {name, [=](FakeServer &s, auto &keep) {
            keep.push_back(std::make_unique<TestRing>(layout, seal, sizeChange));
            keep.back()->write(0, 5, kBad);
            s.ring(*keep.back());
            s.frame(0, 5);
          }};
}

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
       s.sendWith(wire::encode(wire::makeRing(kW, kH, 3)), {});
       s.frame(0, 5);
     }},
    {"descriptors dropped (control data truncated)",
     [](FakeServer &s, auto &keep) {
       keep.push_back(std::make_unique<TestRing>());
       keep.back()->write(0, 5, kBad);
       int fd = keep.back()->fd.get();
       s.sendWith(wire::encode(keep.back()->layout), {fd, fd, fd, fd, fd, fd, fd, fd});
       s.frame(0, 5);
     }},
    {"garbage",
     [](FakeServer &s, auto &) {
       const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
       s.sendWith(junk, {});
       std::vector<uint8_t> huge(5000, 0xAB);  // longer than any message
       s.sendWith(huge, {});
     }},
    {"a hello in the middle of the stream",
     [](FakeServer &s, auto &) { s.sendWith(wire::encode(wire::Hello{}), {}); }},
    {"frame notices that do not fit the ring",
     [](FakeServer &s, auto &keep) {
       keep.push_back(std::make_unique<TestRing>());
       keep.back()->write(1, 0, kBad);  // slot 1 is still being written
       s.ring(*keep.back());
       s.frame(7, 5);  // a slot past the ring
       s.frame(1, 6);  // a sequence the slot does not hold
       auto notice = wire::encode(wire::Frame{0, 5, 0});
       s.sendWith(notice, {keep.back()->fd.get()});  // a notice carrying a descriptor
     }},
};

TEST(BadInput, EachIsSkippedAndTheNextGoodFrameArrives) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    size_t fdsBefore = openFdCount();
    {
      FakeServer server(dir.path, "FAKE");
      Collector got;
      fs::Receiver receiver({}, got.handler(), dir.path);
      ASSERT_TRUE(server.acceptReceiver());
      std::vector<std::unique_ptr<TestRing>> keep;
      c.send(server, keep);
      TestRing good;
      good.write(2, 1000, kGood);
      server.ring(good);
      server.frame(2, 1000);
      ASSERT_TRUE(got.waitFor([](const Copied &f) { return f.sequence == 1000; }));
      for (const Copied &f : got.frames) {
        EXPECT_EQ(1000u, f.sequence);
        EXPECT_EQ(std::vector<uint8_t>(kW * kH * 4, kGood), f.pixels);
      }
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
  fs::Receiver receiver({std::nullopt, "kesu-send", std::nullopt, false}, got.handler(), dir.path);
  ASSERT_TRUE(fake->acceptReceiver());
  TestRing ring;
  ring.write(0, 0, kBad);  // died while writing slot 0
  fake->ring(ring);
  fake->frame(0, 1);
  fs::Server next("kesu-send", "real", dir.path);
  fake.reset();  // gone, its socket with it
  std::vector<uint8_t> pixels(16, kGood);
  ASSERT_TRUE(eventually([&] {
    next.publish({pixels.data(), 2, 2, 8});
    return got.waitFor([](const Copied &) { return true; }, 20ms);
  }));
  EXPECT_EQ(pixels, got.last().pixels);
  EXPECT_EQ(next.info().uuid, receiver.currentServer()->uuid);
}

}  // namespace
