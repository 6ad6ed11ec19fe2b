// AvahiDiscovery with a bus socket that accepts and never answers (a hung bus): the
// client library's connect blocks, but only its own thread; start-up goes on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/osc_avahi/no_daemon_support.h"

namespace kesu::osc {
namespace {

using namespace kesu::test;

TEST(MuteBus, DoesNotHoldUpStartUp) {
  char dir[] = "/tmp/kesu-mute-bus-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/bus";
  int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 4), 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  osc_test::LogCapture logs;
  Recorder recorder;
  std::unique_ptr<AvahiDiscovery> discovery;
  EXPECT_LT(startUp(recorder, discovery), kNoWait);
  ASSERT_TRUE(discovery);

  // The client library is now waiting on the bus, which says nothing.
  pollfd pending{server, POLLIN, 0};
  ASSERT_EQ(poll(&pending, 1, 5000), 1) << "the client never called the bus";
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(discovery->settled());
  EXPECT_TRUE(logs.lines().empty());

  // The bus going away ends the wait at once, and the usual line follows.
  close(peer);
  close(server);
  ASSERT_TRUE(eventually([&] { return discovery->settled(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(discovery->connected());
  discovery.reset();
  expectTheOffLine(logs);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace kesu::osc
