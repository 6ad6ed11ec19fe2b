/*
 * Starts and watches child processes, receives and strictly decodes OSC bundles over UDP, sends
 * control datagrams, and reads process and thread figures from /proc. Process and BundleReceiver
 * work alike: a background thread appends what arrives to buffers under a mutex and signals a
 * condition variable, on which the waiting methods sleep up to a time limit. Each keeps that
 * shared state in a heap-allocated Impl, whose destructor or owner ends the thread before closing
 * the descriptors it polls. A received datagram passes through decodePacket, which yields either a
 * Bundle or an error text, and layoutError then judges whether the bundle has the expected twelve
 * floats.
 */
#include "tools/harness/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

extern char **environ;

namespace kesu::harness {

// The seconds are widened before the multiplication so that it is done in 64 bits. The clock
// ignores changes to the wall time, so only differences between two readings mean anything.
int64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// once more after the last sleep. The call can therefore outlast the limit by about one step plus
// the time that done() itself takes.
bool eventually(const std::function<bool()> &done, Millis limit, Millis step) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

const char *programPath() { return KESU_PROGRAM_PATH; }
const char *publisherPath() { return KESU_PUBLISH_PATH; }

// mkdtemp writes the chosen name over the X's, hence the writable array. On failure path_ stays
// empty, and the destructor then removes nothing.
TempDir::TempDir() {
  char name[] = "/tmp/kesu-harness-XXXXXX";
  if (mkdtemp(name)) path_ = name;
}
TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// ---------------------------------------------------------------------------------
// Processes.

struct Process::Impl {
  // -1 before the start and again once reaped, so that no signal goes to a process number the
  // kernel may have given to another process.
  pid_t pid = -1;
  int status = -1;  // once reaped
  int stdinFd = -1;
  // Our read ends of the child's pipes; outFd stays -1 when standard output is not captured. The
  // reader thread polls both, so they may be closed only after it has been joined.
  int errFd = -1, outFd = -1;
  std::thread reader;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string err, out;   // guarded by mutex
  // False once the pipe has reached its end. Waiters watch it too, so that they give up early when
  // no more text can come.
  bool errOpen = false;   // guarded by mutex
  bool outOpen = false;   // guarded by mutex

  // Runs on the reader thread until both pipes have ended, so that the child never blocks on a
  // full pipe while nobody is asking for its text.
  void read() {
    for (;;) {
      pollfd fds[2] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}};
      {
        std::lock_guard lock(mutex);
        // poll skips a negative descriptor. A pipe at its end would otherwise be reported ready
        // each time and make this loop spin.
        if (!errOpen) fds[0].fd = -1;
        if (!outOpen) fds[1].fd = -1;
        if (!errOpen && !outOpen) return;
      }
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < 2; ++i) {
        // This takes a hang-up as well as data: read then returns what is left in the pipe, and 0
        // only after that, so the last output is not lost.
        if (!fds[i].revents) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        std::lock_guard lock(mutex);
        if (n > 0) {
          (i == 0 ? err : out).append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          (i == 0 ? errOpen : outOpen) = false;
        }
        changed.notify_all();
      }
    }
  }

  // Once it has ended, what it wrote last may still be in the pipes: lets the reader
  // take it all (bounded, for a child of its own that keeps them open).
  void drain() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 2s, [&] { return !errOpen && !outOpen; });
  }

  // Collects the child's exit if there is one. True means that no child is left to wait for, which
  // also holds when none was started or it was reaped earlier; with WNOHANG, false means it still
  // runs.
  bool reap(int flags) {
    if (pid <= 0) return true;
    int s = 0;
    pid_t got = waitpid(pid, &s, flags);
    if (got != pid) return false;
    // An exit code is kept as it is and a signal becomes 128 plus its number, as in a shell:
    // exit(3) gives 3, SIGKILL (9) gives 137.
    status = WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? 128 + WTERMSIG(s) : -1;
    pid = -1;
    return true;
  }

  // The order matters: killing the child closes its ends of the pipes, which lets the reader see
  // their end and return, so that the join can finish. Only then are the descriptors it polled
  // closed.
  ~Impl() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      reap(0);
    }
    if (stdinFd >= 0) close(stdinFd);
    if (reader.joinable()) reader.join();
    if (errFd >= 0) close(errFd);
    if (outFd >= 0) close(outFd);
  }
};

