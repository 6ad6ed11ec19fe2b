// Runs a helper program (liblo-tools) for a test, reading its standard output.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace osc_test {

// Forks a child whose standard output feeds a pipe, then lets the test collect that output and the
// exit status within time limits. readLines() gathers text in a buffer that is kept between calls,
// and wait() polls for the child's end. The destructor kills and reaps a child that wait() has not
// already reaped, so a test may return early without leaving it running.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> args;
      for (std::string &a : argv) args.push_back(a.data());
      // execvp needs a null pointer after the last argument.
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached only if execvp fails. _exit leaves without running the exit handlers or flushing
      // the stdio buffers inherited from the parent.
      _exit(127);
    }
    // While the parent held this write end open, read() could not report end of file after the
    // child exits.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Reads output until it holds `lines` lines or `timeout` passes; returns them.
  std::vector<std::string> readLines(size_t lines, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only lines ended by a newline count, and they count from the start of the output, not from
    // the previous call.
    while (split().size() < lines) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, size_t(n));
    }
    return split();
  }
  // Waits for the program to end and returns its exit status (-1 on time-out).
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process id is free for reuse once reaped, so the destructor must not signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(5000);
    }
    return -1;
  }

 private:
  std::vector<std::string> split() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text_.substr(start, end - start));
    return lines;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace osc_test
