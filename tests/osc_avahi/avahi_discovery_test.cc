// AvahiDiscovery against a real avahi-daemon in its sandbox (run through
// avahi-sandbox): browsing and resolving what avahi-publish announces, removal, our
// own advertisements as avahi-browse sees them, renaming on a name clash, and the
// loss of the daemon.
#include "platform/osc/avahi/avahi_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/osc_avahi/avahi_test_support.h"

namespace kesu::osc {
namespace {

using test::browseSeesName;
using test::browseShows;
using test::Child;
using test::eventually;

class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESU_REQUIRE_AVAHI_SANDBOX();
    discovery_ = AvahiDiscovery::start(recorder_, logs_.sink());
    ASSERT_TRUE(discovery_);
    ASSERT_TRUE(eventually([&] { return discovery_->connected(); }))
        << "the daemon in the sandbox did not answer";
  }

  test::Recorder recorder_;
  test::Logs logs_;
  std::unique_ptr<AvahiDiscovery> discovery_;
};

TEST_F(AvahiDiscoveryTest, ResolvesPublishedServicesByTheirTxtType) {
  discovery_->setBrowsing(true);
  Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  Child client({"avahi-publish", "-s", "Stage Laptop", "_osc._udp", "9000", "type=client"});
  Child untyped({"avahi-publish", "-s", "Plain", "_osc._udp", "7000"});

  ASSERT_TRUE(eventually([&] {
    return recorder_.hasResolved("Studio") && recorder_.hasResolved("Stage Laptop") &&
           recorder_.hasResolved("Plain");
  }));
  DiscoveredService studio = recorder_.first("Studio");
  EXPECT_EQ(studio.ipAddress, test::sandboxAddress());
  EXPECT_EQ(studio.port, 1234);
  EXPECT_TRUE(studio.isServer);
  DiscoveredService laptop = recorder_.first("Stage Laptop");
  EXPECT_EQ(laptop.port, 9000);
  EXPECT_FALSE(laptop.isServer);
  EXPECT_FALSE(recorder_.first("Plain").isServer);

  server.stop();
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
  EXPECT_FALSE(recorder_.hasRemoved("Stage Laptop"));
}

TEST_F(AvahiDiscoveryTest, ServicesAlreadyThereAreFoundWhenBrowsingStarts) {
  Child server({"avahi-publish", "-s", "Early", "_osc._udp", "1234", "type=server"});
  ASSERT_TRUE(eventually([&] { return browseShows("Early", "1234", "type=server"); }));
  discovery_->setBrowsing(true);
  EXPECT_TRUE(eventually([&] { return recorder_.hasResolved("Early"); }));
}

TEST_F(AvahiDiscoveryTest, StoppingBrowsingReportsEveryServiceGone) {
  Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  discovery_->setBrowsing(true);
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Studio"); }));
  discovery_->setBrowsing(false);
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
}