Process::Process(Options options) : impl_(std::make_unique<Impl>()) {
  // The environment: ours, with the given variables replacing any of the same name.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    // Comparing with the '=' included keeps names apart that share a beginning: for "PATH=/bin"
    // the first five characters of an option must be "PATH=", so "PATHS=x" does not replace it.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &o : options.env)
      replaced |= o.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  // Built before the fork, because allocating in the child of a threaded process can block on a
  // lock that another thread held. The pointers lead into options.argv and env, which must not
  // change until execve.
  std::vector<char *> argv, envp;
  for (std::string &a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, err[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children started meanwhile, which would hold a
  // pipe open and hide its end from the reader. The copies that dup2 makes below do not carry the
  // flag, so they survive execve.
  if ((options.pipeStdin && pipe2(in, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0 ||
      (options.captureStdout && pipe2(out, O_CLOEXEC) != 0)) {
    perror("harness: pipe");
    return;
  }
  // Taken before the fork, so that the child can tell whether its parent is still the one that
  // started it.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The child dies with us however we end, a crash or SIGKILL included, so that no
    // test or benchmark leaves a program running on. A parent that ended before the
    // request took hold would never send the signal: then the child ends itself.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (out[1] >= 0) dup2(out[1], STDOUT_FILENO);
    // A test that blocks signals for its own reasons must not hand that to the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Standard error is already the pipe here, so the reason turns up in errorText() and the exit
    // status is 127.
    dprintf(STDERR_FILENO, "harness: cannot run %s: %s\n", argv[0], strerror(errno));
    // _exit leaves out the parent's exit handlers and does not flush the copies of its stdio
    // buffers a second time.
    _exit(127);
  }
  // As long as we held the child's write ends ourselves, the reader would never see the end of the
  // pipes.
  for (int fd : {in[0], err[1], out[1]})
    if (fd >= 0) close(fd);
  Impl &p = *impl_;
  p.pid = pid;
  p.stdinFd = in[1];
  p.errFd = err[0];
  p.outFd = out[0];
  p.errOpen = true;
  p.outOpen = out[0] >= 0;
  // The thread refers to the Impl and not to this Process, since the Impl keeps its address when
  // the Process is moved.
  p.reader = std::thread([&p] { p.read(); });
}

Process::~Process() = default;
Process::Process(Process &&) noexcept = default;
// Assigning over a Process destroys its old Impl, which kills a child still running there. A
// moved-from Process has no Impl and may only be destroyed or assigned to.
Process &Process::operator=(Process &&) noexcept = default;

pid_t Process::pid() const { return impl_->pid; }
// Stays true after the child has ended, and says nothing about whether execve succeeded; it is
// false when the pipes could not be made.
bool Process::started() const { return impl_->reader.joinable(); }
// Asking also reaps: once this has returned false, pid() gives -1 and the status is kept for
// wait().
bool Process::running() { return !impl_->reap(WNOHANG); }
void Process::signal(int number) {
  if (impl_->pid > 0) ::kill(impl_->pid, number);
}

// On a time-out the child is left running and can be waited for again. After an exit the pipes are
// drained first, so that errorText() and outputText() are complete; a repeated call gives the
// stored status.
std::optional<int> Process::wait(Millis limit) {
  if (!eventually([&] { return impl_->reap(WNOHANG); }, limit, 1ms)) return std::nullopt;
  impl_->drain();
  return impl_->status;
}

// SIGKILL cannot be caught, so the wait without a time limit is expected to be short. For a child
// already reaped this does nothing.
void Process::kill() {
  signal(SIGKILL);
  if (impl_->pid > 0 && impl_->reap(0)) impl_->drain();
}

int Process::stdinFd() const { return impl_->stdinFd; }
// Gives the child end of file on its input. The -1 keeps the destructor from closing the same
// number again, which may belong to something else by then.
void Process::closeStdin() {
  if (impl_->stdinFd >= 0) close(impl_->stdinFd);
  impl_->stdinFd = -1;
}

// Returns a copy, since the reader may be growing the string. The text is only appended to, so the
// size of an earlier copy can serve as `from` in waitForError().
std::string Process::errorText() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->err;
}
std::string Process::outputText() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->out;
}

namespace {

// `in` and `open` refer to members guarded by `mutex` and are read again at each wake-up.
// Searching the whole text since `from` finds a phrase that arrived split over two reads.
bool waitForText(std::mutex &mutex, std::condition_variable &changed, const std::string &in,
                 const bool &open, const std::string &text, Millis limit, size_t from) {
  std::unique_lock lock(mutex);
  changed.wait_for(lock, limit,
                   [&] { return in.find(text, from) != std::string::npos || !open; });
  // The text decides and not the reason for waking, so a phrase written just before the pipe
  // closed still counts.
  return in.find(text, from) != std::string::npos;
}

}  // namespace

bool Process::waitForError(const std::string &text, Millis limit, size_t from) const {
  Impl &p = *impl_;
  return waitForText(p.mutex, p.changed, p.err, p.errOpen, text, limit, from);
}

bool Process::waitForOutput(const std::string &text, Millis limit, size_t from) const {
  Impl &p = *impl_;
  return waitForText(p.mutex, p.changed, p.out, p.outOpen, text, limit, from);
}


// The bus address names a socket path meant not to exist, so that a child does not reach the
// machine's own system bus.
std::vector<std::string> isolatedEnvironment(const std::string &serverDirectory) {
  return {"KESU_FRAMESHARING_DIR=" + serverDirectory,
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kesu-harness-no-bus"};
}

Process startPublisher(const std::string &serverDirectory, std::vector<std::string> args,
                       bool pipeStdin, bool captureStdout) {
  args.insert(args.begin(), publisherPath());
  return Process({std::move(args), isolatedEnvironment(serverDirectory), pipeStdin,
                  captureStdout});
}

Process startProgram(const std::string &serverDirectory, std::vector<std::string> args,
                     const char *path) {
  // The path has to be complete, as execve does not search PATH. The child's standard input is
  // ours, while its output is captured.
  args.insert(args.begin(), path ? path : programPath());
  return Process({std::move(args), isolatedEnvironment(serverDirectory), false, true});
}

// ---------------------------------------------------------------------------------
// OSC decoding.

const std::array<const char *, 12> kBundleAddresses = {
    "/kesu/x1", "/kesu/x2", "/kesu/x3", "/kesu/x4", "/kesu/x5",   "/kesu/x6",
    "/kesu/x7", "/kesu/x8", "/kesu/x9", "/kesu/x10", "/kesu/y5", "/kesu/average"};

namespace {

// A cursor over one packet or element. `at` never passes `size`, which every length check here
// relies on.
struct Reader {
  const uint8_t *data;
  size_t size, at = 0;
  std::string error;

  bool fail(const std::string &why) {
    // Only the first error is kept, so a caller may fail again with a vaguer text without hiding
    // the cause. The position counts from the start of this Reader's own data.
    if (error.empty()) error = why + " at byte " + std::to_string(at);
    return false;
  }
  bool take(size_t n, const uint8_t *&p) {
    // Written as a subtraction because at + n could wrap for a huge n, while size - at cannot.
    if (size - at < n) return fail("truncated");
    p = data + at;
    at += n;
    return true;
  }
  bool u32(uint32_t &v) {
    const uint8_t *p = nullptr;
    if (!take(4, p)) return false;
    // OSC numbers are big-endian, so the value is put together byte by byte, whatever the
    // machine's own order.
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
  }
  bool u64(uint64_t &v) {
    uint32_t hi, lo;
    if (!u32(hi) || !u32(lo)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
  // A NUL-terminated string padded to four bytes.
  bool string(std::string &s) {
    const void *nul = memchr(data + at, 0, size - at);
    if (!nul) return fail("unterminated string");
    size_t length = size_t(static_cast<const uint8_t *>(nul) - (data + at));
    s.assign(reinterpret_cast<const char *>(data + at), length);
    // The terminating NUL counts, so there are one to four zero bytes: "/kesu/x1" has 8 characters
    // and takes 12 bytes, a text of 3 takes 4.
    size_t padded = (length + 4) & ~size_t(3);
    const uint8_t *p = nullptr;
    if (!take(padded, p)) return false;
    for (size_t i = length; i < padded; ++i)
      if (p[i]) return fail("non-zero padding");
    return true;
  }
};

bool decodeMessage(Reader &r, OscMessage &m) {
  if (!r.string(m.address)) return false;
  if (m.address.empty() || m.address[0] != '/') return r.fail("address without '/'");
  std::string tags;
  if (r.at == r.size) return true;  // an old-style message without type tags
  if (!r.string(tags) || tags.empty() || tags[0] != ',') return r.fail("no type tags");
  // The tags alone say how the bytes that follow are divided, and T, F and N take none of them.
  for (char tag : tags.substr(1)) {
    OscArgument a;
    a.type = tag;
    uint32_t u;
    uint64_t w;
    switch (tag) {
      case 'i':
        if (!r.u32(u)) return false;
        // The cast brings back the sign: 0xffffffff becomes -1.
        a.number = int32_t(u);
        break;
      case 'f': {
        if (!r.u32(u)) return false;
        float f;
        memcpy(&f, &u, 4);
        a.number = f;
        break;
      }
      case 'h':
        if (!r.u64(w)) return false;
        // A double holds whole numbers exactly only up to 2^53, so larger ones are rounded.
        a.number = double(int64_t(w));
        break;
      case 'd': {
        if (!r.u64(w)) return false;
        double d;
        memcpy(&d, &w, 8);
        a.number = d;
        break;
      }
      case 's':
        if (!r.string(a.text)) return false;
        break;
      case 'T': a.number = 1; break;
      case 'F':
      case 'N': break;
      // The size of an unknown argument is unknown too, so nothing after it could be read.
      default: return r.fail(std::string("unknown type tag '") + tag + "'");
    }
    m.arguments.push_back(std::move(a));
  }
  if (r.at != r.size) return r.fail("bytes after the arguments");
  return true;
}

// Reads a message or, by recursion, a bundle. Messages of nested bundles are appended to the same
// list in the order they arrive, and only the outermost time tag is kept.
bool decodeElement(Reader &r, Bundle &b, int depth) {
  static const char kTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  if (r.size - r.at >= 8 && memcmp(r.data + r.at, kTag, 8) == 0) {
    // Bounds the recursion on nested input. The outermost bundle has depth 0, so nine levels are
    // accepted.
    if (depth > 8) return r.fail("bundles nested too deep");
    r.at += 8;
    uint64_t tag;
    if (!r.u64(tag)) return false;
    if (depth == 0) b.timeTag = tag;
    while (r.at < r.size) {
      uint32_t length;
      if (!r.u32(length)) return false;
      // The length must be checked before the inner Reader is made, which trusts its size. A
      // length of 0 passes here and then fails in decodeMessage as an unterminated string.
      if (length % 4 || length > r.size - r.at) return r.fail("bad element size");
      // Its own limits keep an element from reading into the next one. In a nested error the first
      // position is therefore relative to the element, and the one added by r.fail is relative to
      // the enclosing data.
      Reader inner{r.data + r.at, length, 0, {}};
      if (!decodeElement(inner, b, depth + 1)) return r.fail("element: " + inner.error);
      r.at += length;
    }
    return true;
  }
  OscMessage m;
  if (!decodeMessage(r, m)) return false;
  b.messages.push_back(std::move(m));
  return true;
}

}  // namespace

// `error` is overwritten each time and is empty on success. A bare message is accepted as well and
// gives a Bundle with one message, while an empty datagram is an error.
std::optional<Bundle> decodePacket(const uint8_t *data, size_t size, std::string &error) {
  Reader r{data, size, 0, {}};
  Bundle b;
  if (size % 4) r.fail("size not a multiple of 4");
  else decodeElement(r, b, 0);
  error = r.error;
  if (!error.empty()) return std::nullopt;
  return b;
}

// Returns an empty text when the bundle is right, or else the first deviation. The order counts:
// each address must stand at its own index in kBundleAddresses.
std::string layoutError(const Bundle &bundle) {
  if (bundle.messages.size() != kBundleAddresses.size())
    return std::to_string(bundle.messages.size()) + " messages, not 12";
  for (size_t i = 0; i < kBundleAddresses.size(); ++i) {
    const OscMessage &m = bundle.messages[i];
    if (m.address != kBundleAddresses[i])
      return "message " + std::to_string(i + 1) + " is " + m.address + ", not " +
             kBundleAddresses[i];
    if (m.arguments.size() != 1 || m.arguments[0].type != 'f')
      return m.address + " does not hold exactly one float32";
  }
  return "";
}

// Goes by position and does not look at addresses, so check layoutError() first where that
// matters. Missing messages or arguments leave 0, and messages past the twelfth are ignored.
std::array<float, 12> Bundle::values() const {
  std::array<float, 12> v{};
  for (size_t i = 0; i < v.size() && i < messages.size(); ++i)
    if (!messages[i].arguments.empty()) v[i] = float(messages[i].arguments[0].number);
  return v;
}

// ---------------------------------------------------------------------------------
// Receiving and sending.

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

struct BundleReceiver::Impl {
  int fd = -1;
  // A byte written here wakes the thread from its poll, which has no time-out of its own.
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Bundle> bundles;         // guarded by mutex
  std::vector<std::string> malformed;  // guarded by mutex

  void run() {
    // Larger than any UDP payload, so recv never cuts a datagram short.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so a stop takes effect even while datagrams keep coming;
      // those still queued are not read.
      if (fds[1].revents) return;
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      // Taken before decoding and before waiting for the lock, so that neither delays the recorded
      // arrival.
      int64_t now = monotonicNs();
      if (n < 0) continue;
      std::string error;
      std::optional<Bundle> b = decodePacket(buffer.data(), size_t(n), error);
      std::lock_guard lock(mutex);
      if (b) {
        b->receivedNs = now;
        bundles.push_back(std::move(*b));
      } else {
        malformed.push_back(error);
      }
      changed.notify_all();
    }
  }
};

BundleReceiver::BundleReceiver(uint16_t port) : impl_(std::make_unique<Impl>()) {
  Impl &r = *impl_;
  r.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = loopback(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Asks for 4 MiB so that a burst can wait while the thread is busy. The kernel may grant less,
  // which is no reason to fail, so the result is not checked.
  int big = 4 << 20;
  setsockopt(r.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (r.fd < 0 || bind(r.fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
      pipe2(r.stopPipe, O_CLOEXEC) != 0) {
    fprintf(stderr, "harness: cannot receive on port %u: %s\n", port, strerror(errno));
    if (r.fd >= 0) close(r.fd);
    // This is what ok() reports. No thread was started, so the receiver simply stays empty.
    r.fd = -1;
    return;
  }
  r.thread = std::thread([&r] { r.run(); });
}

BundleReceiver::~BundleReceiver() {
  Impl &r = *impl_;
  if (r.thread.joinable()) {
    char one = 1;
    // The thread must be joined before the descriptors are closed below, as it is still polling
    // them.
    if (write(r.stopPipe[1], &one, 1) < 0) { /* the thread is gone */ }
    r.thread.join();
  }
  for (int fd : {r.fd, r.stopPipe[0], r.stopPipe[1]})
    if (fd >= 0) close(fd);
}

bool BundleReceiver::ok() const { return impl_->fd >= 0; }

size_t BundleReceiver::count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bundles.size();
}

std::vector<Bundle> BundleReceiver::bundles() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bundles;
}

std::vector<std::string> BundleReceiver::malformed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->malformed;
}

// Bundles are never removed, so an index counts from the first one received and stays valid. One
// that has already arrived is returned at once.
std::optional<Bundle> BundleReceiver::waitForBundle(size_t index, Millis limit) const {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->bundles.size() > index; }))
    return std::nullopt;
  return impl_->bundles[index];
}

