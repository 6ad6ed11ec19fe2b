// images_bench [frames] [--simd baseline|avx2|avx512]: median time per frame of the
// composition's image work (blur, blend with a delayed frame, mipmaps, the 80 × 8,
// 80 × 80 and 40 × 40 resizes, the crop and the eleven samples) at 1280 × 720,
// 1920 × 1080 and 3840 × 2160, on one thread and on every core, with the time of each
// step; and, when built with OpenCV, the same work done with OpenCV in the same run.
// --simd holds the image code to one instruction set, so that each one's figures can
// be had on a processor that has a wider one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/images/peer.h"
#include "platform/images/image_bands.h"
#include "platform/images/image_internal.h"
#include "platform/images/image_ops.h"

namespace img = kesu::images;

namespace {

using Clock = std::chrono::steady_clock;

// A frame with smooth areas, edges and noise, so that no step meets a trivial image.
VuoImage makeFrame(size_t w, size_t h, uint32_t seed) {
  VuoImage image = VuoImage_makeUninitialised(w, h);
  std::mt19937 random(seed);
  for (size_t y = 0; y < h; ++y) {
    uint8_t *row = image->pixels + y * image->bytesPerRow;
    for (size_t x = 0; x < w; ++x) {
      int v = int(128 + 100 * ((x / 64 + y / 48 + seed) % 3) / 2.0) - 50 + int(random() % 16);
      row[x * 4 + 0] = uint8_t(v);
      row[x * 4 + 1] = uint8_t(255 - v);
      row[x * 4 + 2] = uint8_t(v / 2);
      row[x * 4 + 3] = 255;
    }
  }
  VuoImage_retain(image);
  return image;
}

struct Steps {
  double blur = 0, blend = 0, mipmapResize = 0, square = 0, cropResize = 0, samples = 0, total = 0;
};

double since(Clock::time_point &t) {
  auto now = Clock::now();
  double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

Steps frameWork(VuoImage frame, VuoImage delayed, img::BlurScratch &scratch, float *out) {
  Steps s;
  auto start = Clock::now(), t = start;
  VuoImage blurred = img::blur(frame, img::BlurShape::Linear, 10, 0.7, scratch);
  VuoImage_retain(blurred);
  s.blur = since(t);
  VuoImage motion = img::blendDifference(blurred, delayed, 1, true);
  VuoImage_retain(motion);
  s.blend = since(t);
  VuoImage mipmapped = img::withMipmaps(motion);
  VuoImage_retain(mipmapped);
  VuoImage boxes = img::resizeStretch(mipmapped, 80, 8);
  VuoImage_retain(boxes);
  s.mipmapResize = since(t);
  VuoImage square = img::resizeStretch(motion, 80, 80);
  VuoImage_retain(square);
  s.square = since(t);
  VuoImage strip = img::crop(square, 0, 0.9f, 2, 0.2f);
  VuoImage_retain(strip);
  VuoImage stripResized = img::resizeStretch(strip, 40, 40);
  VuoImage_retain(stripResized);
  s.cropResize = since(t);
  for (int i = 0; i < 10; ++i)
    img::sampleColor(boxes, -0.9f + 0.2f * i, 0, 0.25, img::ColorSample::Average, out + 4 * i);
  img::sampleColor(stripResized, 0, 0, 2, img::ColorSample::Average, out + 40);
  s.samples = since(t);
  s.total = std::chrono::duration<double, std::milli>(t - start).count();
  for (VuoImage i : {blurred, motion, mipmapped, boxes, square, strip, stripResized})
    VuoImage_release(i);
  return s;
}

constexpr struct {
  const char *name;
  img::Simd simd;
} kSimdNames[] = {{"baseline", img::Simd::Baseline},
                  {"avx2", img::Simd::Avx2},
                  {"avx512", img::Simd::Avx512}};

const char *simdName(img::Simd simd) {
  for (const auto &n : kSimdNames)
    if (n.simd == simd) return n.name;
  return "unknown";
}

// Holds the image code to the named instruction set; false (with the reason on
// stderr) for an unknown name or one the processor lacks.
bool holdSimd(const std::string &name) {
  for (const auto &n : kSimdNames) {
    if (name != n.name) continue;
    img::limitSimd(n.simd);
    if (img::simd() == n.simd) return true;
    fprintf(stderr, "images_bench: this processor has no %s (it runs at most %s)\n", n.name,
            simdName(img::simd()));
    return false;
  }
  fprintf(stderr, "images_bench: unknown instruction set \"%s\" (baseline, avx2 or avx512)\n",
          name.c_str());
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int frames = 41;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--simd" && a + 1 < argc) {
      if (!holdSimd(argv[++a])) return 2;
    } else if (arg.rfind("--simd=", 0) == 0) {
      if (!holdSimd(arg.substr(7))) return 2;
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      frames = std::max(5, atoi(arg.c_str()));
    } else {
      fprintf(stderr, "usage: images_bench [frames] [--simd baseline|avx2|avx512]\n");
      return 2;
    }
  }
  struct Size {
    size_t w, h;
  } sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
  unsigned cores = img::bandThreads();
  printf("median ms per frame over %d frames (%u cores), image code: %s\n", frames, cores,
         simdName(img::simd()));
  printf("%-10s %-8s %8s %7s %7s %8s %7s %8s %7s\n", "size", "threads", "total", "blur", "blend",
         "mip+8", "80x80", "crop+40", "samples");
  float colours[44];
  for (Size size : sizes) {
    VuoImage frame = makeFrame(size.w, size.h, 1), delayed = makeFrame(size.w, size.h, 2);
    for (unsigned threads : {1u, cores}) {
      img::setBandThreads(threads);
      img::BlurScratch scratch;
      std::vector<Steps> runs;
      for (int i = 0; i < frames + 3; ++i)
        runs.push_back(frameWork(frame, delayed, scratch, colours));
      runs.erase(runs.begin(), runs.begin() + 3);  // warm-up: first touches of memory
      auto m = [&](double Steps::*field) {
        std::vector<double> v;
        for (auto &r : runs) v.push_back(r.*field);
        return median(v);
      };
      printf("%4zux%-5zu %-8u %8.2f %7.2f %7.2f %8.2f %7.2f %8.2f %7.3f\n", size.w, size.h, threads,
             m(&Steps::total), m(&Steps::blur), m(&Steps::blend), m(&Steps::mipmapResize),
             m(&Steps::square), m(&Steps::cropResize), m(&Steps::samples));
      for (unsigned peerThreads : {1u, cores}) {
        if (threads != cores) break;  // the peer once per size, after our two rows
        std::vector<double> peer;
        if (!peerFrameWork(frame, delayed, peerThreads, frames, peer)) break;
        printf("%4zux%-5zu %-8s %8.2f   (OpenCV, %u thread%s)\n", size.w, size.h, "opencv",
               median(peer), peerThreads, peerThreads == 1 ? "" : "s");
      }
    }
    VuoImage_release(frame);
    VuoImage_release(delayed);
  }
  img::setBandThreads(0);
  return colours[0] < 0;  // keeps the samples from being optimised away
}
