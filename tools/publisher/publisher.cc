/*
 * Makes the pixels that the publisher serves, drawn from a formula, decoded from a PNG file or
 * read raw from a stream, each into memory laid out top row first.
 */
#include "tools/publisher/publisher.h"

#include <errno.h>
#include <png.h>
#include <string.h>

namespace kesu::publisher {

void drawPattern(uint8_t *topRow, size_t stride, uint32_t width, uint32_t height,
                 uint64_t frame) {
  for (uint32_t y = 0; y < height; ++y) {
    // The stride may be larger than width * 4; the bytes between rows are left alone.
    uint8_t *row = topRow + y * stride;
    for (uint32_t x = 0; x < width; ++x) memcpy(row + 4 * x, patternPixel(x, y, frame).data(), 4);
  }
}

bool loadPng(const std::string &path, Picture &out, std::string &error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > framesharing::kMaxSide ||
      image.height > framesharing::kMaxSide) {
    // Needed on this path because png_image_finish_read, which otherwise releases the decoder's
    // memory, is not reached.
    png_image_free(&image);
    error = "picture sides must be 1 to " + std::to_string(framesharing::kMaxSide);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(size_t(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), int(image.width * 4), nullptr)) {
    error = image.message;
    return false;
  }
  // PNG alpha is straight; frames carry premultiplied alpha.
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    unsigned a = out.pixels[i + 3];
    // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 leaves the
    // colour unchanged and alpha 0 makes it 0.
    for (int c = 0; c < 3; ++c) out.pixels[i + c] = uint8_t((out.pixels[i + c] * a + 127) / 255);
  }
  return true;
}

RawRead readRawFrame(FILE *in, std::vector<uint8_t> &buffer, size_t &got) {
  got = 0;
  while (got < buffer.size()) {
    size_t n = fread(buffer.data() + got, 1, buffer.size() - got, in);
    got += n;
    if (n == 0) {
      // An interrupted read is resumed at got, so the bytes already read stay part of the frame.
      if (ferror(in) && errno == EINTR) {
        clearerr(in);
        continue;
      }
      if (ferror(in)) return RawRead::Error;
      // End of input counts as a normal end only on a frame boundary.
      return got == 0 ? RawRead::End : RawRead::Partial;
    }
  }
  return RawRead::Frame;
}

}  // namespace kesu::publisher
