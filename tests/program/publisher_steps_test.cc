// kesu-publish --steps, which the whole-road benchmark drives: one frame per line of
// standard input, the pattern of that line's step, and a stamp per frame.
#include <fcntl.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/framesharing/frame_sharing.h"
#include "tools/harness/harness.h"
#include "tools/publisher/publisher.h"

using namespace kesu::harness;
namespace fs = kesu::framesharing;

namespace {

TEST(PublisherSteps, EachLinePublishesThatStepsPatternAndItsCommitTime) {
  TempDir dir;
  std::mutex mutex;
  std::vector<std::pair<uint8_t, int64_t>> got;  // pixel (0, 0)'s step, frame timestamp
  fs::Receiver receiver({std::nullopt, "kesu-send", std::nullopt, false},
                        [&](const fs::FrameRef &f) {
                          std::vector<uint8_t> pixels(size_t(f.width()) * f.height() * 4);
                          if (!f.copyTo(pixels.data(), ptrdiff_t(f.width()) * 4)) return;
                          std::lock_guard lock(mutex);
                          got.push_back({pixels[0], f.timestampNs()});
                        },
                        dir.path());
  Process publisher = startPublisher(dir.path(), {"--steps", "--size", "16x8"}, true, true);
  ASSERT_TRUE(eventually([&] { return receiver.currentServer().has_value(); }));
  const uint64_t steps[] = {7, 7, 300, 9};
  size_t readAt = 0;
  for (uint64_t step : steps) {
    size_t before;
    {
      std::lock_guard lock(mutex);
      before = got.size();
    }
    int64_t wrote = monotonicNs();
    std::string line = std::to_string(step) + "\n";
    ASSERT_EQ(ssize_t(line.size()), write(publisher.stdinFd(), line.data(), line.size()));
    ASSERT_TRUE(publisher.waitForOutput("\n", 10s, readAt)) << publisher.errorText();
    std::string out = publisher.outputText();
    unsigned long long printedStep = 0;
    long long stamp = 0;
    ASSERT_EQ(2, sscanf(out.c_str() + readAt, "%llu %lld", &printedStep, &stamp)) << out;
    readAt = out.find('\n', readAt) + 1;
    EXPECT_EQ(step, printedStep);
    EXPECT_GE(stamp, wrote);
    EXPECT_LE(stamp, monotonicNs());
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return got.size() > before;
    })) << "step " << step << " was not received";
    std::lock_guard lock(mutex);
    EXPECT_EQ(kesu::publisher::patternPixel(0, 0, step)[0], got.back().first) << step;
    EXPECT_GE(got.back().second, stamp) << "the frame's own timestamp, taken as it is committed";
  }
  publisher.closeStdin();
  EXPECT_EQ(0, publisher.wait(10s).value_or(-1));
}

// Whether the main thread of process `pid` is blocked in write(2) to its standard output.
bool writingToStdout(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  in >> number >> fd;
  return number == SYS_write && fd == "0x1";
}

TEST(PublisherSteps, AStepsLineIsOutBeforeItsFrameIsCommitted) {
  // Whoever counts the lines (the soak) must never count fewer frames than a receiver
  // may have had, whenever the publisher is killed. A publisher whose standard output is
  // full and unread is stuck on the line, and so must not have committed the frame yet.
  TempDir dir;
  std::atomic<int> frames{0};
  fs::Receiver receiver({std::nullopt, "kesu-send", std::nullopt, false},
                        [&](const fs::FrameRef &) { ++frames; }, dir.path());
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC | O_NONBLOCK));
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  const std::string filler(512, '#');
  while (write(out[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(EAGAIN, errno);
  fcntl(out[1], F_SETFL, 0);  // the publisher's writes block
  // The child takes our standard output, which is the full pipe for that moment.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(out[1], STDOUT_FILENO);
  Process publisher = startPublisher(dir.path(), {"--steps", "--size", "16x8"}, true, false);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(out[1]);
  ASSERT_TRUE(eventually([&] { return receiver.currentServer().has_value(); }));
  ASSERT_EQ(2, write(publisher.stdinFd(), "5\n", 2));
  ASSERT_TRUE(eventually([&] { return writingToStdout(publisher.pid()); }))
      << "the publisher did not come to its line";
  // A frame committed before the line would have its notice on the way by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(0, frames.load()) << "the frame was committed before its line was out";
  // Read, the line comes and then the frame.
  std::string text;
  ASSERT_TRUE(eventually([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text.find('\n') != std::string::npos;
  })) << "no line";
  const size_t line = text.find_first_not_of('#');
  EXPECT_EQ(0, text.compare(line, 2, "5 ")) << text.substr(line);
  EXPECT_TRUE(eventually([&] { return frames.load() == 1; })) << "the frame did not come";
  publisher.closeStdin();
  EXPECT_EQ(0, publisher.wait(10s).value_or(-1)) << publisher.errorText();
  close(out[0]);
}

}  // namespace
