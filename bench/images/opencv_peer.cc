// The per-frame work with OpenCV: sepFilter2D with the blur's taps (the centre and ten
// a side, without the shift, which OpenCV has no form for; its cost is that of any
// 29-tap kernel), absdiff, INTER_AREA to 80 × 8, INTER_LINEAR to 80 × 80, the crop,
// 40 × 40 and the means. OpenCV runs a separable filter on one thread, so the frame's
// full-size work is split by hand into row stripes, one per thread; a stripe that is a
// view of the whole image reads its neighbours' rows, so the seams do not show.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/images/peer.h"

bool peerFrameWork(VuoImage frame, VuoImage delayed, unsigned threads, int frames,
                   std::vector<double> &ms) {
  cv::setNumThreads(int(threads));
  cv::Mat in(int(frame->pixelsHigh), int(frame->pixelsWide), CV_8UC4, frame->pixels,
             frame->bytesPerRow);
  cv::Mat old(int(delayed->pixelsHigh), int(delayed->pixelsWide), CV_8UC4, delayed->pixels,
              delayed->bytesPerRow);
  constexpr double kQuality = 0.7, kLength = 15;  // 1.4 × radius 10 + 1
  cv::Mat kernel = cv::Mat::zeros(1, 29, CV_32F);
  double total = 1;
  kernel.at<float>(0, 14) = 1;
  for (int k = 1; k < int(std::ceil(kLength * kQuality)); ++k) {
    int at = int(k / kQuality);
    double w = 1 - at / kLength;
    kernel.at<float>(0, 14 + at) = kernel.at<float>(0, 14 - at) = float(w);
    total += 2 * w;
  }
  kernel /= total;
  cv::Mat blurred(in.size(), in.type()), motion(in.size(), in.type()), boxes, square, strip;
  const int stripes = int(std::max(1u, threads));
  volatile double sink = 0;
  for (int f = 0; f < frames + 3; ++f) {
    auto start = std::chrono::steady_clock::now();
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range &range) {
      for (int s = range.start; s < range.end; ++s) {
        cv::Range rows(in.rows * s / stripes, in.rows * (s + 1) / stripes);
        cv::Mat out = blurred.rowRange(rows);
        cv::sepFilter2D(in.rowRange(rows), out, -1, kernel, kernel, cv::Point(-1, -1), 0,
                        cv::BORDER_REPLICATE);
        cv::Mat diff = motion.rowRange(rows);
        cv::absdiff(out, old.rowRange(rows), diff);
      }
    });
    cv::resize(motion, boxes, cv::Size(80, 8), 0, 0, cv::INTER_AREA);
    cv::resize(motion, square, cv::Size(80, 80), 0, 0, cv::INTER_LINEAR);
    cv::resize(square(cv::Rect(0, 0, 80, 8)), strip, cv::Size(40, 40), 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < 10; ++i) {
      int first = std::max(0, 8 * i - 1), last = std::min(79, 8 * i + 9);
      sink = sink + cv::mean(boxes(cv::Rect(first, 0, last - first + 1, 8)))[0];
    }
    sink = sink + cv::mean(strip)[0];
    double t =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (f >= 3) ms.push_back(t);
  }
  cv::setNumThreads(-1);
  return true;
}
