// kesu-publish's PNG loading: straight alpha becomes premultiplied BGRA, top row first.
#include <gtest/gtest.h>
#include <png.h>

#include "tests/framesharing/helpers.h"
#include "tools/publisher/publisher.h"

namespace pub = kesu::publisher;
using kesu::test::TempDir;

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
