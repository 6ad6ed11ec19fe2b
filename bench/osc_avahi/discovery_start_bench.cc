// Start-up cost of OSC discovery: making a backend, advertising a receiver and a
// sender and starting to browse, as the OSC nodes' initialisation does. The Avahi
// backend hands all of it to its own thread, so start-up should cost about what the
// in-process backend costs, daemon or not. Teardown is outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/osc/avahi/avahi_discovery.h"
#include "platform/osc/osc_log.h"

namespace {

using namespace kesu::osc;

struct Ignore : DiscoveryListener {
  void serviceResolved(const ServiceRecord &) override {}
  void serviceRemoved(const ServiceRecord &) override {}
} ignore;

void startUp(DiscoveryBackend &backend) {
  backend.advertise("Vuo OSC Server", 5000, "server", nullptr);
  backend.advertise("KESU-OUT", 1234, "client", nullptr);
  backend.startBrowsing(&ignore);
}

void BM_StartUp_InProcess(benchmark::State &state) {
  for (auto _ : state) {
    auto backend = std::make_unique<InProcessDiscovery>();
    startUp(*backend);
    state.PauseTiming();
    backend->stopBrowsing();
    backend.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUp_InProcess);

void BM_StartUp_Avahi(benchmark::State &state) {
  for (auto _ : state) {
    std::unique_ptr<AvahiDiscovery> backend = AvahiDiscovery::start();
    if (!backend) {
      state.SkipWithError("no poll thread");
      break;
    }
    startUp(*backend);
    state.PauseTiming();
    backend->stopBrowsing();
    backend.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUp_Avahi);

}  // namespace

int main(int argc, char **argv) {
  // The "no daemon" line would come once per backend made.
  setLogSink([](const char *) {});
  if (!std::getenv("KESU_AVAHI_SANDBOX"))
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kesu-no-bus", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
