// AvahiDiscovery with no bus and no daemon: start-up does not wait, one line says so,
// and every call is accepted and does nothing.
#include <gtest/gtest.h>

#include "tests/osc_avahi/no_daemon_support.h"

namespace kesu::osc {
namespace {

using namespace kesu::test;

TEST(NoDaemon, SaysSoOnceAndStaysInert) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kesu-no-bus", 1);
  osc_test::LogCapture logs;
  Recorder recorder;
  std::unique_ptr<AvahiDiscovery> discovery;
  EXPECT_LT(startUp(recorder, discovery), kNoWait);
  ASSERT_TRUE(discovery);
  ASSERT_TRUE(eventually([&] { return discovery->settled(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(discovery->connected());

  // Later calls change nothing and add no line.
  discovery->withdraw(discovery->advertise("Another", 5001, "server", nullptr));
  discovery->stopBrowsing();
  discovery->startBrowsing(&recorder);
  auto t0 = Clock::now();
  discovery.reset();
  EXPECT_LT(Clock::now() - t0, kNoWait);

  expectTheOffLine(logs);
  EXPECT_EQ(recorder.calls(), 0u);
}

}  // namespace
}  // namespace kesu::osc
