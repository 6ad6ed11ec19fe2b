// Inputs that the composition benchmarks fire again and again, held for the whole
// run: two gains in turn, and two pictures in turn.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/composition/road_fixture.h"

namespace road {

// "/kesu/amp" 1.99 and 0.99 in turn: once "/kesu/x1" is lit, every message changes
// it and so reaches the sender.
struct Gains {
  VuoOscMessage amp[2] = {message("/kesu/amp", "1.99", "float32"),
                          message("/kesu/amp", "0.99", "float32")};
  Gains() {
    for (VuoOscMessage m : amp) VuoOscMessage_retain(m);
  }
  ~Gains() {
    for (VuoOscMessage m : amp) VuoOscMessage_release(m);
  }
  Gains(const Gains &) = delete;
  Gains &operator=(const Gains &) = delete;
  VuoOscMessage next(long i) const { return amp[i & 1]; }
};

// Two pictures of range(0) x range(1): plain, and with the leftmost tenth lit.
struct Pictures {
  VuoImage picture[2];
  explicit Pictures(const benchmark::State &bench) {
    const auto w = static_cast<unsigned long>(bench.range(0));
    const auto h = static_cast<unsigned long>(bench.range(1));
    picture[0] = road::picture(w, h, 100);
    picture[1] = road::picture(w, h, 100, w / 10, 255);
    for (VuoImage p : picture) VuoImage_retain(p);
  }
  ~Pictures() {
    for (VuoImage p : picture) VuoImage_release(p);
  }
  Pictures(const Pictures &) = delete;
  Pictures &operator=(const Pictures &) = delete;
  VuoImage next(long i) const { return picture[i & 1]; }
};

}  // namespace road