TEST_F(AvahiDiscoveryTest, OwnAdvertisementsAreSeenAndWithdrawn) {
  auto receiver = discovery_->advertise("Vuo OSC Server", 5000, OscServiceRole::server);
  auto sender = discovery_->advertise("KESU-OUT", 1234, OscServiceRole::client);
  EXPECT_TRUE(eventually([&] {
    return browseShows("Vuo OSC Server", "5000", "type=server") &&
           browseShows("KESU-OUT", "1234", "type=client");
  }));

  discovery_->withdraw(sender);
  EXPECT_TRUE(eventually([&] { return !browseSeesName("KESU-OUT"); }));
  EXPECT_TRUE(browseShows("Vuo OSC Server", "5000", "type=server"));
  discovery_->withdraw(receiver);
  discovery_->withdraw(receiver);  // twice: ignored
  EXPECT_TRUE(eventually([&] { return !browseSeesName("Vuo OSC Server"); }));
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(AvahiDiscoveryTest, ATakenNameIsReplacedByAnAlternative) {
  // Two devices of one name on different ports: mDNS needs distinct names.
  auto a = discovery_->advertise("KESU-OUT", 1234, OscServiceRole::client);
  auto b = discovery_->advertise("KESU-OUT", 1235, OscServiceRole::client);
  ASSERT_TRUE(eventually([&] {
    return browseShows("KESU-OUT", "1234", "type=client") &&
           browseShows("KESU-OUT #2", "1235", "type=client");
  }));
  EXPECT_EQ(discovery_->advertisedName(a), "KESU-OUT");
  EXPECT_EQ(discovery_->advertisedName(b), "KESU-OUT #2");

  // A name that another program holds is renamed too.
  Child other({"avahi-publish", "-s", "Studio", "_osc._udp", "4000", "type=server"});
  ASSERT_TRUE(eventually([&] { return browseShows("Studio", "4000", "type=server"); }));
  auto c = discovery_->advertise("Studio", 5000, OscServiceRole::server);
  EXPECT_TRUE(eventually([&] { return browseShows("Studio #2", "5000", "type=server"); }));
  EXPECT_EQ(discovery_->advertisedName(c), "Studio #2");
}

TEST_F(AvahiDiscoveryTest, OwnAdvertisementsAreDiscoveredLikeAnyOther) {
  discovery_->setBrowsing(true);
  discovery_->advertise("Vuo OSC Server", 5000, OscServiceRole::server);
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Vuo OSC Server"); }));
  EXPECT_TRUE(recorder_.first("Vuo OSC Server").isServer);
  EXPECT_EQ(recorder_.first("Vuo OSC Server").port, 5000);
}

TEST_F(AvahiDiscoveryTest, IdenticalAdvertisementsShareOneServiceUntilTheLastGoes) {
  // A sender's destinations all advertise its name at its port: one service for the
  // daemon, which stays while any of them does.
  auto a = discovery_->advertise("KESU-OUT", 1234, OscServiceRole::client);
  auto b = discovery_->advertise("KESU-OUT", 1234, OscServiceRole::client);
  ASSERT_TRUE(eventually([&] { return browseShows("KESU-OUT", "1234", "type=client"); }));
  EXPECT_EQ(discovery_->advertisedName(b), "KESU-OUT");
  discovery_->withdraw(a);
  ASSERT_TRUE(eventually([&] { return discovery_->advertisedName(a).empty(); }));
  EXPECT_TRUE(browseShows("KESU-OUT", "1234", "type=client"));
  discovery_->withdraw(b);
  EXPECT_TRUE(eventually([&] { return !browseSeesName("KESU-OUT"); }));
}

TEST_F(AvahiDiscoveryTest, AdvertisementsEndWithTheObject) {
  discovery_->advertise("Short Lived", 5001, OscServiceRole::server);
  ASSERT_TRUE(eventually([&] { return browseShows("Short Lived", "5001", "type=server"); }));
  discovery_.reset();
  EXPECT_TRUE(eventually([&] { return !browseSeesName("Short Lived"); }));
}

// Run on its own (its ctest entry filters it), since it kills the sandbox's daemon.
TEST_F(AvahiDiscoveryTest, DaemonLoss_IsLoggedOnceAndEmptiesTheLists) {
  if (!std::getenv("KESU_AVAHI_DAEMON_LOSS"))
    GTEST_SKIP() << "kills the daemon: run by the avahi_daemon_loss test";
  Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  discovery_->setBrowsing(true);
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Studio"); }));
  ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
  EXPECT_TRUE(eventually([&] { return !discovery_->connected(); }));
  // Calls after the loss are accepted and do nothing.
  discovery_->advertise("After", 5000, OscServiceRole::server);
  discovery_->setBrowsing(false);
  discovery_->setBrowsing(true);
  std::vector<std::string> lines = logs_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("lost the mDNS daemon"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kesu::osc