// Quiet is counted from the call or the last bundle, whichever is later, so success takes at least
// `quiet`. With 200 ms, a bundle arriving 150 ms into the call moves the return to 350 ms.
// Malformed datagrams do not restart the count.
bool BundleReceiver::waitForQuiet(Millis quiet, Millis limit) const {
  const int64_t start = monotonicNs(), quietNs = int64_t(quiet.count()) * 1000000;
  const int64_t end = start + int64_t(limit.count()) * 1000000;
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    int64_t last = impl_->bundles.empty() ? start
                                          : std::max(start, impl_->bundles.back().receivedNs);
    int64_t now = monotonicNs();
    if (now - last >= quietNs) return true;
    if (now >= end) return false;
    // Sleeps until the quiet would be complete or the limit is reached. Both lie ahead after the
    // two checks above, so the duration is positive; a bundle arriving earlier wakes it to count
    // anew.
    impl_->changed.wait_for(lock, std::chrono::nanoseconds(std::min(end, last + quietNs) - now));
  }
}

// Sends again every `every`, since a UDP datagram may be lost. The limit is tested only between
// sends, so the call may run over it by up to one such interval. It gives up at once when send()
// fails.
bool sendUntilBundle(const BundleReceiver &bundles, const std::function<bool()> &send,
                     const std::function<bool(const Bundle &)> &shows, Millis limit,
                     Millis every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Counted before sending, so that a quick answer is not missed and bundles received earlier
    // are not taken for one.
    size_t next = bundles.count();
    if (!send()) return false;
    const auto resend = std::chrono::steady_clock::now() + every;
    for (;;) {
      auto left = std::chrono::duration_cast<Millis>(resend - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<Bundle> b = bundles.waitForBundle(next, left);
      if (!b) break;
      if (shows(*b)) return true;
      ++next;
    }
  }
  return false;
}

