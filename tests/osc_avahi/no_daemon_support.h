// Shared by the no-daemon programs. libdbus reads the bus address once per process,
// so each situation without a daemon is a program of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/osc/avahi/avahi_discovery.h"
#include "tests/osc/osc_test_support.h"
#include "tests/osc_avahi/avahi_test_support.h"

namespace kesu::test {

using Clock = std::chrono::steady_clock;

// The start-up work that must not wait for a daemon: start, advertise, browse.
// Returns how long it took.
inline Clock::duration startUp(Recorder &recorder, std::unique_ptr<osc::AvahiDiscovery> &out) {
  auto t0 = Clock::now();
  out = osc::AvahiDiscovery::start();
  if (out) {
    out->advertise("Vuo OSC Server", 5000, "server", nullptr);
    out->advertise("KESU-OUT", 1234, "client", nullptr);
    out->startBrowsing(&recorder);
  }
  return Clock::now() - t0;
}

// A bound that catches waiting, not a benchmark: start-up only hands work to the
// poll thread, which takes microseconds; waiting for a bus or a daemon takes far
// longer (bench/osc_avahi measures it).
constexpr auto kNoWait = std::chrono::milliseconds(200);

inline void expectTheOffLine(osc_test::LogCapture &logs) {
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("OSC service discovery is off: no mDNS daemon answered"),
            std::string::npos)
      << lines[0];
}

}  // namespace kesu::test
