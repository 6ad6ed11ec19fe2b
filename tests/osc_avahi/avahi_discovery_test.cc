// AvahiDiscovery against a real avahi-daemon in its sandbox (run through
// avahi-sandbox): browsing and resolving what avahi-publish announces, removal, our
// own advertisements as avahi-browse sees them, renaming on a name clash, the loss
// of the daemon, and its return.
#include "platform/osc/avahi/avahi_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/osc/osc_test_support.h"
#include "tests/osc_avahi/avahi_test_support.h"

namespace kesu::osc {
namespace {

using test::browseSeesName;
using test::browseShows;
using test::Child;
using test::eventually;

// Runs each test against a live daemon, with a backend that has already connected. What the
// backend discovers arrives at a recorder, while what it advertises is checked from outside
// through avahi-browse. Both arrive with a delay, so the tests wait with eventually() before they
// check a state, and they confirm one step before starting the next when the order matters. A log
// capture runs throughout, so tests can also check what was logged or that nothing was.
class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp() here, before the backend exists.
    KESU_REQUIRE_AVAHI_SANDBOX();
    discovery_ = AvahiDiscovery::start();
    ASSERT_TRUE(discovery_);
    // A fatal failure here keeps the test body from running against a backend that is not
    // connected.
    ASSERT_TRUE(eventually([&] { return discovery_->connected(); }))
        << "the daemon in the sandbox did not answer";
  }
  void TearDown() override {
    // Null after a skip or a failed start, and in the test that destroys the backend itself.
    if (discovery_) discovery_->stopBrowsing();
  }

  // Returns the handle that withdraw() and advertisedName() take. The check is non-fatal because a
  // fatal one cannot be used in a function that returns a value.
  uint64_t advertise(const char *name, uint16_t port, const char *type) {
    uint64_t handle = discovery_->advertise(name, port, type, nullptr);
    EXPECT_NE(handle, 0u);
    return handle;
  }

  // Members are destroyed in reverse order, so the backend goes first, while the recorder it
  // reports to and the log capture still exist.
  osc_test::LogCapture logs_;
  test::Recorder recorder_;
  std::unique_ptr<AvahiDiscovery> discovery_;
};

TEST_F(AvahiDiscoveryTest, ResolvesPublishedServicesWithTheirTxtType) {
  discovery_->startBrowsing(&recorder_);
  Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  Child client({"avahi-publish", "-s", "Stage Laptop", "_osc._udp", "9000", "type=client"});
  Child untyped({"avahi-publish", "-s", "Plain", "_osc._udp", "7000", "colour=blue"});

  ASSERT_TRUE(eventually([&] {
    return recorder_.hasResolved("Studio") && recorder_.hasResolved("Stage Laptop") &&
           recorder_.hasResolved("Plain");
  }));
  // The host has two addresses: both are reported (the resolver alone gives one).
  EXPECT_TRUE(eventually([&] { return recorder_.addresses("Studio") == test::sandboxAddresses(); }))
      << ::testing::PrintToString(recorder_.addresses("Studio"));
  ServiceRecord studio = recorder_.first("Studio");
  // Each record carries a single address, so a host with two addresses is reported through
  // separate records, which addresses() merges.
  EXPECT_EQ(studio.addresses.size(), 1u);
  EXPECT_EQ(studio.port, 1234);
  EXPECT_EQ(studio.type, "server");
  ServiceRecord laptop = recorder_.first("Stage Laptop");
  EXPECT_EQ(laptop.port, 9000);
  EXPECT_EQ(laptop.type, "client");
  // A TXT record without a `type=` entry still resolves and leaves the type empty.
  EXPECT_EQ(recorder_.first("Plain").type, "");

  // Ending avahi-publish withdraws its service. The check after the wait makes sure that only the
  // stopped service is reported as removed.
  server.stop();
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
  EXPECT_FALSE(recorder_.hasRemoved("Stage Laptop"));
}

TEST_F(AvahiDiscoveryTest, ServicesAlreadyThereAreReportedWhenBrowsingStarts) {
  Child server({"avahi-publish", "-s", "Early", "_osc._udp", "1234", "type=server"});
  // Waits until another browser sees the service. Without this, it could appear after browsing
  // starts, and the test would cover a new arrival instead.
  ASSERT_TRUE(eventually([&] { return browseShows("Early", "1234", "type=server"); }));
  discovery_->startBrowsing(&recorder_);
  EXPECT_TRUE(eventually([&] { return recorder_.hasResolved("Early"); }));
}

