// The pieces of kesu-publish that tests use too: the moving test pattern, PNG loading
// and reading raw frames from a stream.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <string>
#include <vector>

#include "platform/framesharing/frame_sharing.h"

namespace kesu::publisher {

// Pixel (x, y) of pattern frame `frame` (y counted from the top), BGRA, opaque: a
// diagonal gradient that moves one step per frame. It depends on frame % 256 only, and
// pixel (0, 0) holds that in its blue and green.
inline std::array<uint8_t, 4> patternPixel(uint32_t x, uint32_t y, uint64_t frame) {
  return {uint8_t(x + frame), uint8_t(y + frame), uint8_t(x + y), 255};
}
void drawPattern(uint8_t *topRow, size_t stride, uint32_t width, uint32_t height, uint64_t frame);

// A PNG file as BGRA with premultiplied alpha, top row first, width * 4 apart.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
// False (with `error` set) when the file cannot be read as a PNG or is too large.
bool loadPng(const std::string &path, Picture &out, std::string &error);

// Reads one raw frame of exactly buffer.size() bytes.
enum class RawRead { Frame, End, Partial, Error };
RawRead readRawFrame(FILE *in, std::vector<uint8_t> &buffer, size_t &got);

}  // namespace kesu::publisher
