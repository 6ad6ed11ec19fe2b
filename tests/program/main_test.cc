// The program's main with a stand-in composition: the order of the entry points, and
// what a stop that hangs gets, and what the runner options do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>

#include "tools/harness/harness.h"

using namespace kesu::harness;

namespace {

Process standIn(const std::string &dir, std::vector<std::string> args = {}) {
  return startProgram(dir, std::move(args), KESU_STAND_IN_PATH);
}

// Each signal gets a process and a directory of its own, so the second round cannot read the first
// one's log.
TEST(ProgramMain, CallsTheEntryPointsInOrderAndStopsOnEitherSignal) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    TempDir dir;
    Process p = standIn(dir.path());
    ASSERT_TRUE(p.waitForError("kesu: running", 20s)) << p.errorText();
    p.signal(number);
    // An empty result from wait means that the limit passed. It becomes -1 here, so a time-out
    // fails like a wrong exit status.
    ASSERT_EQ(0, p.wait(20s).value_or(-1)) << p.errorText();
    std::string log = p.errorText();
    size_t at = 0;
    for (const char *step : {"stand-in: vuoSetup\n", "stand-in: vuoInstanceInit\n",
                             "stand-in: vuoInstanceTriggerStart\n", "kesu: running",
                             "stopping", "stand-in: vuoInstanceTriggerStop\n",
                             "stand-in: vuoInstanceFini\n", "stand-in: vuoCleanup\n",
                             "kesu: stopped"}) {
      // The search starts where the previous step was found, so a step logged only before that
      // point counts as missing. If vuoInstanceFini came before vuoInstanceTriggerStop, for
      // example, the search for it from the latter's position would give npos.
      size_t found = log.find(step, at);
      ASSERT_NE(std::string::npos, found) << step << " missing or out of order in\n" << log;
      at = found;
    }
  }
}

TEST(ProgramMain, ASecondSignalDuringAHungStopLeavesAtOnce) {
  TempDir dir;
  setenv("KESU_STAND_IN_HANG_IN_STOP", "1", 1);
  Process p = standIn(dir.path());
  unsetenv("KESU_STAND_IN_HANG_IN_STOP");
  ASSERT_TRUE(p.waitForError("kesu: running", 20s)) << p.errorText();
  p.signal(SIGTERM);
  // Only once the stop has entered this call is the next signal sure to arrive during the stop and
  // not before it.
  ASSERT_TRUE(p.waitForError("stand-in: vuoInstanceTriggerStop", 10s)) << p.errorText();
  EXPECT_FALSE(p.wait(200ms)) << "the stop hangs";
  p.signal(SIGINT);
  // Status 1 tells the forced exit from a completed stop, which gives 0, and from a time-out,
  // which gives -1.
  EXPECT_EQ(1, p.wait(5s).value_or(-1)) << p.errorText();
  EXPECT_NE(std::string::npos, p.errorText().find("during the stop; leaving without"))
      << p.errorText();
}

TEST(ProgramMain, PausedItSetsUpButStartsTheTriggersOnlyWhenResumed) {
  TempDir dir;
  Process p = standIn(dir.path(), {"--vuo-pause"});
  ASSERT_TRUE(p.waitForError("set up and paused", 20s)) << p.errorText();
  EXPECT_NE(std::string::npos, p.errorText().find("stand-in: vuoInstanceInit"));
  // The line waited for above comes after the set-up, so the log already holds vuoInstanceInit,
  // and a trigger start before the pause would show here.
  EXPECT_EQ(std::string::npos, p.errorText().find("vuoInstanceTriggerStart"));
  p.signal(SIGUSR1);
  ASSERT_TRUE(p.waitForError("stand-in: vuoInstanceTriggerStart", 10s)) << p.errorText();
  p.signal(SIGTERM);
  ASSERT_EQ(0, p.wait(20s).value_or(-1)) << p.errorText();
  EXPECT_NE(std::string::npos, p.errorText().find("stand-in: vuoInstanceTriggerStop"));

  // Stopped while still paused, it never started the triggers and so does not stop them.
  Process q = standIn(dir.path(), {"--vuo-pause"});
  ASSERT_TRUE(q.waitForError("set up and paused", 20s)) << q.errorText();
  q.signal(SIGTERM);
  ASSERT_EQ(0, q.wait(20s).value_or(-1)) << q.errorText();
  // The missing trigger stop means something only together with the cleanup line below: the stop
  // did run to its end and left out just that step.
  EXPECT_EQ(std::string::npos, q.errorText().find("vuoInstanceTriggerStop")) << q.errorText();
  EXPECT_NE(std::string::npos, q.errorText().find("stand-in: vuoCleanup")) << q.errorText();
}

