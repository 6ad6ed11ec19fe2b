#include "tools/soak/soak.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kesu::soak {

using harness::monotonicNs;
using harness::Process;

// Takes the last report with this label in the log. The frames line must yield six numbers and a
// totals line must follow it; anything less gives no result rather than half a report.
std::optional<ProgramCounts> parseCounts(const std::string &log, const std::string &when) {
  const std::string frames = "kesu: " + when + ": frames ";
  const std::string events = "kesu: " + when + ": ";
  size_t at = log.rfind(frames);
  if (at == std::string::npos) return std::nullopt;
  ProgramCounts c;
  unsigned long long fired, ran, dropped, discarded, control, inFlight;
  if (sscanf(log.c_str() + at + frames.size(),
             "%llu fired, %llu ran, %llu dropped, %llu discarded on arrival; control messages "
             "%llu ran; %llu events in flight",
             &fired, &ran, &dropped, &discarded, &control, &inFlight) != 6)
    return std::nullopt;
  // The totals follow, on the next line of the pair; a line of another thread may
  // come between them.
  unsigned long long finished = 0, eventsDropped = 0;
  bool found = false;
  // Each match begins at a newline, so the text to scan starts one past it plus the prefix. A line
  // with this prefix that does not go on with the totals fails the scan, and the search moves on.
  for (size_t line = log.find('\n' + events, at); !found && line != std::string::npos;
       line = log.find('\n' + events, line + 1))
    found = sscanf(log.c_str() + line + 1 + events.size(), "%llu events finished, %llu dropped",
                   &finished, &eventsDropped) == 2;
  if (!found) return std::nullopt;
  c.framesFired = fired, c.framesRan = ran, c.framesDropped = dropped;
  c.framesDiscarded = discarded, c.controlRan = control, c.inFlight = inFlight;
  c.eventsFinished = finished, c.eventsDropped = eventsDropped;
  return c;
}

std::optional<ProgramCounts> askCounts(Process &program, Millis limit) {
  // Remembered before the signal, so that an earlier report cannot pass for the answer to this
  // one.
  size_t from = program.errorText().size();
  program.signal(SIGHUP);
  const int64_t end = monotonicNs() + int64_t(limit.count()) * 1000000;
  for (;;) {
    // The totals close the pair; the pair is whole once their line has ended.
    std::string log = program.errorText();
    size_t status = log.find(" events finished, ", from);
    if (status != std::string::npos && log.find('\n', status) != std::string::npos)
      if (auto counts = parseCounts(log.substr(from), "status")) return counts;
    // Checked after parsing, so that a report completed just before the program ended still
    // counts.
    if (monotonicNs() > end || !program.running()) return std::nullopt;
    program.waitForError(" dropped\n", 100ms, from);
  }
}

// Returns the kernel's drop count for the first IPv4 UDP socket on the port. No result means that
// no such socket was found, which start() uses to tell whether the program has bound its port yet.
std::optional<uint64_t> udpDrops(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[8];
  // The table writes ports as four upper-case hex digits, so 5000 is looked for as ":1388" at the
  // end of the local address.
  snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    if (f.size() < 13 || f[1].size() < 5 || f[1].compare(f[1].size() - 5, 5, wanted) != 0)
      continue;
    return std::stoull(f[12]);
  }
  return std::nullopt;
}

std::string csvHeader() {
  return "seconds,rss_kib,fds,threads,cpu_s,frames_published,frames_fired,frames_ran,"
         "frames_dropped,frames_discarded,bundles,control_sent,control_ran,socket_drops,"
         "in_flight";
}

// The columns must stay in the order of csvHeader(), since nothing else ties the two together.
std::string csvRow(const Sample &s) {
  char row[512];
  snprintf(row, sizeof row,
           "%.1f,%" PRIu64 ",%ld,%ld,%.2f,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
           ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64,
           s.seconds, s.process.residentBytes / 1024, s.process.openDescriptors,
           s.process.threads, s.process.cpuSeconds, s.framesPublished, s.counts.framesFired,
           s.counts.framesRan, s.counts.framesDropped, s.counts.framesDiscarded, s.bundles,
           s.controlSent, s.counts.controlRan, s.udpDrops, s.counts.inFlight);
  return row;
}

Soak::Soak(Options options) : options_(std::move(options)) {
  setFrameRate(options_.framesPerSecond);
  // A publisher killed on purpose must not take the soak with it through its stdin.
  signal(SIGPIPE, SIG_IGN);
}

// Covers a run that did not reach finish(), as destroying a joinable thread ends the process.
// stopping_ is set first, or the joins would wait for loops that go on.
Soak::~Soak() {
  stopping_ = true;
  if (pacer_.joinable()) pacer_.join();
  if (controller_.joinable()) controller_.join();
}

