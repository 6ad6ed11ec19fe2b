// The soak: the real program under a steady load (frames from kesu-publish, control
// messages, bundles read back) for as long as wanted, with what it costs and what it
// counts sampled over time, and the accounting checked at the end. The soak driver
// runs one for a given time; the fault and flood test runs one per case of its table
// and injects the case's fault into it.
//
// Everything runs through tools/harness, so it is meant to run inside a private
// network namespace with only loopback (tools/netns-run).
//
// Thread safety: a Soak is driven from one thread; its load runs on threads of its own.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/harness/harness.h"

namespace kesu::soak {

using harness::Millis;
using namespace std::chrono_literals;

// The program's own counts, from the two lines it logs on SIGHUP (and once a minute).
struct ProgramCounts {
  uint64_t framesFired = 0, framesRan = 0, framesDropped = 0, framesDiscarded = 0;
  uint64_t controlRan = 0, inFlight = 0;
  uint64_t eventsFinished = 0, eventsDropped = 0;
};
// The counts of the last pair of lines tagged `when` ("status", "counts", "stopped")
// in `log`, if there is one.
std::optional<ProgramCounts> parseCounts(const std::string &log, const std::string &when);
// Asks a running program for its counts (SIGHUP) and waits for them, at most `limit`.
std::optional<ProgramCounts> askCounts(harness::Process &program, Millis limit = 10s);

// Datagrams that the kernel dropped at the UDP socket bound to local `port` in this
// network namespace (its receive buffer was full), from /proc/net/udp; nothing when no
// socket has that port.
std::optional<uint64_t> udpDrops(uint16_t port);

struct Options {
  std::string frameSize = "1280x720";  // of kesu-publish's pattern
  double framesPerSecond = 30;         // paced here, one step at a time
  double controlPerSecond = 20;        // "/kesu/amp" messages
  bool readBundles = true;             // a receiver on port 1234
  std::vector<std::string> programArgs;
  // Leaves the program the system's D-Bus (and so its mDNS daemon) instead of cutting
  // it off: for a sandbox with a daemon of its own.
  bool systemBus = false;
};

// One row of the record.
struct Sample {
  double seconds = 0;  // since the load began
  harness::ProcessStats process;
  uint64_t framesPublished = 0, bundles = 0, controlSent = 0, udpDrops = 0;
  uint64_t otherSent = 0;  // datagrams to the control port that are no control message
  ProgramCounts counts;
};
std::string csvHeader();
std::string csvRow(const Sample &sample);

class Soak {
 public:
  explicit Soak(Options options = {});
  ~Soak();
  Soak(const Soak &) = delete;
  Soak &operator=(const Soak &) = delete;

  // Starts the program and the publisher, waits for the control socket and the first
  // bundle, then starts the load. "" or what went wrong.
  std::string start();

  // The program's figures now (asks it for its counts).
  std::optional<Sample> sample();

  // Faults.
  // Kills the publisher with SIGKILL; pacing waits until one is started again.
  void killPublisher();
  // A new kesu-publish (of `frameSize`, else the options'), paced like the first.
  void startPublisher(const std::string &frameSize = {});
  // Frames published by others than our kesu-publish (a test's own server), so that
  // the accounting knows them.
  void addPublished(uint64_t frames) { published_ += frames; }
  // Frames per second from now on; 0 is as fast as the publisher can go.
  void setFrameRate(double framesPerSecond);
  // Closes the bundle port (nothing listens on 1234 then) and opens it again; the
  // bundles counted go on from where they were.
  void closeBundlePort();
  void openBundlePort();
  // Stops and restarts the control messages (for floods that send their own).
  void pauseControl(bool paused) { controlPaused_ = paused; }
  void addControlSent(uint64_t messages) { controlSent_ += messages; }
  // Datagrams sent to the control port that are no control message (a test's
  // malformed ones). The kernel drops them like any other when the socket is full, so
  // its drop count no longer says how many control messages it dropped, only a range.
  void addOtherDatagramsSent(uint64_t datagrams) { otherSent_ += datagrams; }

  // finish() fails when the program's stop (SIGTERM to exit) takes longer than this.
  void setStopBound(Millis bound) { stopBound_ = bound; }
  // How long the stop took in finish(), in nanoseconds.
  int64_t stopDurationNs() const { return stopDurationNs_; }

  harness::Process &program() { return *program_; }
  harness::BundleReceiver *bundles() { return bundles_.get(); }
  const std::string &serverDirectory() const { return directory_.path(); }
  // The program's log since it started.
  std::string log() const { return program_->errorText(); }

  // Stops the load and the publisher, waits until the program has run what it took in,
  // takes the final sample and stops the program (SIGTERM). The failures of the
  // accounting, one line each: every frame fired ran or was reported dropped, no more
  // frames were fired than published (which holds whatever instant a publisher was
  // killed at), every control message that reached the socket ran (of the datagrams
  // that the kernel dropped, at most all and at least all but the other datagrams sent
  // were control messages), the program stopped with status 0. `final` receives the
  // last sample.
  std::vector<std::string> finish(Sample *final = nullptr);

 private:
  void pace();
  void sendControl();
  // Sleeps until `next` + `period` (now, when that has passed), which becomes `next`;
  // returns early once the soak stops.
  void waitForTurn(int64_t &next, int64_t period);
  // Adds the frames that the publisher has confirmed since the last call.
  void collectPublished();
  // Kills the publisher, if there is one, and adds what it confirmed.
  void endPublisher();

  Options options_;
  harness::TempDir directory_;
  std::unique_ptr<harness::Process> program_;
  std::unique_ptr<harness::BundleReceiver> bundles_;
  int64_t startNs_ = 0;

  std::mutex publisherMutex_;
  std::unique_ptr<harness::Process> publisher_;  // guarded by publisherMutex_
  size_t publisherReadAt_ = 0;                   // guarded by publisherMutex_
  std::atomic<uint64_t> published_{0};
  std::atomic<int64_t> framePeriodNs_{0};
  std::atomic<uint64_t> bundlesBefore_{0};  // counted by receivers closed since
  std::atomic<uint64_t> step_{0};

  Millis stopBound_{30000};
  int64_t stopDurationNs_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> controlPaused_{false};
  std::atomic<uint64_t> controlSent_{0};
  std::atomic<uint64_t> otherSent_{0};
  std::thread pacer_, controller_;
};

}  // namespace kesu::soak
