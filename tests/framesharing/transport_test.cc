// Servers, listing and receivers in one process: pixels, rings, order, vanishing
// servers, stale sockets, slow receivers.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "platform/framesharing/client.h"
#include "tests/framesharing/helpers.h"

namespace fs = kesu::framesharing;
using namespace kesu::test;

namespace {

// A frame whose pixel (x, y), top row first, is (x, y, tag, 255).
std::vector<uint8_t> tagged(uint32_t w, uint32_t h, uint8_t tag) {
  // Widening to size_t first keeps w * h * 4 from wrapping in 32 bits.
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *q = &p[(size_t(y) * w + x) * 4];
      // Coordinates are cut to 8 bits, so the pattern repeats every 256 pixels. The tag sits at
      // index 2, where the tests read it back.
      q[0] = uint8_t(x), q[1] = uint8_t(y), q[2] = tag, q[3] = 255;
    }
  return p;
}

// The rows are packed, so the stride is exactly w * 4. The pixels live in a local vector that is
// gone on return, so publish must be done reading them by then. Declaring them BGRA, the order
// receivers get, keeps the tag at index 2.
bool publishTagged(fs::Server &s, uint32_t w, uint32_t h, uint8_t tag) {
  auto p = tagged(w, h, tag);
  return s.publish({p.data(), w, h, size_t(w) * 4, fs::PixelFormat::BGRA});
}

// Sets only the server name and leaves wildcards off, so the name need only be contained:
// "kesu-send" also matches "cam kesu-send A".
fs::ServerMatch named(const char *name) { return {std::nullopt, name, std::nullopt, false}; }

// Publishes `tag` frames until the collector has one, so that a receiver that is still
// connecting is not missed.
bool publishUntilReceived(fs::Server &s, Collector &c, uint32_t w, uint32_t h, uint8_t tag) {
  // Each attempt publishes once and then waits up to 20 ms, so one call may deliver several frames
  // with the same tag. Width and tag are both compared, which keeps a frame of an earlier size or
  // round from ending the wait.
  return eventually([&] {
    publishTagged(s, w, h, tag);
    return c.waitFor([&](const Copied &f) { return f.width == w && f.at(0, 0)[2] == tag; }, 20ms);
  });
}

// The last round goes back to 17 x 5, the first size, so only its tag 3 tells its frames from
// those of round one.
TEST(Transport, FramesArriveWithTheirPixelsAndANewSizeMakesANewRing) {
  TempDir dir;
  fs::Server server("kesu-send", "test", dir.path);
  ASSERT_TRUE(server.ok());
  Collector got;
  fs::Receiver receiver(named("kesu-send"), got.handler(), dir.path);
  ASSERT_TRUE(publishUntilReceived(server, got, 17, 5, 1));
  ASSERT_TRUE(publishUntilReceived(server, got, 3, 40, 2));
  ASSERT_TRUE(publishUntilReceived(server, got, 17, 5, 3));
  // The expected picture is rebuilt from each frame's own size and tag. It has packed rows, so row
  // padding left in the copied pixels would fail the comparison.
  for (const Copied &f : got.frames)
    EXPECT_EQ(tagged(f.width, f.height, f.at(0, 0)[2]), f.pixels) << "frame " << f.sequence;
  EXPECT_EQ(got.count(), receiver.stats().framesDelivered);
  EXPECT_EQ(receiver.stats().framesDelivered, receiver.stats().copies) << "one copy per frame";
  EXPECT_EQ(0u, receiver.stats().rejected);
}

TEST(Transport, RgbaIsPublishedAsBgra) {
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  Collector got;
  // An empty match accepts any server, and this directory holds just one.
  fs::Receiver receiver({}, got.handler(), dir.path);
  const uint8_t rgba[8] = {10, 20, 30, 40, 1, 2, 3, 4};
  ASSERT_TRUE(eventually([&] {
    server.publish({rgba, 2, 1, 8, fs::PixelFormat::RGBA});
    return got.waitFor([](const Copied &) { return true; }, 20ms);
  }));
  // Bytes 0 and 2 of each pixel trade places while green and alpha stay: 10, 20, 30, 40 becomes
  // 30, 20, 10, 40.
  const uint8_t bgra[8] = {30, 20, 10, 40, 3, 2, 1, 4};
  EXPECT_EQ(0, memcmp(bgra, got.last().pixels.data(), 8));
}