bool anyMeasurement(const Bundle &bundle) {
  std::array<float, 12> v = bundle.values();
  // The range stops before index 11, so a bundle in which only /kesu/average is non-zero does not
  // count.
  return std::any_of(v.begin(), v.begin() + 11, [](float x) { return x != 0; });
}

ControlSender::ControlSender(uint16_t port)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(port) {}
ControlSender::~ControlSender() {
  if (fd_ >= 0) close(fd_);
}

// True means that the kernel took the whole datagram, not that anyone received it.
bool ControlSender::sendRaw(const std::vector<uint8_t> &datagram) {
  sockaddr_in to = loopback(port_);
  return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
                sizeof to) == ssize_t(datagram.size());
}

namespace {

void putString(std::vector<uint8_t> &out, const std::string &s) {
  out.insert(out.end(), s.begin(), s.end());
  // Adds the terminating NUL and the padding in one step, provided that `out` was aligned before:
  // "/kesu/amp" brings it to 12 bytes, and ",f" after that takes it from 14 to 16.
  out.resize((out.size() + 4) & ~size_t(3), 0);
}

std::vector<uint8_t> message(const std::string &address, const std::string &tags) {
  std::vector<uint8_t> out;
  putString(out, address);
  putString(out, "," + tags);
  return out;
}

}  // namespace

