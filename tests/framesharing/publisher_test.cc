// kesu-publish: its PNG loading (straight alpha becomes premultiplied BGRA, top row
// first), and the process stopping after the frames it was asked for.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <sstream>

#include "tests/framesharing/helpers.h"
#include "tools/publisher/publisher.h"

namespace pub = kesu::publisher;
using namespace kesu::test;

// Writes a small PNG with libpng and compares the loaded bytes exactly, then checks that an
// unreadable and a missing file are both refused.
TEST(Publisher, PngPicturesBecomePremultipliedBgraTopRowFirst) {
  TempDir dir;
  std::string path = dir.path + "/p.png";
  // 2x2 RGBA: top row opaque red, half-transparent white; bottom row transparent, blue.
  const uint8_t rgba[16] = {255, 0, 0, 255, 255, 255, 255, 128,
                            9, 9, 9, 0,     0, 0, 255, 255};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  // The 8 is the row stride, 2 pixels of 4 bytes; being positive, it makes the first row in memory
  // the top one.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba, 8, nullptr));

  pub::Picture picture;
  std::string error;
  ASSERT_TRUE(pub::loadPng(path, picture, error)) << error;
  ASSERT_EQ(2u, picture.width);
  ASSERT_EQ(2u, picture.height);
  // White at alpha 128 becomes 255 * 128 / 255 = 128 in each channel, and the 9s under alpha 0
  // become 0.
  const std::vector<uint8_t> bgra = {0, 0, 255, 255, 128, 128, 128, 128,
                                     0, 0, 0, 0,     255, 0, 0, 255};
  EXPECT_EQ(bgra, picture.pixels);

  std::string notPng = dir.path + "/not.png";
  // Opening for writing and closing at once leaves an empty file.
  fclose(fopen(notPng.c_str(), "w"));
  EXPECT_FALSE(pub::loadPng(notPng, picture, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(pub::loadPng(dir.path + "/missing.png", picture, error));
}

// With --frames N a receiver that takes every frame gets exactly N, and the publisher
// then exits 0 by itself, its input still open. Each frame's input is written only once
// the frame before has arrived, so none is superseded unseen and no timing counts; a
// publisher that went on would wait for input until its exit is given up on.
TEST(Publisher, ServesExactlyTheFramesAskedForAndThenExitsZero) {
  // A publisher that ends too early must fail the test, not end it.
  signal(SIGPIPE, SIG_IGN);
  constexpr uint32_t kW = 4, kH = 2;
  struct Case {
    const char *what;
    bool steps;  // else raw BGRA, which runs the loop of the pattern and the pictures
    int frames;
  } cases[] = {
      {"steps, three frames", true, 3},
      {"raw, three frames", false, 3},
      {"steps, no frame", true, 0},
      {"raw, no frame", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args = {"--size", "4x2", "--frames", std::to_string(c.frames)};
    if (c.steps) args.insert(args.end(), {"--steps"});
    else args.insert(args.end(), {"--raw", "bgra", "--fps", "0"});
    Publisher tool(dir.path, args, true, false, true);
    Collector got;
    fs::Receiver receiver({std::nullopt, "kesu-send", std::nullopt, false}, got.handler(), dir.path);
    std::vector<std::vector<uint8_t>> expected;
    for (int n = 1; n <= c.frames; ++n) {
      std::vector<uint8_t> pixels(kW * kH * 4, uint8_t(40 * n));
      std::string input(pixels.begin(), pixels.end());
      if (c.steps) {
        kesu::publisher::drawPattern(pixels.data(), kW * 4, kW, kH, uint64_t(100 + n));
        input = std::to_string(100 + n) + "\n";
      }
      ASSERT_EQ(ssize_t(input.size()), write(tool.stdinFd, input.data(), input.size())) << "frame " << n;
      expected.push_back(pixels);
      ASSERT_TRUE(got.waitFor([&](const Copied &f) { return f.sequence == uint64_t(n); }))
          << "frame " << n << " never arrived";
    }
    EXPECT_EQ(0, tool.exitStatus()) << "after " << c.frames << " frames (-1: still running)";
    receiver.stop();
    ASSERT_EQ(size_t(c.frames), got.count());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got.frames[i].pixels) << "frame " << i + 1;
    if (c.steps) {
      // One line per frame, naming its step.
      std::istringstream lines(tool.readStdout());
      std::vector<unsigned long long> steps;
      unsigned long long step, ns;
      while (lines >> step >> ns) steps.push_back(step);
      std::vector<unsigned long long> asked;
      for (int n = 1; n <= c.frames; ++n) asked.push_back(100 + n);
      EXPECT_EQ(asked, steps);
    }
  }
}