TEST(Transport, PublishRefusesBadSizes) {
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  uint8_t pixel[4] = {};
  EXPECT_FALSE(server.publish({pixel, 0, 1, 4}));
  EXPECT_FALSE(server.publish({pixel, 1, 0, 4}));
  // The stride fits this width, so only the side limit can refuse the call. The buffer holds a
  // single pixel, so the refusal has to come before any pixel is read.
  EXPECT_FALSE(server.publish({pixel, fs::kMaxSide + 1, 1, (fs::kMaxSide + 1) * 4}));
  EXPECT_FALSE(server.publish({pixel, 2, 1, 4})) << "stride below width * 4";
  EXPECT_FALSE(server.publish({nullptr, 1, 1, 4}));
  // The same server still accepts a valid frame after all the refusals.
  EXPECT_TRUE(server.publish({pixel, 1, 1, 4}));
  EXPECT_FALSE(fs::Server(std::string(fs::kMaxNameLength + 1, 'n'), "a", dir.path).ok());
}

// "unrelated" is created between the two cameras, so sorting by name would give A, B, unrelated
// and fail. The order has to follow creation.
TEST(Listing, OldestFirstAndTheFirstMatchWins) {
  TempDir dir;
  auto a = std::make_unique<fs::Server>("cam kesu-send A", "test", dir.path);
  fs::Server other("unrelated", "test", dir.path);
  auto b = std::make_unique<fs::Server>("cam kesu-send B", "test", dir.path);
  auto list = fs::listServers(dir.path);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("cam kesu-send A", list[0].serverName);
  EXPECT_EQ("unrelated", list[1].serverName);
  EXPECT_EQ("cam kesu-send B", list[2].serverName);
  EXPECT_EQ(a->info().uuid, list[0].uuid);

  Collector got;
  fs::Receiver receiver(named("kesu-send"), got.handler(), dir.path);
  // The receiver connects in the background. Waiting here makes sure it has reached A before A is
  // destroyed; otherwise it could go straight to B and count one connection instead of two.
  ASSERT_TRUE(eventually([&] { return receiver.currentServer().has_value(); }));
  EXPECT_EQ(a->info().uuid, receiver.currentServer()->uuid);

  // A vanishes: the receiver moves to the next match, B.
  a.reset();
  // Only B publishes, so a received frame proves that the receiver has moved.
  ASSERT_TRUE(publishUntilReceived(*b, got, 4, 4, 7));
  EXPECT_EQ(b->info().uuid, receiver.currentServer()->uuid);
  EXPECT_EQ(2u, receiver.stats().connections);
}

TEST(Listing, AServerThatAppearsLaterIsFound) {
  TempDir dir;
  StderrCapture log;
  Collector got;
  fs::Receiver receiver(named("late"), got.handler(), dir.path);
  fs::Server early("early", "test", dir.path);
  // Later than the receiver's look that found no match, not only later than its start.
  ASSERT_TRUE(eventually([&] { return log.lines("waiting for a frame server") == 1; }));
  EXPECT_FALSE(receiver.currentServer());
  fs::Server late("late", "test", dir.path);
  ASSERT_TRUE(publishUntilReceived(late, got, 8, 8, 9));
}

TEST(Listing, StaleSocketsAreRemovedAndForeignFilesSkipped) {
  TempDir dir, elsewhere;
  // A socket that nobody listens on any more, as a crashed server leaves it.
  std::string stale = dir.path + "/DEAD.sock";
  {
    // The descriptor closes at the end of this block, but closing a bound socket leaves its file
    // in place, which is the stale state wanted here.
    fs::UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, stale.c_str());
    ASSERT_EQ(0, bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a));
  }
  // A symlink to a live server elsewhere, and a file that is not a socket.
  fs::Server real("real", "test", elsewhere.path);
  std::string link = dir.path + "/LINK.sock";
  ASSERT_EQ(0, symlink(real.info().socketPath.c_str(), link.c_str()));
  std::string plain = dir.path + "/PLAIN.sock";
  fclose(fopen(plain.c_str(), "w"));
  fs::Server live("live", "test", dir.path);

  // One entry is expected: following the symlink would add "real" as a second.
  auto list = fs::listServers(dir.path);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("live", list[0].serverName);
  struct stat st;
  // lstat looks at the directory entry itself, so the result for the link does not depend on its
  // target.
  EXPECT_NE(0, lstat(stale.c_str(), &st)) << "stale socket removed";
  EXPECT_EQ(0, lstat(link.c_str(), &st)) << "symlink skipped, not removed";
  EXPECT_EQ(0, lstat(plain.c_str(), &st));
}