bool ControlSender::sendFloat(const std::string &address, float value) {
  std::vector<uint8_t> out = message(address, "f");
  uint32_t u;
  memcpy(&u, &value, 4);
  // Most significant byte first: 1.0f is 0x3f800000 and goes out as 3f 80 00 00.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(u >> shift));
  return sendRaw(out);
}

bool ControlSender::sendBool(const std::string &address, bool value) {
  // The type tag is the value, so no argument bytes follow.
  return sendRaw(message(address, value ? "T" : "F"));
}

int oscsend(const std::vector<std::string> &arguments, uint16_t port) {
  std::vector<std::string> argv = {"/usr/bin/oscsend", "localhost", std::to_string(port)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Process p({argv, {}, false, false});
  // Gives the tool's exit status, or -1 if it did not finish in time; leaving the scope then kills
  // it.
  return p.wait(10s).value_or(-1);
}

// ---------------------------------------------------------------------------------
// /proc.

namespace {

// A stat file of a process or a thread: the command's name, and the fields after it
// (state, field 3, first). Null when it cannot be read.
struct StatFields {
  std::string name;
  std::vector<std::string> after;
  // utime and stime.
  double cpuSeconds() const {
    // `after` begins at field 3, so field n is at index n - 3: utime (14) at 11 and stime (15) at
    // 12. Both are in clock ticks: 250 and 50 at 100 a second make 3 s.
    return (std::stod(after[11]) + std::stod(after[12])) / double(sysconf(_SC_CLK_TCK));
  }
};
std::optional<StatFields> readStat(const std::string &path) {
  std::ifstream statFile(path);
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // The name may hold spaces and parentheses: it ends at the last ')'.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  StatFields s{stat.substr(open + 1, close - open - 1),
               {std::istream_iterator<std::string>(fields), {}}};
  // Index 21, the resident size, is the highest one read from `after`, so the callers need no
  // check of their own.
  if (s.after.size() < 22) return std::nullopt;
  return s;
}

}  // namespace

