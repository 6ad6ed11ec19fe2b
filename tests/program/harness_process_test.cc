// What the harness starts never outlives the process that started it. A starter,
// forked here, runs kesu and kesu-publish through the harness and then ends without
// running a destructor: killed with SIGKILL, or by _exit. Both programs must then end
// too, killed by the kernel. This process is their subreaper, so they come back to it
// once the starter is gone and it can tell how they ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tools/harness/harness.h"

using namespace kesu::harness;

namespace {

enum class StarterEnd { Killed, Exits };

// Runs in the forked starter: starts both programs, reports their pids on `report`
// once the program takes the publisher's frames (so both have been running for a
// while past their exec), then ends as `end` says. Never returns.
[[noreturn]] void runStarter(const std::string &dir, int report, StarterEnd end) {
  // Should the test itself die, the starter goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  Process program = startProgram(dir);
  Process publisher = startPublisher(dir, {"--size", "64x36", "--fps", "30"});
  if (!program.waitForError("receiving frames from", 30s)) _exit(3);
  char line[64];
  int n = snprintf(line, sizeof line, "%d %d\n", int(program.pid()), int(publisher.pid()));
  if (write(report, line, size_t(n)) != n) _exit(4);
  if (end == StarterEnd::Exits) _exit(1);
  sleep(60);  // until the test kills it
  _exit(5);
}

// The first line on `fd`, waiting at most `limit` for it.
std::string readLine(int fd, Millis limit) {
  std::string text;
  const int64_t deadline = monotonicNs() + int64_t(limit.count()) * 1000000;
  while (text.find('\n') == std::string::npos) {
    const int64_t left = (deadline - monotonicNs()) / 1000000;
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, size_t(got));
  }
  return text;
}

// The wait status of `pid`, a child of this process, once it has ended within `limit`.
std::optional<int> reap(pid_t pid, Millis limit) {
  int status = 0;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit, 5ms))
    return std::nullopt;
  return status;
}

class HarnessChildren : public testing::TestWithParam<StarterEnd> {};

TEST_P(HarnessChildren, EndWithTheProcessThatStartedThem) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  TempDir dir;
  int report[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    close(report[0]);
    runStarter(dir.path(), report[1], GetParam());
  }
  close(report[1]);
  const std::string line = readLine(report[0], 60s);
  close(report[0]);
  int programPid = 0, publisherPid = 0;
  const bool reported = sscanf(line.c_str(), "%d %d", &programPid, &publisherPid) == 2;
  if (GetParam() == StarterEnd::Killed) kill(starter, SIGKILL);
  std::optional<int> starterStatus = reap(starter, 60s);
  ASSERT_TRUE(reported) << "the starter reported " << line;
  ASSERT_TRUE(starterStatus.has_value());
  if (GetParam() == StarterEnd::Killed) {
    EXPECT_TRUE(WIFSIGNALED(*starterStatus) && WTERMSIG(*starterStatus) == SIGKILL);
  } else {
    EXPECT_TRUE(WIFEXITED(*starterStatus) && WEXITSTATUS(*starterStatus) == 1);
  }

  for (auto [name, pid] : {std::pair{"kesu", programPid}, {"kesu-publish", publisherPid}}) {
    std::optional<int> status = reap(pid, 10s);
    if (!status) {
      ADD_FAILURE() << name << " ran on after its starter ended";
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
          << name << " ended with wait status " << *status;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StarterEnds, HarnessChildren,
                         testing::Values(StarterEnd::Killed, StarterEnd::Exits),
                         [](const testing::TestParamInfo<StarterEnd> &info) {
                           return info.param == StarterEnd::Killed ? "KilledWithSigkill"
                                                                   : "ExitingWithoutDestructors";
                         });

}  // namespace