TEST_F(AvahiDiscoveryTest, NothingIsReportedAfterBrowsingStops) {
  discovery_->startBrowsing(&recorder_);
  Child first({"avahi-publish", "-s", "First", "_osc._udp", "1234", "type=server"});
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("First"); }));
  discovery_->stopBrowsing();
  // Taken after stopBrowsing() returns, so any later report raises the count.
  size_t before = recorder_.calls();

  Child later({"avahi-publish", "-s", "Later", "_osc._udp", "1235", "type=server"});
  // One service appears and another vanishes, each confirmed by avahi-browse. The unchanged count
  // therefore means that the reports were held back, not that nothing had happened yet.
  ASSERT_TRUE(eventually([&] { return browseShows("Later", "1235", "type=server"); }));
  first.stop();
  ASSERT_TRUE(eventually([&] { return !browseSeesName("First"); }));
  EXPECT_EQ(recorder_.calls(), before);

  // Browsing again starts from what is there now.
  test::Recorder again;
  discovery_->startBrowsing(&again);
  EXPECT_TRUE(eventually([&] { return again.hasResolved("Later"); }));
  // This recorder began empty, so a match could only come from the second round of browsing.
  EXPECT_FALSE(again.hasResolved("First"));
  discovery_->stopBrowsing();  // before `again` goes
}

