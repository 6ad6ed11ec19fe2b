// Frame sharing between real processes: kesu-publish serves, this process receives.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/images/VuoImage.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"
#include "tests/framesharing/helpers.h"
#include "tools/publisher/publisher.h"

namespace fs = kesu::framesharing;
using namespace kesu::test;

namespace {

// Runs kesu-publish as a real child process and checks what reaches this process, through a
// receiver or through the receive node class. Each test has a server directory of its own, so a
// server from elsewhere cannot match. The child needs time to start and a receiver needs time to
// connect, so the tests poll for a condition instead of counting on a first frame. The last test
// forks by hand, because its server must change user before it starts.
fs::ServerMatch named(const char *name) { return {std::nullopt, name, std::nullopt, false}; }

TEST(Processes, ThePublisherToolServesItsPatternWithTheRightPixels) {
  TempDir dir;
  Publisher tool(dir.path, {"--size", "64x32", "--fps", "200"});
  Collector got;
  fs::Receiver receiver(named("kesu-send"), got.handler(), dir.path);
  ASSERT_TRUE(eventually([&] { return got.count() >= 3; }));
  // Stopped first, because the loop below reads the collected frames without taking the
  // collector's lock.
  receiver.stop();
  std::vector<uint8_t> expected(64 * 32 * 4);
  for (const Copied &f : got.frames) {
    ASSERT_EQ(64u, f.width);
    ASSERT_EQ(32u, f.height);
    // A receiver may miss frames, so the number to compare with comes from the picture, not from a
    // counter here.
    uint64_t n = f.at(0, 0)[0];  // the pattern's frame number, mod 256
    kesu::publisher::drawPattern(expected.data(), 64 * 4, 64, 32, n);
    EXPECT_EQ(expected, f.pixels) << "frame " << f.sequence;
  }
}

// The image trigger of the node class, for the flip test.
std::mutex firedMutex;
VuoImage firedImage = nullptr;
// Retains the new image before releasing the old one, so being handed the same image twice cannot
// free it.
void keepImage(VuoImage image) {
  std::lock_guard lock(firedMutex);
  VuoRetain(image);
  VuoRelease(firedImage);
  firedImage = image;
}

TEST(Processes, TheTopRowsOfAFrameAreTheTopRowsOfTheImage) {
  TempDir dir;
  // The node takes no directory argument, so the variable must be set before its trigger starts.
  setenv("KESU_FRAMESHARING_DIR", dir.path.c_str(), 1);
  Publisher tool(dir.path, {"--raw", "bgra", "--size", "8x8", "--fps", "0"}, true);
  // Bright top two rows, as a video tool writes them: first in the stream.
  std::vector<uint8_t> frame(8 * 8 * 4, 0);
  // 2 rows of 8 pixels of 4 bytes: the first 64 of the 256 bytes are 255.
  std::fill(frame.begin(), frame.begin() + 2 * 8 * 4, 255);

  VuoInstanceData node = vuo_syphon_receive__nodeInstanceInit();
  VuoRetain(node);
  vuo_syphon_receive__nodeInstanceTriggerStart(&node, {nullptr, "kesu-send", nullptr, false},
                                               keepImage);
  // Sends another whole frame at each try, since earlier ones may have gone by before the node
  // connected.
  bool fired = eventually([&] {
    EXPECT_EQ(ssize_t(frame.size()), write(tool.stdinFd, frame.data(), frame.size()));
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(firedMutex);
    return firedImage != nullptr;
  });
  vuo_syphon_receive__nodeInstanceTriggerStop(&node);
  vuo_syphon_receive__nodeInstanceFini(&node);
  VuoRelease(node);
  unsetenv("KESU_FRAMESHARING_DIR");
  // Checked only after the node is stopped and the variable unset, so a failure here leaves
  // neither behind for later tests.
  ASSERT_TRUE(fired);

  // Row 0 of an image is its bottom edge, so the bright rows are the last two.
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 8 * 4; ++x)
      ASSERT_EQ(y >= 6 ? 255 : 0, firedImage->pixels[y * firedImage->bytesPerRow + x]) << "row " << y;
  VuoRelease(firedImage);
  firedImage = nullptr;
}

