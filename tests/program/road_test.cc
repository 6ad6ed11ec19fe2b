// The whole road with real processes: kesu-publish serves frames, the program runs as a
// process of its own, the harness's own OSC decoder reads the bundles on port 1234 and
// oscsend (liblo) controls the program on port 5000.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "tools/harness/harness.h"
#include "tools/soak/soak.h"

using namespace kesu::harness;

namespace {

// How many times `text` occurs in `in`.
size_t occurrences(const std::string &in, const std::string &text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

constexpr const char *kWaitingLine =
    "waiting for a frame server whose name contains \"kesu-send\"";

class Road : public ::testing::Test {
 protected:
  TempDir dir;
  BundleReceiver bundles;
  std::optional<Process> program;

  void SetUp() override { ASSERT_TRUE(bundles.ok()); }

  void startKesu() {
    program.emplace(startProgram(dir.path()));
    ASSERT_TRUE(program->waitForError("kesu: running", 30s)) << program->errorText();
  }
  Process publish(std::vector<std::string> args) {
    return startPublisher(dir.path(), std::move(args));
  }
  // Sets the gain and waits for a bundle that it scaled.
  void setGain(const char *value) {
    ASSERT_TRUE(sendUntilBundle(
        bundles, [&] { return oscsend({"/kesu/amp", "f", value}) == 0; }, anyMeasurement))
        << "no bundle of scaled values after /kesu/amp " << value;
  }
  // Waits for `more` bundles after the first `after`, each within `limit` of the one
  // before; true when they came. A sanitizer build on a loaded machine brings them
  // slower, not at all only when the road has stalled.
  bool moreBundles(size_t after, size_t more = 3, Millis limit = 10s) {
    for (size_t index = after; index < after + more; ++index)
      if (!bundles.waitForBundle(index, limit)) return false;
    return true;
  }
  std::string log() const { return program ? program->errorText() : ""; }

  // Every bundle of every case has the program's layout, and the program stops cleanly.
  void TearDown() override {
    for (const Bundle &b : bundles.bundles()) {
      std::string error = layoutError(b);
      ASSERT_EQ("", error) << "a bundle";
    }
    EXPECT_TRUE(bundles.malformed().empty()) << bundles.malformed().front();
    if (program && program->running()) {
      program->signal(SIGTERM);
      EXPECT_EQ(0, program->wait(30s).value_or(-1)) << log();
    }
    if (HasFailure()) fprintf(stderr, "--- the program's log ---\n%s---\n", log().c_str());
  }
};

TEST_F(Road, BeforeTheGainIsSetOneBundleOfZerosAndThenNone) {
  // Frames come once the output device is set up: a frame that passed before the
  // start-up event reached the sender would send its bundle nowhere, and the zeros,
  // having passed their change filters, would not go out again.
  ASSERT_NO_FATAL_FAILURE(startKesu());
  ASSERT_TRUE(program->waitForError("Sending OSC \"KESU-OUT\"", 10s)) << log();
  Process publisher = publish({"--size", "64x36", "--fps", "100"});
  std::optional<Bundle> first = bundles.waitForBundle(0, 10s);
  ASSERT_TRUE(first) << "no bundle";
  ASSERT_EQ("", layoutError(*first));
  for (float v : first->values()) EXPECT_EQ(0.0f, v);
  ASSERT_TRUE(program->waitForError("receiving frames from", 10s));
  std::this_thread::sleep_for(1500ms);  // 150 moving frames, every value still 0
  EXPECT_EQ(1u, bundles.count());
  EXPECT_TRUE(publisher.running());
}

TEST_F(Road, TheGainScalesEveryMeasurement) {
  ASSERT_NO_FATAL_FAILURE(startKesu());
  // Moving frames until forty have run, then none: the measurements stay where the last
  // frame left them, and each gain recomputes the values from those at once. (Counted
  // as run, not as published: a sanitizer build on a loaded machine drops most of them
  // at the trigger, and the difference with the delayed frame needs several to run.)
  Process publisher = publish({"--size", "64x36", "--fps", "100"});
  ASSERT_TRUE(eventually(
      [&] {
        std::optional<kesu::soak::ProgramCounts> c = kesu::soak::askCounts(*program);
        return c && c->framesRan >= 40;
      },
      60s, 50ms))
      << log();
  publisher.kill();
  ASSERT_TRUE(bundles.waitForQuiet(300ms, 10s));

  size_t before = bundles.count();
  ASSERT_NO_FATAL_FAILURE(setGain("1"));
  std::optional<Bundle> one = bundles.waitForBundle(before, 10s);
  ASSERT_TRUE(one);
  ASSERT_TRUE(bundles.waitForQuiet(200ms, 10s));
  before = bundles.count();
  ASSERT_NO_FATAL_FAILURE(setGain("3"));
  std::optional<Bundle> three = bundles.waitForBundle(before, 10s);
  ASSERT_TRUE(three) << "no bundle after /kesu/amp 3";
  ASSERT_TRUE(bundles.waitForQuiet(200ms, 10s));
  EXPECT_EQ(before + 1, bundles.count()) << "one change of gain, one bundle";

  // The gain is the argument plus 0.01.
  const double ratio = 3.01 / 1.01;
  std::array<float, 12> a = one->values(), b = three->values();
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_GT(a[i], 0.0f) << kBundleAddresses[i] << ": the moving picture left no difference";
    EXPECT_NEAR(ratio, double(b[i]) / double(a[i]), 1e-5) << kBundleAddresses[i];
  }
  // The average: the ten boxes' sum over 5, averaged with that quotient the time before.
  double sumA = 0, sumB = 0;
  for (size_t i = 0; i < 10; ++i) sumA += a[i], sumB += b[i];
  EXPECT_NEAR((sumB / 5 + sumA / 5) / 2, double(b[11]), 1e-4 * double(b[11]));
}

TEST_F(Road, DisableStopsTheImageRoadAndEnableRestartsIt) {
  Process publisher = publish({"--size", "64x36", "--fps", "100"});
  ASSERT_NO_FATAL_FAILURE(startKesu());
  ASSERT_NO_FATAL_FAILURE(setGain("1"));
  ASSERT_TRUE(moreBundles(bundles.count(), 5)) << "moving frames give changing values";

  ASSERT_EQ(0, oscsend({"/kesu/disable", "T"}));
  ASSERT_TRUE(bundles.waitForQuiet(500ms, 10s)) << "bundles went on after /kesu/disable T";
  size_t stopped = bundles.count();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(stopped, bundles.count()) << "a frame reached the values while disabled";
  EXPECT_TRUE(publisher.running());

  ASSERT_EQ(0, oscsend({"/kesu/disable", "F"}));
  EXPECT_TRUE(moreBundles(stopped, 5)) << "no bundles after /kesu/disable F";
}

TEST_F(Road, EveryBundleHasTheTwelveValuesInOrder) {
  Process publisher = publish({"--size", "320x180", "--fps", "60"});
  ASSERT_NO_FATAL_FAILURE(startKesu());
  ASSERT_NO_FATAL_FAILURE(setGain("1"));
  ASSERT_TRUE(moreBundles(bundles.count(), 30));
  for (const Bundle &b : bundles.bundles()) ASSERT_EQ("", layoutError(b));
}

TEST_F(Road, AServerThatAppearsLaterIsFound) {
  ASSERT_NO_FATAL_FAILURE(startKesu());
  ASSERT_TRUE(program->waitForError(kWaitingLine, 10s));
  std::this_thread::sleep_for(300ms);
  Process publisher = publish({"--size", "64x36", "--fps", "100"});
  ASSERT_TRUE(program->waitForError("receiving frames from \"kesu-send\"", 10s));
  ASSERT_NO_FATAL_FAILURE(setGain("1"));
  EXPECT_TRUE(moreBundles(bundles.count(), 5));
}

TEST_F(Road, AServerThatDiesIsReplacedByTheNextMatch) {
  ASSERT_NO_FATAL_FAILURE(startKesu());
  Process a = publish({"--name", "cam kesu-send A", "--size", "64x36", "--fps", "100"});
  ASSERT_TRUE(program->waitForError("receiving frames from \"cam kesu-send A\"", 10s));
  Process b = publish({"--name", "cam kesu-send B", "--size", "64x36", "--fps", "100"});
  ASSERT_NO_FATAL_FAILURE(setGain("1"));
  ASSERT_TRUE(moreBundles(bundles.count(), 5));

  size_t logged = log().size();
  a.kill();
  ASSERT_TRUE(program->waitForError("receiving frames from \"cam kesu-send B\"", 10s, logged));
  std::this_thread::sleep_for(100ms);  // bundles of A's last frames may still be on the way
  EXPECT_TRUE(moreBundles(bundles.count(), 5)) << "no bundles from B's frames";
}

TEST_F(Road, EachLineForTheUserIsLoggedOnce) {
  // Port 5000 taken by another program (one that does not share it).
  int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kControlPort);
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr *>(&at), sizeof at));
  ASSERT_NO_FATAL_FAILURE(startKesu());
  // A server that is up before the program first looks leaves it nothing to wait for.
  ASSERT_TRUE(program->waitForError(kWaitingLine, 10s)) << log();
  Process publisher = publish({"--size", "64x36", "--fps", "100"});
  ASSERT_TRUE(program->waitForError("receiving frames from", 10s));
  std::this_thread::sleep_for(1s);
  close(taken);
  std::string text = log();
  for (const char *line : {kWaitingLine, "receiving frames from \"kesu-send\" of \"kesu-publish\"",
                           "Error: (port 5000) Address already in use",
                           "Sending OSC \"KESU-OUT\" to the broadcast addresses 127.0.0.1:1234",
                           "OSC service discovery is off"})
    EXPECT_EQ(1u, occurrences(text, line)) << line;
}

TEST_F(Road, AStopSignalStopsItCleanlyWhileFramesRun) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    Process publisher = publish({"--size", "640x360", "--fps", "100"});
    ASSERT_NO_FATAL_FAILURE(startKesu());
    ASSERT_NO_FATAL_FAILURE(setGain("1"));
    ASSERT_TRUE(moreBundles(bundles.count(), 5));
    program->signal(number);
    // Status 0 in the sanitizer build also means that LeakSanitizer found nothing.
    EXPECT_EQ(0, program->wait(30s).value_or(-1)) << log();
    EXPECT_TRUE(program->waitForError("stopped:", 1s)) << log();
    EXPECT_EQ(std::string::npos, log().find("Sanitizer")) << log();
    program.reset();
  }
}

}  // namespace
