// program_bench: runs kesu against kesu-publish and measures the whole road:
//   - idle: the program's CPU use with no frame server;
//   - per frame size: control-message-to-bundle latency, publish-to-bundle latency
//     (from the commit of a frame whose content changed to the first bundle that shows
//     it), frames accepted, dropped and skipped at a steady rate, and the program's CPU
//     time per frame, in all and by thread name;
//   - memory: the program's resident memory over many frames.
// With several --program options each size runs with each program in turn, and
// --rounds repeats that, so that builds compare in the same minutes on a busy machine.
// Run it inside tools/netns-run, so that the program's broadcasts stay on loopback.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/harness/harness.h"
#include "tools/soak/soak.h"

using namespace kesu::harness;

namespace {

struct Settings {
  std::vector<std::string> sizes = {"1280x720", "1920x1080", "3840x2160"};
  int changes = 100;         // publish-to-bundle samples per size
  int controls = 200;        // control-to-bundle samples per size
  int frames = 1000;         // frames of the steady-rate run per size
  double fps = 60;           // its rate
  int memoryFrames = 10000;  // frames of the memory run
  double memoryFps = 250;
  std::string memorySize = "1280x720";
  int idleSeconds = 5;
  std::vector<std::string> programs;  // none: the program built with this benchmark
  int rounds = 1;
};

// Thrown to main, so that the destructors on the way stop the processes started so far.
struct Failure {
  std::string what;
};
[[noreturn]] void fail(const std::string &what) { throw Failure{what}; }

struct Summary {
  size_t n = 0;
  double median = 0, p90 = 0, p99 = 0, max = 0;
};
Summary summarise(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  s.n = v.size();
  s.median = at(0.5);
  s.p90 = at(0.9);
  s.p99 = at(0.99);
  s.max = v.back();
  return s;
}
void printLatency(const char *what, const Summary &s) {
  printf("  %-28s n=%-4zu median %8.3f ms  p90 %8.3f  p99 %8.3f  max %8.3f\n", what, s.n,
         s.median, s.p90, s.p99, s.max);
}

// The program, started in its own frame-server directory, with the status it reports.
struct Kesu {
  TempDir dir;
  Process process;
  explicit Kesu(const char *path = nullptr) : process(startProgram(dir.path(), {}, path)) {
    if (!process.waitForError("kesu: running", 30s)) fail("kesu did not start:\n" + log());
  }
  ~Kesu() {
    process.signal(SIGTERM);
    std::optional<int> status = process.wait(30s);
    if (status != 0) fprintf(stderr, "program_bench: kesu ended with %d:\n%s", status.value_or(-1),
                             log().c_str());
  }
  std::string log() const { return process.errorText(); }
  ProcessStats stats() const {
    std::optional<ProcessStats> s = readProcessStats(process.pid());
    if (!s) fail("cannot read /proc of kesu");
    return *s;
  }
  // Events finished and dropped so far, as the program counts them (SIGHUP).
  std::pair<unsigned long, unsigned long> counts() {
    size_t from = log().size();
    std::optional<kesu::soak::ProgramCounts> c = kesu::soak::askCounts(process, 5s);
    if (!c) fail("cannot read kesu's status: " + log().substr(from));
    return {c->eventsFinished, c->eventsDropped};
  }
};

// A publisher of pattern steps on demand.
struct Stepper {
  Process process;
  size_t readAt = 0;
  Stepper(const std::string &dir, const std::string &size)
      : process(startPublisher(dir, {"--steps", "--size", size}, true, true)) {}
  // Publishes pattern step `step`; CLOCK_MONOTONIC just before the commit (and before
  // the line that the publisher writes ahead of it).
  int64_t publish(uint64_t step) {
    std::string line = std::to_string(step) + "\n";
    if (write(process.stdinFd(), line.data(), line.size()) != ssize_t(line.size()))
      fail("the publisher does not take steps");
    if (!process.waitForOutput("\n", 10s, readAt)) fail("the publisher did not publish");
    std::string out = process.outputText();
    size_t end = out.find('\n', readAt);
    unsigned long long gotStep = 0;
    long long ns = 0;
    if (sscanf(out.c_str() + readAt, "%llu %lld", &gotStep, &ns) != 2 || gotStep != step)
      fail("the publisher said " + out.substr(readAt));
    readAt = end + 1;
    return ns;
  }
};

int64_t elapsedNs(int64_t since) { return monotonicNs() - since; }

void idle(const Settings &s) {
  Kesu kesu;
  std::this_thread::sleep_for(1s);
  ProcessStats before = kesu.stats();
  int64_t start = monotonicNs();
  std::this_thread::sleep_for(std::chrono::seconds(s.idleSeconds));
  ProcessStats after = kesu.stats();
  double seconds = double(elapsedNs(start)) / 1e9;
  printf("idle, no frame server: %.2f%% of one core over %.0f s, %d threads, %.1f MB resident\n",
         100 * (after.cpuSeconds - before.cpuSeconds) / seconds, seconds, int(after.threads),
         double(after.residentBytes) / 1e6);
}

// CPU seconds of the threads of `pid` between two readings, summed by thread name,
// with the number of threads of each name; time of threads that ended in between is
// not in it.
struct NamedCpu {
  double seconds = 0;
  int threads = 0;
};
std::map<std::string, NamedCpu> cpuByName(const std::map<pid_t, ThreadCpu> &before,
                                          const std::map<pid_t, ThreadCpu> &after) {
  std::map<std::string, NamedCpu> byName;
  for (const auto &[tid, t] : after) {
    auto was = before.find(tid);
    NamedCpu &n = byName[t.name];
    n.seconds += t.cpuSeconds - (was == before.end() ? 0 : was->second.cpuSeconds);
    ++n.threads;
  }
  return byName;
}

void road(const Settings &s, const std::string &size, const char *program,
          BundleReceiver &bundles) {
  printf("%s%s%s\n", size.c_str(), program ? " " : "", program ? program : "");
  Kesu kesu(program);
  ControlSender control;
  {
    Stepper stepper(kesu.dir.path(), size);
    if (!kesu.process.waitForError("receiving frames from", 10s)) fail("kesu took no frames");
    // Eight changing frames leave a difference picture: the gain then has something to
    // scale, and each control message changes the values.
    uint64_t step = 0;
    for (; step < 8; ++step) {
      stepper.publish(step);
      std::this_thread::sleep_for(30ms);
    }
    bundles.waitForQuiet(100ms, 5s);
    if (!sendUntilBundle(bundles, [&] { return control.sendFloat("/kesu/amp", 1); },
                         anyMeasurement))
      fail("no bundle after /kesu/amp 1");
    bundles.waitForQuiet(100ms, 5s);

    std::vector<double> controlMs;
    for (int i = 0; i < s.controls; ++i) {
      size_t before = bundles.count();
      int64_t sent = monotonicNs();
      control.sendFloat("/kesu/amp", i % 2 ? 1.0f : 2.0f);
      std::optional<Bundle> b = bundles.waitForBundle(before, 1s);
      if (b) controlMs.push_back(double(b->receivedNs - sent) / 1e6);
      bundles.waitForQuiet(2ms, 1s);
    }

    // A changed step is published until a frame of it is kept (the program keeps every
    // second frame it accepts) and a bundle shows it; then the same step settles the
    // difference history before the next change.
    std::vector<double> publishMs;
    for (int i = 0; i < s.changes; ++i) {
      ++step;
      for (int attempt = 0; attempt < 4; ++attempt) {
        size_t before = bundles.count();
        int64_t committed = stepper.publish(step);
        std::optional<Bundle> b = bundles.waitForBundle(before, 300ms);
        if (b) {
          publishMs.push_back(double(b->receivedNs - committed) / 1e6);
          break;
        }
      }
      for (int settle = 0; settle < 8; ++settle) {
        stepper.publish(step);
        bundles.waitForQuiet(15ms, 1s);
      }
    }
    printLatency("control message to bundle", summarise(controlMs));
    printLatency("publish to bundle", summarise(publishMs));
    stepper.process.closeStdin();
    stepper.process.wait(10s);
  }

  // The steady rate.
  auto [finished0, dropped0] = kesu.counts();
  ProcessStats before = kesu.stats();
  std::map<pid_t, ThreadCpu> threadsBefore = readThreadCpu(kesu.process.pid());
  size_t bundles0 = bundles.count();
  Process steady = startPublisher(kesu.dir.path(), {"--size", size, "--fps",
                                                    std::to_string(s.fps), "--frames",
                                                    std::to_string(s.frames)});
  uint64_t rssLow = UINT64_MAX, rssHigh = 0;
  int64_t limit = monotonicNs() + int64_t((s.frames / s.fps + 30) * 1e9);
  while (steady.running() && monotonicNs() < limit) {
    std::this_thread::sleep_for(200ms);
    uint64_t rss = kesu.stats().residentBytes;
    rssLow = std::min(rssLow, rss);
    rssHigh = std::max(rssHigh, rss);
  }
  std::this_thread::sleep_for(300ms);  // the last frame's way through
  ProcessStats after = kesu.stats();
  std::map<pid_t, ThreadCpu> threadsAfter = readThreadCpu(kesu.process.pid());
  auto [finished1, dropped1] = kesu.counts();
  unsigned long accepted = finished1 - finished0, dropped = dropped1 - dropped0;
  printf("  %d frames at %.0f/s: %lu accepted, %lu dropped by the image trigger, %ld never "
         "fired (skipped by the receiver), %zu bundles\n",
         s.frames, s.fps, accepted, dropped, long(s.frames) - long(accepted) - long(dropped),
         bundles.count() - bundles0);
  printf("  CPU %.3f ms per published frame (%.1f%% of one core); resident %.1f to %.1f MB\n",
         1e3 * (after.cpuSeconds - before.cpuSeconds) / s.frames,
         100 * (after.cpuSeconds - before.cpuSeconds) * s.fps / s.frames, double(rssLow) / 1e6,
         double(rssHigh) / 1e6);
  // Ticks of 10 ms: over a second or more of frames the split is good to a few percent.
  printf("  by thread, ms per published frame:");
  double listed = 0;
  for (const auto &[name, n] : cpuByName(threadsBefore, threadsAfter)) {
    if (n.seconds <= 0) continue;
    printf(" %s (%d) %.3f", name.c_str(), n.threads, 1e3 * n.seconds / s.frames);
    listed += n.seconds;
  }
  printf("; threads that ended %.3f\n",
         1e3 * std::max(0.0, after.cpuSeconds - before.cpuSeconds - listed) / s.frames);
}

void memory(const Settings &s) {
  Kesu kesu;
  Process publisher = startPublisher(kesu.dir.path(), {"--size", s.memorySize, "--fps",
                                                       std::to_string(s.memoryFps), "--frames",
                                                       std::to_string(s.memoryFrames)});
  printf("memory, %d frames of %s at %.0f/s: resident MB by second:", s.memoryFrames,
         s.memorySize.c_str(), s.memoryFps);
  std::vector<uint64_t> samples;
  int64_t limit = monotonicNs() + int64_t((s.memoryFrames / s.memoryFps + 60) * 1e9);
  while (publisher.running() && monotonicNs() < limit) {
    std::this_thread::sleep_for(1s);
    samples.push_back(kesu.stats().residentBytes);
    printf(" %.1f", double(samples.back()) / 1e6);
    fflush(stdout);
  }
  printf("\n");
  if (samples.size() > 4) {
    // After warm-up (the first tenth of the run) and while frames still came (the last
    // sample may fall after the publisher's end, when the image road lets go).
    size_t warm = std::max<size_t>(1, samples.size() / 10);
    uint64_t high = *std::max_element(samples.begin() + long(warm), samples.end() - 1);
    printf("  growth after warm-up: %.2f MB (%.1f MB at second %zu, at most %.1f MB after)\n",
           (double(high) - double(samples[warm])) / 1e6, double(samples[warm]) / 1e6, warm + 1,
           double(high) / 1e6);
  }
  auto [finished, dropped] = kesu.counts();
  printf("  %lu events finished (the frames accepted, and the two start-up events), %lu "
         "frames dropped\n", finished, dropped);
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  static const option options[] = {
      {"sizes", required_argument, nullptr, 's'},   {"changes", required_argument, nullptr, 'c'},
      {"controls", required_argument, nullptr, 'k'}, {"frames", required_argument, nullptr, 'f'},
      {"fps", required_argument, nullptr, 'r'},     {"memory-frames", required_argument, nullptr, 'm'},
      {"idle-seconds", required_argument, nullptr, 'i'}, {"program", required_argument, nullptr, 'p'},
      {"rounds", required_argument, nullptr, 'n'},  {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (c) {
      case 's': s.sizes = split(optarg); break;
      case 'c': s.changes = atoi(optarg); break;
      case 'k': s.controls = atoi(optarg); break;
      case 'f': s.frames = atoi(optarg); break;
      case 'r': s.fps = atof(optarg); break;
      case 'm': s.memoryFrames = atoi(optarg); break;
      case 'i': s.idleSeconds = atoi(optarg); break;
      case 'p': s.programs.push_back(optarg); break;
      case 'n': s.rounds = std::max(1, atoi(optarg)); break;
      default:
        fprintf(stderr,
                "Usage: tools/netns-run %s [--sizes WxH,...] [--changes N] [--controls N] "
                "[--frames N] [--fps R] [--memory-frames N (0: none)] [--idle-seconds N]\n"
                "       [--program PATH]... [--rounds N]\n",
                argv[0]);
        return c == 'h' ? 0 : 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    BundleReceiver bundles;
    if (!bundles.ok()) fail("cannot receive bundles on port 1234");
    if (s.idleSeconds > 0) idle(s);
    std::vector<const char *> programs;
    for (const std::string &p : s.programs) programs.push_back(p.c_str());
    if (programs.empty()) programs.push_back(nullptr);
    for (int round = 0; round < s.rounds; ++round)
      for (const std::string &size : s.sizes)
        for (const char *program : programs) road(s, size, program, bundles);
    if (s.memoryFrames > 0) memory(s);
  } catch (const Failure &f) {
    fprintf(stderr, "program_bench: %s\n", f.what.c_str());
    return 1;
  }
  return 0;
}
