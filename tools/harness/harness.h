// Drives the real program from outside, as a user would: kesu and kesu-publish run as
// processes of their own, bundles are read off a UDP socket by an OSC decoder of our
// own (independent of the program's OSC code), and control messages go in as UDP
// datagrams. Every wait has a deadline. The end-to-end tests, the whole-road benchmark
// and the soak driver share it.
//
// Processes are meant to run inside a private network namespace with only loopback
// (tools/netns-run), where the program's broadcast destinations are 127.0.0.1.
//
// Thread safety: each object is for one thread, except that the output and bundle
// collections fill on threads of their own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesu::harness {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// CLOCK_MONOTONIC in nanoseconds, the clock of the frame timestamps too.
int64_t monotonicNs();

// Waits until `done` holds, checking every `step`, up to `limit`; true when it did.
bool eventually(const std::function<bool()> &done, Millis limit = 10s, Millis step = 2ms);

// The programs under test, as built.
const char *programPath();    // kesu
const char *publisherPath();  // kesu-publish

// A fresh mode-0700 directory, removed with its contents at the end: a private frame
// server directory.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A child process. Its standard error (and standard output, when asked) is collected on
// a thread of its own. Killed with SIGKILL and reaped on destruction unless it has
// been waited for. It never outlives the process that started it: the kernel kills it
// (SIGKILL) when that process ends on any path, exit() or a crash included. Strictly,
// when the thread that started it ends, so start it on a thread that outlives it.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // NAME=VALUE, added to (or replacing in) ours
    bool pipeStdin = false;
    bool captureStdout = false;  // else it goes where ours goes
  };
  explicit Process(Options options);
  ~Process();
  Process(Process &&) noexcept;
  Process &operator=(Process &&) noexcept;

  pid_t pid() const;
  bool started() const;
  // Whether it has not ended yet (reaps it when it has).
  bool running();
  void signal(int number);
  // Its exit status (128 + the signal's number when a signal ended it), waiting at most
  // `limit`; nothing when it is still running then. Once it has returned a status, the
  // texts below hold all that the process wrote.
  std::optional<int> wait(Millis limit);
  // SIGKILL, then reap; the texts below then hold all that it wrote.
  void kill();

  // The write end of its standard input (-1 without pipeStdin); closeStdin ends it.
  int stdinFd() const;
  void closeStdin();

  // What it has written to standard error / standard output so far.
  std::string errorText() const;
  std::string outputText() const;
  // Waits until its standard error holds `text` at or after byte `from`; true when it
  // did within `limit`. Its end (the pipe closing) ends the wait early.
  bool waitForError(const std::string &text, Millis limit, size_t from = 0) const;
  // The same for its standard output (when captured).
  bool waitForOutput(const std::string &text, Millis limit, size_t from = 0) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The environment every harness process gets: frame servers in `serverDirectory`, and
// no way to the system's D-Bus, so that the program's service discovery never reaches a
// real mDNS daemon (it logs once that discovery is off).
std::vector<std::string> isolatedEnvironment(const std::string &serverDirectory);

// kesu-publish serving into `serverDirectory` with `args`.
Process startPublisher(const std::string &serverDirectory, std::vector<std::string> args,
                       bool pipeStdin = false, bool captureStdout = false);
// kesu (or a program built like it, at `path`) with `args`, its frame servers in
// `serverDirectory`; its standard output is collected.
Process startProgram(const std::string &serverDirectory, std::vector<std::string> args = {},
                     const char *path = nullptr);

// ---------------------------------------------------------------------------------
// OSC, decoded independently of the program's own code.

inline constexpr uint16_t kBundlePort = 1234;
inline constexpr uint16_t kControlPort = 5000;
// The twelve addresses of every bundle, in order.
extern const std::array<const char *, 12> kBundleAddresses;

struct OscArgument {
  char type = 0;  // the type tag
  double number = 0;
  std::string text;
};
struct OscMessage {
  std::string address;
  std::vector<OscArgument> arguments;
};
struct Bundle {
  int64_t receivedNs = 0;  // monotonicNs() when the datagram was read
  uint64_t timeTag = 0;
  std::vector<OscMessage> messages;
  // The twelve values, when the bundle has the program's layout (see layoutError).
  std::array<float, 12> values() const;
};
// "" when the bundle holds exactly twelve messages with the addresses of
// kBundleAddresses in that order, each with one float32; else what is wrong.
std::string layoutError(const Bundle &bundle);

// One OSC packet, or what is malformed about it. Exposed for tests of the decoder.
// A packet that is a message becomes a bundle of one with time tag 0.
std::optional<Bundle> decodePacket(const uint8_t *data, size_t size, std::string &error);

// Receives OSC bundles on a UDP port of every local address, on a thread of its own.
class BundleReceiver {
 public:
  explicit BundleReceiver(uint16_t port = kBundlePort);
  ~BundleReceiver();
  BundleReceiver(const BundleReceiver &) = delete;
  BundleReceiver &operator=(const BundleReceiver &) = delete;

  bool ok() const;  // whether the port could be bound
  size_t count() const;
  std::vector<Bundle> bundles() const;
  std::vector<std::string> malformed() const;  // datagrams that did not decode
  // Waits until more than `index` bundles have come; the one at `index`.
  std::optional<Bundle> waitForBundle(size_t index, Millis limit) const;
  // Waits until no bundle has come for `quiet`, at most `limit`; true when it was quiet.
  bool waitForQuiet(Millis quiet, Millis limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Calls `send` (which sends a control message), once every `every`, until a bundle
// that `shows` takes arrives after it; true when one came within `limit`. The program
// sets its OSC input up in an event of its own after it has started, so a message sent
// at once may find nobody listening yet; `shows` tells the message's effect from
// bundles that other events send meanwhile.
bool sendUntilBundle(const BundleReceiver &bundles, const std::function<bool()> &send,
                     const std::function<bool(const Bundle &)> &shows, Millis limit = 10s,
                     Millis every = 500ms);
// Whether any of the eleven measured values of the bundle is not zero.
bool anyMeasurement(const Bundle &bundle);

// Sends OSC control messages to 127.0.0.1 from a socket of its own.
class ControlSender {
 public:
  explicit ControlSender(uint16_t port = kControlPort);
  ~ControlSender();
  ControlSender(const ControlSender &) = delete;
  ControlSender &operator=(const ControlSender &) = delete;
  // One message with one argument; false when it could not be sent.
  bool sendFloat(const std::string &address, float value);
  bool sendBool(const std::string &address, bool value);
  // Any datagram, well-formed or not.
  bool sendRaw(const std::vector<uint8_t> &datagram);

 private:
  int fd_ = -1;
  uint16_t port_;
};

// Runs liblo's oscsend (`oscsend localhost PORT ADDRESS TYPES VALUES...`); its status.
int oscsend(const std::vector<std::string> &arguments, uint16_t port = kControlPort);

// ---------------------------------------------------------------------------------
// What a process costs, from /proc/<pid>.

struct ProcessStats {
  double cpuSeconds = 0;  // user + system time so far
  uint64_t residentBytes = 0;
  long threads = 0;
  long openDescriptors = 0;
};
std::optional<ProcessStats> readProcessStats(pid_t pid);

// The CPU time so far of each live thread of a process, by thread id. A thread that has
// ended is missing, and its time with it.
struct ThreadCpu {
  std::string name;       // as the thread set it, at most 15 bytes
  double cpuSeconds = 0;  // user + system time
};
std::map<pid_t, ThreadCpu> readThreadCpu(pid_t pid);

}  // namespace kesu::harness
