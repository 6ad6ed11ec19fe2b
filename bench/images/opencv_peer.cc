// The per-frame work with OpenCV: sepFilter2D with the 29-tap linear kernel, absdiff,
// INTER_AREA to 80 × 8, INTER_LINEAR to 80 × 80, the crop, 40 × 40 and the means.
#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/images/peer.h"

// Times each pass of the image steps separately and appends exactly `frames` results to `ms`,
// reusing the output matrices between passes.
bool peerFrameWork(VuoImage frame, VuoImage delayed, unsigned threads, int frames,
                   std::vector<double> &ms) {
  cv::setNumThreads(int(threads));
  // Wraps the caller's pixels without copying, so `frame` must outlive the call; the steps write
  // only to other matrices.
  cv::Mat in(int(frame->pixelsHigh), int(frame->pixelsWide), CV_8UC4, frame->pixels,
             frame->bytesPerRow);
  cv::Mat old(int(delayed->pixelsHigh), int(delayed->pixelsWide), CV_8UC4, delayed->pixels,
              delayed->bytesPerRow);
  cv::Mat kernel(1, 29, CV_32F);
  // Weights rise from 1/225 at the ends to 15/225 in the middle and sum to 1, so brightness is
  // kept.
  for (int i = -14; i <= 14; ++i) kernel.at<float>(0, i + 14) = (15 - std::abs(i)) / 225.0f;
  cv::Mat blurred, motion, boxes, square, strip;
  volatile double sink = 0;
  for (int f = 0; f < frames + 3; ++f) {
    auto start = std::chrono::steady_clock::now();
    cv::sepFilter2D(in, blurred, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    cv::absdiff(blurred, old, motion);
    cv::resize(motion, boxes, cv::Size(80, 8), 0, 0, cv::INTER_AREA);
    cv::resize(motion, square, cv::Size(80, 80), 0, 0, cv::INTER_LINEAR);
    cv::resize(square(cv::Rect(0, 0, 80, 8)), strip, cv::Size(40, 40), 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < 10; ++i) {
      // Clamped to the 80 columns: i = 0 gives 0 to 9, i = 5 gives 39 to 49, i = 9 gives 71 to 79.
      int first = std::max(0, 8 * i - 1), last = std::min(79, 8 * i + 9);
      sink = sink + cv::mean(boxes(cv::Rect(first, 0, last - first + 1, 8)))[0];
    }
    sink = sink + cv::mean(strip)[0];
    double t =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The first three passes are warm-up.
    if (f >= 3) ms.push_back(t);
  }
  // A negative count restores OpenCV's default threading.
  cv::setNumThreads(-1);
  return true;
}