std::string Soak::start() {
  if (directory_.path().empty()) return "cannot make a server directory";
  if (options_.readBundles) {
    // Bound before the program starts, so that its first bundles find a receiver.
    bundles_ = std::make_unique<harness::BundleReceiver>();
    if (!bundles_->ok()) return "cannot bind the bundle port";
  }
  if (options_.systemBus) {
    std::vector<std::string> argv = options_.programArgs;
    argv.insert(argv.begin(), harness::programPath());
    program_ = std::make_unique<Process>(Process::Options{
        argv, {"KESU_FRAMESHARING_DIR=" + directory_.path()}, false, true});
  } else {
    program_ = std::make_unique<Process>(
        harness::startProgram(directory_.path(), options_.programArgs));
  }
  if (!program_->waitForError("kesu: running", 30s)) return "kesu did not start:\n" + log();
  // Messages sent before the socket is bound never reach it, and are not the program's.
  if (!harness::eventually([] { return udpDrops(harness::kControlPort).has_value(); }, 30s))
    return "kesu bound no socket to port 5000:\n" + log();
  startPublisher();
  startNs_ = monotonicNs();
  pacer_ = std::thread([this] { pace(); });
  controller_ = std::thread([this] { sendControl(); });
  if (options_.readBundles && !bundles_->waitForBundle(0, 60s))
    return "no bundle came within a minute:\n" + log();
  return "";
}

void Soak::startPublisher(const std::string &frameSize) {
  auto publisher = std::make_unique<Process>(harness::startPublisher(
      directory_.path(),
      {"--steps", "--size", frameSize.empty() ? options_.frameSize : frameSize}, true, true));
  publisher->waitForError("kesu-publish: serving", 10s);
  // At top speed the pipe is full most of the time: a full pipe must not hold the lock
  // that killing the publisher and sampling need.
  fcntl(publisher->stdinFd(), F_SETFL, O_NONBLOCK);
  std::lock_guard lock(publisherMutex_);
  endPublisher();  // one still running goes now
  publisher_ = std::move(publisher);
  publisherReadAt_ = 0;
}

void Soak::killPublisher() {
  std::lock_guard lock(publisherMutex_);
  endPublisher();
}

// Under publisherMutex_. Killed first and counted after, so that a frame it commits
// meanwhile is counted too.
void Soak::endPublisher() {
  if (!publisher_) return;
  publisher_->kill();  // its output is whole then
  collectPublished();
  publisher_.reset();
}

// Under publisherMutex_. kesu-publish writes a step's line before it commits the frame,
// so the lines never fall short of the frames that the program can have received.
void Soak::collectPublished() {
  if (!publisher_) return;
  // Counts the line ends since the last call, one per frame the publisher confirmed. Two whole
  // lines of 4 characters each and then a lone "2" add 2 and move the position to 8, so the
  // unfinished line counts once its end arrives.
  std::string out = publisher_->outputText();
  published_ += uint64_t(std::count(out.begin() + long(std::min(publisherReadAt_, out.size())),
                                    out.end(), '\n'));
  publisherReadAt_ = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
}

void Soak::setFrameRate(double framesPerSecond) {
  framePeriodNs_ = framesPerSecond > 0 ? int64_t(1e9 / framesPerSecond) : 0;
}

void Soak::closeBundlePort() {
  if (!bundles_) return;
  // Kept before the receiver goes, so that the total in sample() does not fall when the port is
  // closed and opened again.
  bundlesBefore_ += bundles_->count();
  bundles_.reset();
}

void Soak::openBundlePort() {
  if (!bundles_) bundles_ = std::make_unique<harness::BundleReceiver>();
}

void Soak::waitForTurn(int64_t &next, int64_t period) {
  // Adding to the last turn keeps the average rate steady. With a turn at 100 ms, a period of 33
  // ms and the time now 250 ms, 133 is past, so the turn becomes 250 and the missed ones are given
  // up.
  next += period;
  if (next < monotonicNs()) next = monotonicNs();  // behind: no burst to catch up
  // In short naps, so that a slow rate does not hold up the end.
  for (int64_t wait; !stopping_ && (wait = next - monotonicNs()) > 0;)
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(wait, int64_t(100000000))));
}

void Soak::pace() {
  int64_t next = monotonicNs();
  while (!stopping_) {
    const int64_t period = framePeriodNs_;
    bool full = false;
    {
      std::lock_guard lock(publisherMutex_);
      int unread = 0;
      // At top speed a step goes only once the publisher has taken the last one, so
      // that no backlog of steps outlasts the top speed.
      if (publisher_ && period == 0 && ioctl(publisher_->stdinFd(), FIONREAD, &unread) == 0 &&
          unread > 0) {
        full = true;
      } else if (publisher_) {
        // Lines are short, so a pipe with room takes a whole one. A publisher that died
        // meanwhile takes nothing; its confirmed frames count.
        std::string line = std::to_string(step_) + "\n";
        // The step moves on only when its whole line went in, so a line refused by a full pipe is
        // tried again with the same number.
        if (write(publisher_->stdinFd(), line.data(), line.size()) == ssize_t(line.size()))
          ++step_;
        else
          full = errno == EAGAIN;
      }
    }
    if (full) {
      // Slept outside the lock, so that killPublisher() and sample() can get in.
      std::this_thread::sleep_for(200us);
      continue;
    }
    waitForTurn(next, period);
  }
}