TEST_F(AvahiDiscoveryTest, OwnAdvertisementsAreSeenAndWithdrawn) {
  uint64_t receiver = advertise("Vuo OSC Server", 5000, "server");
  uint64_t sender = advertise("KESU-OUT", 1234, "client");
  EXPECT_TRUE(eventually([&] {
    return browseShows("Vuo OSC Server", "5000", "type=server") &&
           browseShows("KESU-OUT", "1234", "type=client");
  }));

  discovery_->withdraw(sender);
  EXPECT_TRUE(eventually([&] { return !browseSeesName("KESU-OUT"); }));
  // Withdrawing one advertisement must leave the other in place.
  EXPECT_TRUE(browseShows("Vuo OSC Server", "5000", "type=server"));
  discovery_->withdraw(receiver);
  discovery_->withdraw(receiver);  // twice: ignored
  EXPECT_TRUE(eventually([&] { return !browseSeesName("Vuo OSC Server"); }));
  // Neither the ordinary calls nor the repeated withdrawal may write a log line.
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(AvahiDiscoveryTest, OwnAdvertisementsAreDiscoveredLikeAnyOther) {
  discovery_->startBrowsing(&recorder_);
  advertise("Vuo OSC Server", 5000, "server");
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Vuo OSC Server"); }));
  EXPECT_EQ(recorder_.first("Vuo OSC Server").type, "server");
  EXPECT_EQ(recorder_.first("Vuo OSC Server").port, 5000);
}

TEST_F(AvahiDiscoveryTest, ATakenNameIsReplacedByAnAlternative) {
  // Two devices of one name on different ports: mDNS needs distinct names.
  uint64_t a = advertise("KESU-OUT", 1234, "client");
  // Same name and type but another port, so this is a different service and cannot share the first
  // one's entry.
  uint64_t b = advertise("KESU-OUT", 1235, "client");
  ASSERT_TRUE(eventually([&] {
    return browseShows("KESU-OUT", "1234", "type=client") &&
           browseShows("KESU-OUT #2", "1235", "type=client");
  }));
  // advertisedName() gives the name in use, which can differ from the one requested.
  EXPECT_EQ(discovery_->advertisedName(a), "KESU-OUT");
  EXPECT_EQ(discovery_->advertisedName(b), "KESU-OUT #2");

  // A name that another program holds is renamed too.
  Child other({"avahi-publish", "-s", "Studio", "_osc._udp", "4000", "type=server"});
  // The other program must hold the name first, so that the clash falls on our advertisement.
  ASSERT_TRUE(eventually([&] { return browseShows("Studio", "4000", "type=server"); }));
  uint64_t c = advertise("Studio", 5000, "server");
  EXPECT_TRUE(eventually([&] { return browseShows("Studio #2", "5000", "type=server"); }));
  EXPECT_EQ(discovery_->advertisedName(c), "Studio #2");
}

TEST_F(AvahiDiscoveryTest, IdenticalAdvertisementsShareOneServiceUntilTheLastGoes) {
  // A sender's destinations all advertise its name at its port, and a re-targeted
  // sender advertises again before the old one is released: the daemon sees one
  // service, which must outlast the first withdrawal.
  uint64_t a = advertise("KESU-OUT", 1234, "client");
  uint64_t b = advertise("KESU-OUT", 1234, "client");
  ASSERT_TRUE(eventually([&] { return browseShows("KESU-OUT", "1234", "type=client"); }));
  // No "#2" here, unlike a clash: name, port and type all match, so both handles stand for the
  // same service.
  EXPECT_EQ(discovery_->advertisedName(b), "KESU-OUT");
  discovery_->withdraw(a);
  // An empty name shows that the withdrawal has taken effect. Checking the service before that
  // could pass merely because nothing had been withdrawn yet.
  ASSERT_TRUE(eventually([&] { return discovery_->advertisedName(a).empty(); }));
  EXPECT_TRUE(browseShows("KESU-OUT", "1234", "type=client"));
  discovery_->withdraw(b);
  EXPECT_TRUE(eventually([&] { return !browseSeesName("KESU-OUT"); }));
}

TEST_F(AvahiDiscoveryTest, AdvertisementsEndWithTheBackend) {
  advertise("Short Lived", 5001, "server");
  ASSERT_TRUE(eventually([&] { return browseShows("Short Lived", "5001", "type=server"); }));
  // Destroys the backend without calling withdraw(), so its end alone must take the service off
  // the network.
  discovery_.reset();
  EXPECT_TRUE(eventually([&] { return !browseSeesName("Short Lived"); }));
}

// Run on its own (by the avahi_daemon_loss test), since it kills the daemon.
TEST_F(AvahiDiscoveryTest, DaemonLoss_IsLoggedOnceAndReportsEveryServiceGone) {
  // Other tests need the same daemon, so an ordinary run skips this one unless the variable is
  // set.
  if (!std::getenv("KESU_AVAHI_DAEMON_LOSS"))
    GTEST_SKIP() << "kills the daemon: run by the avahi_daemon_loss test";
  Child server({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  discovery_->startBrowsing(&recorder_);
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Studio"); }));
  ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
  // The publisher has not been stopped by the test, so the removal comes from losing the daemon.
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
  EXPECT_TRUE(eventually([&] { return !discovery_->connected(); }));
  // Calls after the loss are accepted and do nothing.
  discovery_->withdraw(advertise("After", 5000, "server"));
  discovery_->stopBrowsing();
  discovery_->startBrowsing(&recorder_);
  std::vector<std::string> lines = logs_.lines();
  // Exactly one line: the advertise, withdraw and browsing calls made after the loss must not add
  // their own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("OSC service discovery lost the mDNS daemon"), std::string::npos)
      << lines[0];
}

// Run on its own (by the avahi_daemon_restart test), since it stops the daemon and
// starts another.
TEST_F(AvahiDiscoveryTest, DaemonRestart_DiscoveryAndAdvertisingComeBackByThemselves) {
  if (!std::getenv("KESU_AVAHI_DAEMON_RESTART"))
    GTEST_SKIP() << "stops the daemon: run by the avahi_daemon_restart test";
  Child before({"avahi-publish", "-s", "Studio", "_osc._udp", "1234", "type=server"});
  advertise("Ours", 5002, "client");
  discovery_->startBrowsing(&recorder_);
  ASSERT_TRUE(eventually([&] { return recorder_.hasResolved("Studio"); }));
  ASSERT_TRUE(eventually([&] { return browseShows("Ours", "5002", "type=client"); }));

  ASSERT_EQ(std::system("avahi-daemon --kill"), 0);
  EXPECT_TRUE(eventually([&] { return recorder_.hasRemoved("Studio"); }));
  // The loss must be noticed before the next advertisement, or that one could still go to the old
  // connection.
  EXPECT_TRUE(eventually([&] { return !discovery_->connected(); }));
  // Made while the daemon is away: it waits, and goes out when the daemon is back.
  advertise("Made Meanwhile", 5003, "server");
  // The variable holds the shell command that starts the daemon, and a result of 0 means it
  // succeeded.
  ASSERT_EQ(std::system(std::getenv("KESU_AVAHI_START")), 0) << "the daemon did not start again";

  // Allows 20 seconds for reconnecting, twice the default wait.
  EXPECT_TRUE(eventually([&] { return discovery_->connected(); }, std::chrono::seconds(20)));
  // A new name is needed because the recorder still holds "Studio" from before the loss, so
  // waiting for that name would succeed at once.
  Child after({"avahi-publish", "-s", "Studio Again", "_osc._udp", "1235", "type=server"});
  EXPECT_TRUE(eventually([&] { return recorder_.hasResolved("Studio Again"); }));
  // Advertised once, before the daemon was stopped, so its return shows that the backend publishes
  // it again without a new call.
  EXPECT_TRUE(eventually([&] { return browseShows("Ours", "5002", "type=client"); }));
  EXPECT_TRUE(eventually([&] { return browseShows("Made Meanwhile", "5003", "type=server"); }));
  std::vector<std::string> lines = logs_.lines();
  // One line for the loss and one for the recovery, in that order, with nothing logged for
  // attempts in between.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("OSC service discovery lost the mDNS daemon"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("OSC service discovery found the mDNS daemon again"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace kesu::osc