TEST(Listing, ASocketFileOfAnotherUserIsSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  fs::Server server("theirs", "test", dir.path);
  // The server keeps running under the test's own user; just the owner of its socket file changes,
  // and that alone must keep it off the list.
  ASSERT_EQ(0, chown(server.info().socketPath.c_str(), 65534, 65534));
  EXPECT_TRUE(fs::listServers(dir.path).empty());
}

TEST(ServerDirectory, OnlyAPrivateDirectoryOfThisUserIsUsed) {
  TempDir base;
  // "open" has the wrong mode, "link" is a symlink to a directory that is otherwise usable, and
  // "made" does not exist yet.
  std::string open = base.path + "/open", link = base.path + "/link", made = base.path + "/made";
  ASSERT_EQ(0, mkdir(open.c_str(), 0755));
  ASSERT_EQ(0, symlink(base.path.c_str(), link.c_str()));
  const char *old = getenv("KESU_FRAMESHARING_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv; afterwards old
  // only tells whether the variable was set.
  std::string saved = old ? old : "";
  for (const std::string &bad : {open, link}) {
    setenv("KESU_FRAMESHARING_DIR", bad.c_str(), 1);
    EXPECT_EQ("", fs::serverDirectory()) << bad;
    // A directory passed to the constructor is held to the same rules as one from the environment.
    EXPECT_FALSE(fs::Server("s", "a", bad).ok()) << bad;
  }
  setenv("KESU_FRAMESHARING_DIR", made.c_str(), 1);
  // Asking for the directory also creates it, with mode 0700 as checked below.
  EXPECT_EQ(made, fs::serverDirectory());
  struct stat st;
  ASSERT_EQ(0, stat(made.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  if (old) setenv("KESU_FRAMESHARING_DIR", saved.c_str(), 1);
  else unsetenv("KESU_FRAMESHARING_DIR");
}

TEST(ServerDirectory, AFallbackDirectoryThatAnotherUserMadeIsRefusedSayingWhyAndTheMend) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /tmp and another user's directory";
  int err[2];
  ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
  pid_t pid = fork();
  // The child reports through its exit code: 0 refused, 3 no private mounts, 4 setup failed, 5
  // directory accepted. It leaves with _exit so that it never runs the parent's test teardown.
  if (pid == 0) {
    // A /tmp of its own, so that the real fallback directory is never touched.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
      _exit(3);
    // Must be the very path serverDirectory falls back to; under another name it would meet no
    // foreign directory and the child would exit with 5.
    std::string fallback = "/tmp/kesu-framesharing-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 || chown(fallback.c_str(), 65534, 65534) != 0) _exit(4);
    // With either variable set, the fallback under /tmp might not be reached.
    unsetenv("KESU_FRAMESHARING_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    dup2(err[1], 2);
    _exit(fs::serverDirectory().empty() ? 0 : 5);
  }
  // The parent must drop its copy of the write end, or read would never see end of file and the
  // loop below would hang.
  close(err[1]);
  std::string log;
  char buffer[512];
  // The log is drained before waitpid, so a child with much to say cannot block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) log.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the directory is refused";
  EXPECT_NE(std::string::npos, log.find("belongs to user 65534")) << log;
  EXPECT_NE(std::string::npos, log.find("setting XDG_RUNTIME_DIR")) << log;
}

TEST(Transport, AStuckReceiverNeitherBlocksTheServerNorTheOtherReceivers) {
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  // A receiver that connects and then never reads.
  fs::Connection stuck;
  ASSERT_EQ(fs::ConnectResult::Ok,
            fs::connectToServer(server.info().socketPath, fs::wire::Mode::Receive, stuck));
  Collector got;
  fs::Receiver receiver({}, got.handler(), dir.path);
  ASSERT_TRUE(publishUntilReceived(server, got, 16, 16, 0));
  ASSERT_TRUE(eventually([&] { return server.receiverCount() == 2; }));

  // Far more notices than a socket queue holds; if publishing waited for the stuck
  // receiver this would never finish.
  constexpr int kFrames = 20000;
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    // Tags wrap at 256, so the last frame carries 20000 % 256 = 32.
    for (int i = 1; i <= kFrames; ++i) publishTagged(server, 16, 16, uint8_t(i));
    done = true;
  });
  bool finished = eventually([&] { return done.load(); }, 60s);
  // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the process.
  publisher.join();
  ASSERT_TRUE(finished);
  // The live receiver ends on the newest frame.
  ASSERT_TRUE(got.waitFor([](const Copied &f) { return f.at(0, 0)[2] == uint8_t(kFrames); }));
  EXPECT_EQ(2u, server.receiverCount()) << "the stuck receiver is kept, not served";
}

TEST(Transport, ASlowHandlerGetsTheNewestFrameAndSkipsTheRest) {
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  std::mutex gate;
  // Taken before the receiver exists, so that even its first handler call blocks.
  std::unique_lock hold(gate);
  std::atomic<uint64_t> lastSequence{0};
  std::atomic<int> calls{0};
  fs::Receiver receiver(
      {},
      [&](const fs::FrameRef &f) {
        // Counted before the lock is requested, so the publishing loop below can see that a call
        // has begun while it is still blocked.
        calls++;
        std::lock_guard wait(gate);  // the first call waits here until released
        lastSequence = f.sequence();
      },
      dir.path);
  uint64_t published = 0;
  ASSERT_TRUE(eventually([&] {
    publishTagged(server, 8, 8, 0);
    ++published;
    return calls.load() > 0;
  }));
  for (int i = 0; i < 200; ++i, ++published) publishTagged(server, 8, 8, 1);
  hold.unlock();
  // Relies on sequence numbers starting at 1 and growing by one per publish, which makes the
  // newest frame's number equal the publish count.
  ASSERT_TRUE(eventually([&] { return lastSequence.load() == published; }));
  receiver.stop();
  // More than 200 frames were published. The bound leaves room for the blocked call, the newest
  // frame and a little timing slack.
  EXPECT_LE(calls.load(), 4) << "frames that came meanwhile are skipped, not queued";
}

// A frame large enough to be copied in bands on many threads, flipped as the receive
// node flips it: every row must land once, in its place, whatever the split.
TEST(Transport, ALargeFrameIsCopiedWholeAndFlippedInBands) {
  constexpr uint32_t w = 1920, h = 1080;
  // Row numbers above 255 are spread over two channels, so that a band copied to a row
  // 256 away cannot pass for the right one.
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *q = &frame[(size_t(y) * w + x) * 4];
      q[0] = uint8_t(x), q[1] = uint8_t(y), q[2] = uint8_t((x >> 8) | (y >> 8) << 4), q[3] = 7;
    }
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  std::mutex mutex;
  std::vector<uint8_t> flipped;  // guarded by mutex
  std::atomic<bool> copied{false};
  fs::Receiver receiver(
      {},
      [&](const fs::FrameRef &f) {
        std::vector<uint8_t> into(size_t(f.width()) * f.height() * 4);
        const ptrdiff_t step = ptrdiff_t(f.width()) * 4;
        if (copied || !f.copyTo(into.data() + (f.height() - 1) * step, -step)) return;
        std::lock_guard lock(mutex);
        flipped = std::move(into);
        copied = true;
      },
      dir.path);
  ASSERT_TRUE(eventually([&] {
    server.publish({frame.data(), w, h, size_t(w) * 4, fs::PixelFormat::BGRA});
    return eventually([&] { return copied.load(); }, 50ms);
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(frame.size(), flipped.size());
  for (uint32_t y = 0; y < h; ++y)
    ASSERT_EQ(0, memcmp(&frame[size_t(y) * w * 4], &flipped[size_t(h - 1 - y) * w * 4], w * 4))
        << "row " << y;
}

// The publisher reuses the slot of the frame in hand before the handler copies it:
// the copy is refused and counted, and the frames after it still arrive.
TEST(Transport, ACopyOfASlotThatThePublisherReusedIsRefused) {
  constexpr uint32_t w = 1280, h = 720;
  TempDir dir;
  fs::Server server("s", "test", dir.path);
  std::atomic<bool> inHandler{false}, reused{false};
  std::atomic<int> refused{0}, copied{0};
  fs::Receiver receiver(
      {},
      [&](const fs::FrameRef &f) {
        std::vector<uint8_t> into(size_t(f.width()) * f.height() * 4);
        if (!inHandler.exchange(true)) eventually([&] { return reused.load(); });
        (f.copyTo(into.data(), ptrdiff_t(f.width()) * 4) ? copied : refused)++;
      },
      dir.path);
  ASSERT_TRUE(eventually([&] {
    publishTagged(server, w, h, 0);
    return eventually([&] { return inHandler.load(); }, 20ms);
  }));
  // Enough frames to come round to the slot in hand in a ring of any size.
  for (uint32_t i = 0; i < fs::wire::kMaxSlots; ++i) publishTagged(server, w, h, 1);
  reused = true;
  ASSERT_TRUE(eventually([&] { return copied.load() > 0; }));
  EXPECT_EQ(1, refused.load());
  EXPECT_EQ(1u, receiver.stats().framesTorn);
}

}  // namespace