void Soak::sendControl() {
  harness::ControlSender control;
  // A rate of 20 gives 50 ms. The floor of 0.001 keeps a rate of 0 from dividing by zero; nothing
  // is sent then.
  const int64_t period = int64_t(1e9 / std::max(options_.controlPerSecond, 0.001));
  int64_t next = monotonicNs();
  uint64_t n = 0;
  while (!stopping_) {
    // Successful sends alone are counted, as finish() holds the count against an exact sum. The
    // values run from 0.5 at n = 0 to 1.49 at n = 99 and start again.
    if (!controlPaused_ && options_.controlPerSecond > 0) {
      // A gain from 0.5 to 1.5, so that the values stay alive.
      if (control.sendFloat("/kesu/amp", 0.5f + float(n++ % 100) / 100.0f)) ++controlSent_;
    }
    waitForTurn(next, period);
  }
}

std::optional<Sample> Soak::sample() {
  Sample s;
  s.seconds = double(monotonicNs() - startNs_) / 1e9;
  std::optional<harness::ProcessStats> stats = harness::readProcessStats(program_->pid());
  if (!stats) return std::nullopt;
  s.process = *stats;
  std::optional<ProgramCounts> counts = askCounts(*program_);
  if (!counts) return std::nullopt;
  s.counts = *counts;
  {
    std::lock_guard lock(publisherMutex_);
    collectPublished();
  }
  s.framesPublished = published_;
  s.bundles = bundlesBefore_ + (bundles_ ? bundles_->count() : 0);
  s.controlSent = controlSent_;
  s.otherSent = otherSent_;
  s.udpDrops = udpDrops(harness::kControlPort).value_or(0);
  return s;
}

std::vector<std::string> Soak::finish(Sample *final) {
  std::vector<std::string> failures;
  stopping_ = true;
  if (pacer_.joinable()) pacer_.join();
  if (controller_.joinable()) controller_.join();
  // Gone, its output is whole: a line still in the pipe cannot be missed by the count
  // of what was published.
  killPublisher();
  // What was taken in runs out: no event in flight, and the counts stay put.
  std::optional<Sample> last;
  ProgramCounts before;
  bool settled = harness::eventually(
      [&] {
        last = sample();
        if (!last) return true;
        bool same = last->counts.framesFired == before.framesFired &&
                    last->counts.controlRan == before.controlRan &&
                    last->counts.eventsFinished == before.eventsFinished;
        before = last->counts;
        return same && last->counts.inFlight == 0;
      },
      60s, 250ms);
  if (!last) {
    failures.push_back("the program did not answer for its counts (ended?):\n" + log());
    return failures;
  }
  if (!settled) failures.push_back("the program did not settle within a minute");
  const Sample &s = *last;
  const ProgramCounts &c = s.counts;
  char line[512];
  if (c.framesFired != c.framesRan + c.framesDropped) {
    snprintf(line, sizeof line,
             "frames: %" PRIu64 " fired, but %" PRIu64 " ran and %" PRIu64 " were dropped",
             c.framesFired, c.framesRan, c.framesDropped);
    failures.push_back(line);
  }
  if (c.framesFired + c.framesDiscarded > s.framesPublished) {
    snprintf(line, sizeof line,
             "frames: %" PRIu64 " fired and %" PRIu64 " discarded, but only %" PRIu64
             " published",
             c.framesFired, c.framesDiscarded, s.framesPublished);
    failures.push_back(line);
  }
  // Exact when only control messages were sent.
  const uint64_t controlDroppedAtMost = std::min(s.udpDrops, s.controlSent);
  const uint64_t controlDroppedAtLeast = s.udpDrops - std::min(s.udpDrops, s.otherSent);
  if (c.controlRan + controlDroppedAtMost < s.controlSent ||
      c.controlRan + controlDroppedAtLeast > s.controlSent) {
    snprintf(line, sizeof line,
             "control messages: %" PRIu64 " sent with %" PRIu64 " other datagrams, %" PRIu64
             " datagrams dropped by the kernel at the socket, but %" PRIu64 " ran",
             s.controlSent, s.otherSent, s.udpDrops, c.controlRan);
    failures.push_back(line);
  }
  if (final) *final = s;
  const int64_t stopAt = monotonicNs();
  program_->signal(SIGTERM);
  std::optional<int> status = program_->wait(30s);
  stopDurationNs_ = monotonicNs() - stopAt;
  if (stopDurationNs_ > int64_t(stopBound_.count()) * 1000000) {
    snprintf(line, sizeof line, "the stop took %" PRId64 " ms (bound: %lld ms)",
             stopDurationNs_ / 1000000, (long long)stopBound_.count());
    failures.push_back(line);
  }
  if (status != 0)
    failures.push_back("the program's stop ended with status " +
                       (status ? std::to_string(*status) : std::string("none (still running)")));
  return failures;
}

}  // namespace kesu::soak
