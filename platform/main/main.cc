// kesu: the program. Parses its options, starts the composition that is linked into
// this executable through its exported entry points, pumps the main-thread event loop
// until a signal (or the end of the runner) stops it, and stops the composition in
// order.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/framesharing/frame_sharing.h"
#include "platform/main/event_loop.h"
#include "platform/nodes/syphon/receive_counts.h"
#include "platform/osc/avahi/avahi_discovery.h"
#include "platform/osc/osc_receiver.h"
#include "platform/runtime/vuo_runtime_control.h"

extern const char kesuLicenseTexts[];

namespace {

const char *kUsage =
    "Usage: %s [options]\n"
    "Turns the frames of the first frame server whose name contains \"kesu-send\" into\n"
    "OSC bundles on UDP port 1234; OSC messages to port 5000 control it (\"/kesu/amp\" f,\n"
    "\"/kesu/disable\" T or F).\n"
    "  --help                         this text\n"
    "  --vuo-licenses                 the licence texts of the libraries the program uses\n"
    "  --vuo-pause                    start paused: no event runs until SIGUSR1\n"
    "  --vuo-control URL              accepted and ignored: no runner connects here\n"
    "  --vuo-telemetry URL            accepted and ignored, as --vuo-control\n"
    "  --vuo-loader URL               accepted and ignored\n"
    "  --vuo-runner-pipe FD           stop when the other end of descriptor FD closes\n"
    "  --vuo-runner-pid PID           stop when process PID ends\n"
    "  --vuo-continue-if-runner-dies  keep running when the runner's pipe or process ends\n"
    "SIGINT or SIGTERM stops the program; SIGUSR1 resumes, SIGUSR2 pauses; SIGHUP logs\n"
    "the event counts.\n";

// How long the stop may take before the program gives up on it and leaves.
constexpr int kStopLimitSeconds = 10;

struct Options {
  bool pause = false;
  bool continueIfRunnerDies = false;
  int runnerPipe = -1;
  long runnerPid = 0;
  std::vector<std::string> ignored;  // options accepted without effect, for the log
};

int usageError(const char *program, const std::string &message) {
  fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
  return 2;
}

bool parseNumber(const char *text, long low, long high, long &out) {
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < low || value > high) return false;
  out = value;
  return true;
}

// -1 to go on; otherwise the exit status.
int parseOptions(int argc, char **argv, Options &o) {
  // Above every character, so that none is taken for the code of an argument.
  enum {
    kHelp = 256, kLicenses, kControl, kTelemetry, kPause, kLoader, kRunnerPipe,
    kContinueIfRunnerDies, kRunnerPid
  };
  static const option longOptions[] = {
      {"help", no_argument, nullptr, kHelp},
      {"vuo-licenses", no_argument, nullptr, kLicenses},
      {"vuo-control", required_argument, nullptr, kControl},
      {"vuo-telemetry", required_argument, nullptr, kTelemetry},
      {"vuo-pause", no_argument, nullptr, kPause},
      {"vuo-loader", required_argument, nullptr, kLoader},
      {"vuo-runner-pipe", required_argument, nullptr, kRunnerPipe},
      {"vuo-continue-if-runner-dies", no_argument, nullptr, kContinueIfRunnerDies},
      {"vuo-runner-pid", required_argument, nullptr, kRunnerPid},
      {nullptr, 0, nullptr, 0}};
  const char *program = argv[0];
  opterr = 0;
  int c;
  long number = 0;
  const char *unexpected = nullptr;
  // Arguments in order ("-"), so that the one getopt is on is always the one it started
  // at: it stays inside "-help" until its last letter, and moves past options that
  // took a value.
  int at = optind;
  for (; (c = getopt_long(argc, argv, "-:", longOptions, nullptr)) != -1; at = optind) {
    const char *arg = argv[at];
    switch (c) {
      case 1:
        if (!unexpected) unexpected = optarg;
        break;
      case kHelp: printf(kUsage, program); return 0;
      case kLicenses: fputs(kesuLicenseTexts, stdout); return 0;
      case kPause: o.pause = true; break;
      case kContinueIfRunnerDies: o.continueIfRunnerDies = true; break;
      case kControl: o.ignored.push_back(std::string("--vuo-control ") + optarg); break;
      case kTelemetry: o.ignored.push_back(std::string("--vuo-telemetry ") + optarg); break;
      case kLoader: o.ignored.push_back(std::string("--vuo-loader ") + optarg); break;
      case kRunnerPipe:
        if (!parseNumber(optarg, 0, INT32_MAX, number))
          return usageError(program, std::string("--vuo-runner-pipe takes a file descriptor "
                                                 "number, not '") + optarg + "'");
        o.runnerPipe = int(number);
        break;
      case kRunnerPid:
        if (!parseNumber(optarg, 1, INT32_MAX, number))
          return usageError(program, std::string("--vuo-runner-pid takes a process id, not '") +
                                         optarg + "'");
        o.runnerPid = number;
        break;
      case ':':
        return usageError(program, std::string("option '") + arg + "' needs a value");
      default:
        // getopt names a known option that was given a value it does not take.
        if (optopt != 0 && strncmp(arg, "--", 2) == 0)
          return usageError(program, std::string("option '") + arg + "' takes no value");
        return usageError(program, std::string("unknown option '") + arg + "'");
    }
  }
  if (!unexpected && optind < argc) unexpected = argv[optind];  // after "--"
  if (unexpected)
    return usageError(program, std::string("unexpected argument '") + unexpected + "'");
  return -1;
}

