// The OpenCV peer of the benchmark: the same per-frame work, timed frame by frame.
#pragma once

#include <vector>

#include "platform/images/VuoImage.h"

// Appends `frames` times in milliseconds to `ms`; false when built without OpenCV.
bool peerFrameWork(VuoImage frame, VuoImage delayed, unsigned threads, int frames,
                   std::vector<double> &ms);
