// AvahiDiscovery with no bus and no daemon: start-up does not wait, one line says so,
// and every call is accepted and does nothing.
#include <gtest/gtest.h>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"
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

// The program's own start-up: the system backend installed, then the OSC nodes made
// as the lifecycle makes them. None of it waits, and the log says once why the
// lists stay empty.
TEST(NoDaemon, TheOscNodesStartAsWithoutDiscovery) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kesu-no-bus", 1);
  osc_test::LogCapture logs;
  auto t0 = Clock::now();
  useSystemDiscovery();
  VuoInstanceData lookUp = vuo_osc_get_output__nodeInstanceInit();
  VuoInstanceData receiver = vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice{nullptr, nullptr, 0});
  VuoInstanceData sender =
      vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice{nullptr, nullptr, 0});
  EXPECT_LT(Clock::now() - t0, kNoWait);
  VuoRetain(receiver);
  VuoRetain(sender);

  EXPECT_TRUE(eventually([&] { return !logs.lines().empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(discoveredOutputDevices().empty());
  EXPECT_TRUE(discoveredInputDevices().empty());
  vuo_osc_send__nodeInstanceFini(&sender);
  vuo_osc_receive2__nodeInstanceFini(&receiver);
  vuo_osc_get_output__nodeInstanceFini(&lookUp);
  VuoRelease(sender);
  VuoRelease(receiver);
  expectTheOffLine(logs);
}

}  // namespace
}  // namespace kesu::osc