// ---------------------------------------------------------------------------------
// Signals: blocked in every thread from the start of main, so that none of them runs
// a handler at some arbitrary point of some thread; the main loop (and, during the
// stop, the stop watchdog) reads them from a signalfd.

int signalFd = -1;

bool blockSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, s);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  return signalFd >= 0;
}

// The next pending signal's number, or 0 when none is pending.
int nextSignal() {
  signalfd_siginfo info;
  return read(signalFd, &info, sizeof info) == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
}

// ---------------------------------------------------------------------------------
// What the runtime reports, counted for the status lines. Besides the totals, the
// events of the two triggers that an installation watches are counted by their port:
// a frame fired into the composition either runs (its trigger transmits) or is
// dropped at the trigger, and every control message fires an event that runs, so
// that someone watching the log can tell frames and messages lost from ones in flight.

constexpr char kFramePort[] = "ReceiveImageViaSyphon3:receivedImage";
constexpr char kControlPort[] = "ReceiveOSCMessages:receivedMessage";

// Events that may be in flight before the OSC input stops reading: each control
// message becomes an event that waits for the graph, and the ones beyond this wait in
// the kernel's socket buffer instead of in memory (frames are dropped at their
// trigger, so they never add more than a few).
constexpr unsigned long kMostEventsInFlight = 32;

// How often the counts go to the log without being asked (SIGHUP asks).
constexpr int kCountsIntervalSeconds = 60;

struct Counts {
  std::atomic<unsigned long> finished{0}, dropped{0};
  std::atomic<unsigned long> framesRan{0}, framesDropped{0}, controlRan{0};
} counts;

const VuoTelemetrySink kCountingSink = {
    &counts,
    nullptr,
    nullptr,
    nullptr,
    [](void *c, const char *port, bool, bool, const char *) {
      auto *k = static_cast<Counts *>(c);
      if (strcmp(port, kFramePort) == 0) k->framesRan.fetch_add(1);
      else if (strcmp(port, kControlPort) == 0) k->controlRan.fetch_add(1);
    },
    nullptr,
    [](void *c, const char *port) {
      auto *k = static_cast<Counts *>(c);
      k->dropped.fetch_add(1);
      if (strcmp(port, kFramePort) == 0) k->framesDropped.fetch_add(1);
    },
    [](void *c, unsigned long) { static_cast<Counts *>(c)->finished.fetch_add(1); },
};

VuoRuntimeState *countedRuntime = nullptr;

// The frame line comes first, so that a reader waiting for the totals' line has both.
// The outcomes are read before the frames fired, so that the line never shows more
// frames run or dropped than fired.
void logCounts(const char *when) {
  const unsigned long ran = counts.framesRan.load(), dropped = counts.framesDropped.load();
  const unsigned long controlRan = counts.controlRan.load();
  VuoSyphonReceiveCounts frames = vuoSyphonReceiveCounts();
  // One call, so that the two lines stay together among other threads' lines.
  fprintf(stderr,
          "kesu: %s: frames %llu fired, %lu ran, %lu dropped, %llu discarded on arrival; "
          "control messages %lu ran; %lu events in flight\n"
          "kesu: %s: %lu events finished, %lu dropped\n",
          when, (unsigned long long)frames.fired, ran, dropped,
          (unsigned long long)frames.discarded, controlRan,
          countedRuntime ? vuoRuntimeStateGetEventsInFlight(countedRuntime) : 0ul, when,
          counts.finished.load(), counts.dropped.load());
}