TEST(Processes, TheFirstListedServerWinsAndKillingItMovesToTheNext) {
  TempDir dir;
  Publisher a(dir.path, {"--name", "cam kesu-send A", "--size", "16x16", "--fps", "100"});
  // A must be listed before B starts, which makes A the older server and so the first match.
  ASSERT_TRUE(serverListed(dir.path, "cam kesu-send A"));
  Publisher b(dir.path, {"--name", "cam kesu-send B", "--size", "16x16", "--fps", "100"});
  ASSERT_TRUE(serverListed(dir.path, "cam kesu-send B"));

  Collector got;
  fs::Receiver receiver(named("kesu-send"), got.handler(), dir.path);
  ASSERT_TRUE(eventually([&] { return got.count() > 0; }));
  // Kept now, because after the kill the receiver no longer names A.
  std::string socketOfA = receiver.currentServer()->socketPath;
  EXPECT_EQ("cam kesu-send A", receiver.currentServer()->serverName);

  a.kill();  // no clean-up: its socket stays behind, stale
  ASSERT_TRUE(eventually([&] {
    auto s = receiver.currentServer();
    // Between two servers there may be no current one, hence the test of s first.
    return s && s->serverName == "cam kesu-send B";
  }));
  size_t before = got.count();
  ASSERT_TRUE(eventually([&] { return got.count() > before; }));
  struct stat st;
  EXPECT_NE(0, lstat(socketOfA.c_str(), &st)) << "the stale socket was cleaned up";
}

TEST(Processes, AServerThatStartsAfterTheReceiverIsFound) {
  TempDir dir;
  // Made before the receiver, so that its waiting message lands in the capture.
  StderrCapture log;
  Collector got;
  fs::Receiver receiver(named("kesu-send"), got.handler(), dir.path);
  // Later than the receiver's look that found none, not only later than its start.
  ASSERT_TRUE(eventually([&] { return log.lines("waiting for a frame server") == 1; }));
  Publisher tool(dir.path, {"--size", "8x8", "--fps", "100"});
  ASSERT_TRUE(eventually([&] { return got.count() > 0; }));
}

TEST(Processes, ThePublisherSaysWhenItsInputEndsOrDoesNotFit) {
  // With 32-byte frames, 80 bytes are two whole frames and 16 bytes of a third, which is an error;
  // 64 end on a frame boundary and exit 0.
  struct Case {
    size_t bytes;  // of 4x2 BGRA frames (32 bytes each)
    int status;
    const char *says;
  } cases[] = {
      {64, 0, "standard input ended after 2 frames"},
      {0, 0, "standard input ended after 0 frames"},
      {80, 1, "standard input ended inside frame 3: 16 of 32 bytes; is --size 4x2 right"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    Publisher tool(dir.path, {"--raw", "rgba", "--size", "4x2", "--fps", "0"}, true, true);
    std::vector<uint8_t> input(c.bytes, 9);
    if (!input.empty()) {
      ASSERT_EQ(ssize_t(input.size()), write(tool.stdinFd, input.data(), input.size()));
    }
    // Closing the write end is what gives the tool its end of input; left open, it would wait for
    // more.
    tool.closeStdin();
    EXPECT_EQ(c.status, tool.exitStatus()) << c.says;
    EXPECT_NE(std::string::npos, tool.readStderr().find(c.says)) << c.says;
  }
  TempDir dir;
  Publisher noSize(dir.path, {"--raw", "bgra"}, false, true);
  EXPECT_EQ(2, noSize.exitStatus());
  EXPECT_NE(std::string::npos, noSize.readStderr().find("--raw needs --size"));
}

TEST(Processes, AServerRunByAnotherUserIsSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  TempDir dir, theirs;
  ASSERT_EQ(0, chown(theirs.path.c_str(), 65534, 65534));
  pid_t child = fork();
  if (child == 0) {
    // Groups go first and the user last: once the user is no longer root, the process may not
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    std::string env = "KESU_FRAMESHARING_DIR=" + theirs.path;
    char *envp[] = {env.data(), nullptr};
    char *argv[] = {const_cast<char *>(KESU_PUBLISH_PATH), const_cast<char *>("--fps"),
                    const_cast<char *>("50"), nullptr};
    execve(argv[0], argv, envp);
    // _exit skips destructors, so a failed child does not delete the directories its parent still
    // uses.
    _exit(4);
  }
  std::string path;
  bool announced = eventually([&] {
    for (auto &e : std::filesystem::directory_iterator(theirs.path))
      if (e.path().extension() == ".sock") path = e.path();
    return !path.empty();
  });
  if (announced) {
    // Moved into our directory and given to us, the socket still leads to their server.
    std::string ours = dir.path + "/" + std::filesystem::path(path).filename().string();
    // A rename keeps the same socket, and with the owner changed too, the file no longer shows
    // whose server it is.
    ASSERT_EQ(0, rename(path.c_str(), ours.c_str()));
    ASSERT_EQ(0, chown(ours.c_str(), 0, 0));
    EXPECT_TRUE(fs::listServers(dir.path).empty());
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Asserted last, so that the child is killed and reaped even when no socket appeared.
  ASSERT_TRUE(announced);
}

}  // namespace