// The program's main with the stand-in, started and running in a directory of its own.
struct Running {
  // The order of the members matters: the directory must exist before the program is started in
  // it, and it is destroyed after the program.
  TempDir dir;
  Process program;
  explicit Running(std::vector<std::string> args) : program(standIn(dir.path(), std::move(args))) {}
  bool started() { return program.waitForError("kesu: running", 30s); }
};

TEST(ProgramMain, TheRunnerOptionsWithoutARunnerAreAcceptedAndSaidToBeIgnored) {
  // The last argument has no line in the list below; the test asks only that the program starts in
  // spite of it.
  Running r({"--vuo-control", "ipc:///tmp/nowhere-control", "--vuo-telemetry",
             "ipc:///tmp/nowhere-telemetry", "--vuo-loader", "ipc:///tmp/nowhere-loader",
             "-psn_0_4711"});
  ASSERT_TRUE(r.started()) << r.program.errorText();
  // The expected texts repeat the address given with each option, so a value credited to the wrong
  // option would fail.
  for (const char *option : {"--vuo-control ipc:///tmp/nowhere-control is ignored",
                             "--vuo-telemetry ipc:///tmp/nowhere-telemetry is ignored",
                             "--vuo-loader ipc:///tmp/nowhere-loader is ignored"})
    EXPECT_TRUE(r.program.waitForError(option, 1s)) << r.program.errorText();
  r.program.signal(SIGTERM);
  EXPECT_EQ(0, r.program.wait(20s).value_or(-1)) << r.program.errorText();
}

TEST(ProgramMain, TheProgramStopsWhenItsRunnerEndsUnlessToldToContinue) {
  struct Case {
    bool continueIfRunnerDies;
    bool byPipe;  // else by process id
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.byPipe ? "pipe" : "pid") +
                 (c.continueIfRunnerDies ? ", continue" : ""));
    // This process is the runner in the pid cases. It sleeps for 60 s, longer than the 30 s
    // allowed for the program's start, so it is still there when the test kills it.
    Process runner({{"/bin/sleep", "60"}, {}, false, false});
    int pipeFds[2] = {-1, -1};
    std::vector<std::string> args;
    if (c.byPipe) {
      // The program inherits the read end; the write end, our "runner", is ours alone.
      ASSERT_EQ(0, pipe(pipeFds));
      // A pipe reports its end only when all copies of the write end are closed. Without this flag
      // the program would inherit a copy, and closing ours below would not look like the end of
      // the runner.
      fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
      // An inherited descriptor keeps its number across fork and exec, so this number names the
      // read end in the program as well.
      args = {"--vuo-runner-pipe", std::to_string(pipeFds[0])};
    } else {
      args = {"--vuo-runner-pid", std::to_string(runner.pid())};
    }
    if (c.continueIfRunnerDies) args.push_back("--vuo-continue-if-runner-dies");
    Running r(args);
    // The program has its own copy of the read end by now. In the pid cases the descriptor is
    // still -1 and there is nothing to close.
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    ASSERT_TRUE(r.started()) << r.program.errorText();
    EXPECT_TRUE(r.program.running());

    if (c.byPipe) close(pipeFds[1]);
    else runner.kill();
    if (c.continueIfRunnerDies) {
      EXPECT_TRUE(r.program.waitForError("running on (--vuo-continue-if-runner-dies)", 10s))
          << r.program.errorText();
      // An empty result is what is wanted: the program outlived its runner by half a second, and
      // it takes the SIGTERM below to end it.
      EXPECT_FALSE(r.program.wait(500ms)) << "it went on running";
      r.program.signal(SIGTERM);
    } else {
      EXPECT_TRUE(r.program.waitForError("; stopping", 10s)) << r.program.errorText();
    }
    // Both ways end with 0, so a stop caused by the runner's end counts as an ordinary stop and
    // not as an error.
    EXPECT_EQ(0, r.program.wait(20s).value_or(-1)) << r.program.errorText();
  }
}

}  // namespace
