// Test helpers: a private server directory, a frame collector with bounded waits, and
// publisher processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/framesharing/frame_sharing.h"

namespace kesu::test {

using namespace std::chrono_literals;
namespace fs = kesu::framesharing;

// A fresh mode-0700 directory, removed with its contents at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/kesu-fs-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  size_t entries() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(path)) n += !e.path().filename().empty();
    return n;
  }
};

// Waits until `done` holds, up to `limit`; true when it did.
inline bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// One received frame, copied top row first.
struct Copied {
  uint32_t width = 0, height = 0;
  uint64_t sequence = 0;
  std::vector<uint8_t> pixels;
  const uint8_t *at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

// Keeps every frame that a receiver hands it.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Copied> frames;

  fs::Receiver::FrameHandler handler() {
    return [this](const fs::FrameRef &f) {
      Copied c{f.width(), f.height(), f.sequence(), std::vector<uint8_t>(size_t(f.width()) * f.height() * 4)};
      if (!f.copyTo(c.pixels.data(), ptrdiff_t(f.width()) * 4)) return;
      std::lock_guard lock(mutex);
      frames.push_back(std::move(c));
      changed.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  Copied last() {
    std::lock_guard lock(mutex);
    return frames.empty() ? Copied{} : frames.back();
  }
  // Waits for a frame that `accept` takes; true when one came within `limit`.
  bool waitFor(const std::function<bool(const Copied &)> &accept,
               std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    size_t seen = 0;
    return changed.wait_for(lock, limit, [&] {
      for (; seen < frames.size(); ++seen)
        if (accept(frames[seen])) return true;
      return false;
    });
  }
};

inline size_t openFdCount() {
  size_t n = 0;
  for (auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

// Sends this process's standard error (and its children's) to a file while it lives,
// so that a test can count what was logged.
struct StderrCapture {
  int saved = -1, file = -1;
  StderrCapture() {
    char name[] = "/tmp/kesu-fs-log-XXXXXX";
    file = mkstemp(name);
    unlink(name);
    fflush(stderr);
    saved = dup(2);
    dup2(file, 2);
  }
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
  }
  std::string text() const {
    fflush(stderr);
    std::string out;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file, buffer, sizeof buffer, at)) > 0; at += n) out.append(buffer, size_t(n));
    return out;
  }
  // Lines logged so far that contain `needle` (every line when empty).
  size_t lines(const std::string &needle = {}) const {
    std::string all = text();
    size_t n = 0;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      n += all.substr(at, end - at).find(needle) != std::string::npos;
    return n;
  }
};

// A kesu-publish process serving into `dir`; killed (SIGKILL) at the end unless waited.
struct Publisher {
  pid_t pid = -1;
  int stdinFd = -1;   // write end of its standard input, when asked for
  int stderrFd = -1;  // read end of its standard error, when asked for
  int stdoutFd = -1;  // read end of its standard output, when asked for

  Publisher(const std::string &dir, std::vector<std::string> args, bool pipeStdin = false,
            bool pipeStderr = false, bool pipeStdout = false) {
    std::vector<std::string> env = {"KESU_FRAMESHARING_DIR=" + dir};
    args.insert(args.begin(), KESU_PUBLISH_PATH);
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1}, err[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipeStdin && pipe2(in, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      stdinFd = in[1];
    }
    if (pipeStderr && pipe2(err, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
      stderrFd = err[0];
    }
    if (pipeStdout && pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      stdoutFd = out[0];
    }
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) close(in[0]);
    if (err[1] >= 0) close(err[1]);
    if (out[1] >= 0) close(out[1]);
  }
  ~Publisher() {
    closeStdin();
    if (stderrFd >= 0) close(stderrFd);
    if (stdoutFd >= 0) close(stdoutFd);
    kill();
  }
  void closeStdin() {
    if (stdinFd >= 0) close(stdinFd);
    stdinFd = -1;
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Its exit status, waiting at most `limit`; -1 when it is still running (then killed).
  int exitStatus(std::chrono::milliseconds limit = 10s) {
    int status = 0;
    bool done = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) return kill(), -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What it wrote to a piped stream, to its end: call once it has exited.
  std::string readStderr() { return readAll(stderrFd); }
  std::string readStdout() { return readAll(stdoutFd); }
  static std::string readAll(int fd) {
    std::string out;
    char buffer[512];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    return out;
  }
};

// Waits until `dir` lists a server whose name is `name`.
inline bool serverListed(const std::string &dir, const std::string &name) {
  return eventually([&] {
    for (auto &s : fs::listServers(dir))
      if (s.serverName == name) return true;
    return false;
  });
}

}  // namespace kesu::test