// Logs the counts every kCountsIntervalSeconds from the main loop, so that a log kept
// for days shows how the program fared without anyone asking.
void logCountsPeriodically() {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  itimerspec every{{kCountsIntervalSeconds, 0}, {kCountsIntervalSeconds, 0}};
  if (fd < 0 || timerfd_settime(fd, 0, &every, nullptr) != 0) {
    fprintf(stderr, "kesu: cannot set the timer of the periodic counts: %s; SIGHUP still "
                    "logs them\n", strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  kesu::mainloop::watch(fd, [fd] {
    uint64_t expirations;
    if (read(fd, &expirations, sizeof expirations) == sizeof expirations) logCounts("counts");
  });
}

// ---------------------------------------------------------------------------------
// The entry points of the composition, found by name in this executable.

struct EntryPoints {
  void **runtimeState;
  void (*setup)(), (*cleanup)(), (*instanceInit)(), (*instanceFini)(), (*triggerStart)(),
      (*triggerStop)();
};

EntryPoints entry;
// Whether vuoInstanceTriggerStart has run. A program started paused starts its triggers
// when it is first resumed: the fire-on-start events, which set up the OSC devices,
// would otherwise fire into the pause and be lost.
bool triggersStarted = false;

void startTriggers() {
  entry.triggerStart();
  triggersStarted = true;
  fprintf(stderr, "kesu: running (process %d); SIGINT or SIGTERM stops it\n", int(getpid()));
}

bool findEntryPoints(EntryPoints &e) {
  void *self = dlopen(nullptr, RTLD_NOW);
  if (!self) {
    fprintf(stderr, "kesu: cannot open the program's own executable: %s\n", dlerror());
    return false;
  }
  bool found = true;
  auto find = [&](const char *name) {
    void *symbol = dlsym(self, name);
    if (!symbol) {
      fprintf(stderr, "kesu: the program exports no '%s'; is the composition linked into it?\n",
              name);
      found = false;
    }
    return symbol;
  };
  using Function = void (*)();
  e.runtimeState = static_cast<void **>(find("vuoRuntimeState"));
  e.setup = reinterpret_cast<Function>(find("vuoSetup"));
  e.instanceInit = reinterpret_cast<Function>(find("vuoInstanceInit"));
  e.triggerStart = reinterpret_cast<Function>(find("vuoInstanceTriggerStart"));
  e.triggerStop = reinterpret_cast<Function>(find("vuoInstanceTriggerStop"));
  e.instanceFini = reinterpret_cast<Function>(find("vuoInstanceFini"));
  e.cleanup = reinterpret_cast<Function>(find("vuoCleanup"));
  // The handle stays open: the entry points live in it for the rest of the run.
  return found;
}

// ---------------------------------------------------------------------------------
// The runner's ends: a pipe whose other end it holds, and its process.

bool stopRequested = false;

void requestStop() {
  stopRequested = true;
  VuoEventLoop_break();
}

void runnerGone(const Options &o, const std::string &what) {
  if (o.continueIfRunnerDies) {
    fprintf(stderr, "kesu: %s; running on (--vuo-continue-if-runner-dies)\n", what.c_str());
    return;
  }
  fprintf(stderr, "kesu: %s; stopping\n", what.c_str());
  requestStop();
}

void watchRunner(const Options &o) {
  if (o.runnerPipe >= 0) {
    if (fcntl(o.runnerPipe, F_GETFD) < 0) {
      fprintf(stderr, "kesu: --vuo-runner-pipe %d is not an open descriptor; ignored\n",
              o.runnerPipe);
    } else {
      int fd = o.runnerPipe;
      kesu::mainloop::watch(fd, [fd, &o] {
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
        kesu::mainloop::unwatch(fd);
        runnerGone(o, "the runner's pipe (descriptor " + std::to_string(fd) + ") has closed");
      });
    }
  }
  if (o.runnerPid > 0) {
    std::string what = "the runner (process " + std::to_string(o.runnerPid) + ") has ended";
    int fd = int(syscall(SYS_pidfd_open, pid_t(o.runnerPid), 0));
    if (fd < 0 && errno == ESRCH) {
      runnerGone(o, what);
    } else if (fd < 0) {
      fprintf(stderr, "kesu: cannot watch --vuo-runner-pid %ld: %s; ignored\n", o.runnerPid,
              strerror(errno));
    } else {
      kesu::mainloop::watch(fd, [fd, what, &o] {
        kesu::mainloop::unwatch(fd);
        close(fd);
        runnerGone(o, what);
      });
    }
  }
}

void onSignalReadable(VuoRuntimeState *runtime) {
  while (int number = nextSignal()) {
    switch (number) {
      case SIGINT:
      case SIGTERM:
        fprintf(stderr, "kesu: %s: stopping\n", strsignal(number));
        requestStop();
        return;  // a second stop signal is the watchdog's
      case SIGUSR1:
        vuoRuntimeStateResume(runtime);
        fprintf(stderr, "kesu: resumed\n");
        if (!triggersStarted) startTriggers();
        break;
      case SIGUSR2:
        vuoRuntimeStatePause(runtime);
        fprintf(stderr, "kesu: paused\n");
        break;
      case SIGHUP: logCounts("status"); break;
    }
  }
}

// Watches the stop from its own thread: the program leaves at once on a second SIGINT or
// SIGTERM, or when the stop has taken longer than it ever should.
class StopWatchdog {
 public:
  StopWatchdog() : done_(eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}
  ~StopWatchdog() {
    uint64_t one = 1;
    if (write(done_, &one, sizeof one) < 0) { /* the thread has left already */ }
    thread_.join();
    close(done_);
  }

 private:
  void run() {
    pollfd fds[2] = {{done_, POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int64_t deadline = nowMs() + kStopLimitSeconds * 1000;
    for (;;) {
      int64_t left = deadline - nowMs();
      if (left <= 0) {
        fprintf(stderr, "kesu: the stop did not finish within %d s; leaving without it\n",
                kStopLimitSeconds);
        _exit(1);
      }
      if (poll(fds, 2, int(left)) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      while (int number = fds[1].revents ? nextSignal() : 0) {
        if (number == SIGINT || number == SIGTERM) {
          fprintf(stderr, "kesu: %s during the stop; leaving without finishing it\n",
                  strsignal(number));
          _exit(1);
        }
      }
    }
  }
  static int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }
  int done_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
  // A launcher may add a process serial number argument; it means nothing here.
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i)
    if (i == 0 || strncmp(argv[i], "-psn_", 5) != 0) args.push_back(argv[i]);
  args.push_back(nullptr);
  Options options;
  int status = parseOptions(int(args.size() - 1), args.data(), options);
  if (status >= 0) return status;

  for (const std::string &option : options.ignored)
    fprintf(stderr, "kesu: no runner connects on this platform; %s is ignored\n",
            option.c_str());
  if (!blockSignals()) {
    fprintf(stderr, "kesu: cannot set up signal handling: %s\n", strerror(errno));
    return 1;
  }
  if (!findEntryPoints(entry)) return 1;

  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  vuoRuntimeStateSetTelemetrySink(runtime, &kCountingSink);
  countedRuntime = runtime;
  if (options.pause) vuoRuntimeStatePause(runtime);
  *entry.runtimeState = runtime;
  kesu::osc::useSystemDiscovery();
  kesu::osc::setReceiveBackpressure(
      [](void *r) {
        return vuoRuntimeStateGetEventsInFlight(static_cast<VuoRuntimeState *>(r)) >=
               kMostEventsInFlight;
      },
      runtime);
  VuoFrameSharing_installInterprocessCodec();

  entry.setup();
  entry.instanceInit();
  if (options.pause)
    fprintf(stderr, "kesu: set up and paused (process %d); SIGUSR1 starts it\n", int(getpid()));
  else
    startTriggers();

  kesu::mainloop::watch(signalFd, [runtime] { onSignalReadable(runtime); });
  watchRunner(options);
  logCountsPeriodically();
  while (!stopRequested) VuoEventLoop_processEvent(VuoEventLoop_WaitIndefinitely);
  kesu::mainloop::unwatch(signalFd);

  {
    StopWatchdog watchdog;
    if (triggersStarted) entry.triggerStop();
    // Trigger stop has waited for the graph; this only makes sure before anything is
    // freed under a worker that the runtime still counts.
    if (vuoRuntimeStateWaitForEvents(runtime, dispatch_time(DISPATCH_TIME_NOW,
                                                            kStopLimitSeconds * NSEC_PER_SEC))) {
      fprintf(stderr, "kesu: events were still running after the stop; leaving without "
                      "tearing the composition down\n");
      _exit(1);
    }
    entry.instanceFini();
    entry.cleanup();
  }
  logCounts("stopped");
  countedRuntime = nullptr;
  kesu::osc::setReceiveBackpressure(nullptr, nullptr);
  *entry.runtimeState = nullptr;
  vuoRuntimeStateFree(runtime);
  return 0;
}