std::optional<ProcessStats> readProcessStats(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  std::optional<StatFields> f = readStat(base + "/stat");
  if (!f) return std::nullopt;
  ProcessStats s;
  s.cpuSeconds = f->cpuSeconds();
  s.threads = std::stol(f->after[17]);
  // Field 24 counts pages, not bytes: 1000 pages of 4096 bytes are 4096000.
  s.residentBytes = uint64_t(std::stoll(f->after[21])) * uint64_t(sysconf(_SC_PAGESIZE));
  std::error_code ec;
  // The process may end during the listing. With an error code that stops the count instead of
  // throwing, and the figures read before are still returned.
  for (auto it = std::filesystem::directory_iterator(base + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++s.openDescriptors;
  return s;
}

// Keyed by thread id, because several threads may bear the same name. The times are totals since
// each thread began, so the load over a period is the difference between two calls. A process that
// is gone gives an empty map.
std::map<pid_t, ThreadCpu> readThreadCpu(pid_t pid) {
  std::map<pid_t, ThreadCpu> threads;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(tasks, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A thread that ends meanwhile is left out.
    if (std::optional<StatFields> f = readStat(it->path().string() + "/stat"))
      threads[pid_t(std::stol(it->path().filename().string()))] = {f->name, f->cpuSeconds()};
  }
  return threads;
}

}  // namespace kesu::harness
