// kesu-publish --steps, which the whole-road benchmark drives: one frame per line of
// standard input, the pattern of that line's step, and a stamp per frame.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/framesharing/frame_sharing.h"
#include "tools/harness/harness.h"
#include "tools/publisher/publisher.h"

using namespace kesu::harness;
namespace fs = kesu::framesharing;

namespace {

// Sends steps to the publisher one at a time and checks each from two sides: the line it prints
// and the frame that a receiver on the same directory gets. The next step is written once the
// frame for the last one has arrived, so got.back() belongs to the step just sent. The receiver's
// callback and the test body share `got` under `mutex`.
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
  // The repeated 7 must still give a frame of its own, and 300 does not fit in the one byte that
  // is compared.
  const uint64_t steps[] = {7, 7, 300, 9};
  // Output accumulates, so this offset marks where the line still to be read begins.
  size_t readAt = 0;
  for (uint64_t step : steps) {
    size_t before;
    {
      // Counted before the write; otherwise the first 7's frame could pass for the second's.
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
    EXPECT_GE(got.back().second, wrote) << "the frame's own timestamp";
  }
  // End of input ends the publisher. A wait that times out yields -1 and fails.
  publisher.closeStdin();
  EXPECT_EQ(0, publisher.wait(10s).value_or(-1));
}

}  // namespace
