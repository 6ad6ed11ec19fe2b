// The program's command line, run as a process: what each option does, what a mistake
// gets, and what the runner options do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <regex>
#include <set>
#include <sstream>

#include "tools/harness/harness.h"

using namespace kesu::harness;

namespace {

// How one run ended: the value that Process::wait gave, or -1 if the run passed its limit, and
// everything printed on both streams.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs the program with `args` and waits for it to end on its own.
Outcome run(const std::vector<std::string> &args, Millis limit = 20s) {
  // Declared before the process, so it is destroyed after it and the directory outlasts the
  // program.
  TempDir dir;
  Process p = startProgram(dir.path(), args);
  std::optional<int> status = p.wait(limit);
  // A program that hangs is killed here and reported as -1. No case expects that status, so a hang
  // fails the comparison and the output so far still shows in the message.
  if (!status) p.kill();
  return {status.value_or(-1), p.outputText(), p.errorText()};
}

TEST(ProgramOptions, EachOptionThatEndsTheProgramSaysWhatItShould) {
  const std::string program = programPath();
  // The rows also pin how arguments are read. In "--vuo-control -x -vuo-pause", "-x" is taken as
  // the option's value, so the complaint is about "-vuo-pause". In "stray -help" the unknown
  // option is reported, although the stray argument comes first. After "--", even "--help" is a
  // plain argument.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // contained in standard output / standard error
  } cases[] = {
      {{"--help"}, 0, "Usage: " + program + " [options]", ""},
      {{"--help"}, 0, "--vuo-runner-pid PID", ""},
      {{"-psn_0_4711", "--help"}, 0, "Usage: " + program + " [options]", ""},
      {{"--help", "-psn_0_4711"}, 0, "Usage: ", ""},
      {{"--vuo-licenses"}, 0, "==> ", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"-x"}, 2, "", "unknown option '-x'"},
      {{"-help"}, 2, "", "unknown option '-help'"},
      {{"stray", "-help"}, 2, "", "unknown option '-help'"},
      {{"--vuo-control", "-x", "-vuo-pause"}, 2, "", "unknown option '-vuo-pause'"},
      {{"--", "--help"}, 2, "", "unexpected argument '--help'"},
      {{"--vuo-control"}, 2, "", "option '--vuo-control' needs a value"},
      {{"--vuo-telemetry"}, 2, "", "option '--vuo-telemetry' needs a value"},
      {{"--vuo-loader"}, 2, "", "option '--vuo-loader' needs a value"},
      {{"--vuo-runner-pipe"}, 2, "", "option '--vuo-runner-pipe' needs a value"},
      {{"--vuo-runner-pid"}, 2, "", "option '--vuo-runner-pid' needs a value"},
      {{"--vuo-runner-pid", "twelve"}, 2, "", "--vuo-runner-pid takes a process id, not 'twelve'"},
      {{"--vuo-runner-pid", "0"}, 2, "", "--vuo-runner-pid takes a process id"},
      {{"--vuo-runner-pipe", "-1"}, 2, "", "--vuo-runner-pipe takes a file descriptor number"},
      {{"--help=yes"}, 2, "", "option '--help=yes' takes no value"},
      {{"--vuo-pause=1"}, 2, "", "option '--vuo-pause=1' takes no value"},
      {{"stray"}, 2, "", "unexpected argument 'stray'"},
  };
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    Outcome o = run(c.args);
    EXPECT_EQ(c.status, o.status) << what << "\n" << o.err;
    EXPECT_NE(std::string::npos, o.out.find(c.out)) << what << "\n" << o.out;
    EXPECT_NE(std::string::npos, o.err.find(c.err)) << what << "\n" << o.err;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, o.err.find("--help'")) << what;
    }
  }
}

// The libraries that the dynamic loader gives the program, by file name.
std::set<std::string> loadedLibraries() {
  Process ldd({{"/usr/bin/ldd", programPath()}, {}, false, true});
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(0, ldd.wait(20s).value_or(-1));
  std::set<std::string> names;
  std::istringstream lines(ldd.outputText());
  // Group 2 is the file name just before the load address. From "libc.so.6 => /lib/libc.so.6
  // (0x7f00)", group 1 takes "/lib/" and group 2 "libc.so.6".
  std::regex path(R"((/[^ ]*/)?([^/ ]+\.so[^ ]*) \(0x)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Two forms count: a name resolved to a path, and a line without an arrow, as ldd prints the
    // dynamic loader itself. The vdso also has no arrow but is mapped by the kernel and has no
    // file, so it is left out.
    if (std::regex_search(line, m, path) && line.find("=> /") != std::string::npos)
      names.insert(m[2]);
    else if (std::regex_search(line, m, path) && line.find("=>") == std::string::npos &&
             line.find("vdso") == std::string::npos)
      names.insert(m[2]);
  }
  return names;
}

TEST(ProgramOptions, TheLicencesAreTheCopyrightFilesOfEveryLibraryItLoads) {
  Outcome o = run({"--vuo-licenses"});
  ASSERT_EQ(0, o.status) << o.err;
  std::set<std::string> loaded = loadedLibraries();
  ASSERT_FALSE(loaded.empty());
  // Names a few libraries outright, so that a parse of ldd's output that misses lines cannot
  // shrink the set unnoticed.
  for (const char *expected : {"libjson-c.so.5", "liboscpack.so.1", "libavahi-client.so.3",
                               "libstdc++.so.6", "libc.so.6"})
    EXPECT_TRUE(loaded.count(expected)) << expected << " is not among the loaded libraries";

  // Each section: "==> PACKAGE (LIBRARY, ...) <==" and then that package's copyright file.
  std::regex header(R"(==> (\S+) \(([^)]*)\) <==\n)");
  std::set<std::string> covered;
  size_t sections = 0;
  for (std::sregex_iterator it(o.out.begin(), o.out.end(), header), end; it != end; ++it) {
    ++sections;
    std::string package = (*it)[1], libraries = (*it)[2];
    // A file that cannot be opened reads as empty. The assertion below stops there, since
    // comparing zero characters would succeed for any section.
    std::ifstream file("/usr/share/doc/" + package + "/copyright");
    std::string copyright((std::istreambuf_iterator<char>(file)), {});
    ASSERT_FALSE(copyright.empty()) << package;
    EXPECT_EQ(0, o.out.compare(size_t(it->position() + it->length()), copyright.size(), copyright))
        << "the text after " << package << "'s heading is its copyright file";
    // Splits "liba.so.1, libb.so.2" at the commas; std::ws drops the blank after each comma, so
    // the names match those from ldd exactly.
    std::istringstream names(libraries);
    for (std::string name; std::getline(names >> std::ws, name, ',');) covered.insert(name);
  }
  EXPECT_GT(sections, 0u);
  for (const std::string &library : loaded)
    EXPECT_TRUE(covered.count(library)) << library << " has no licence text";
}

// The program started and running, in a directory of its own.
struct Running {
  // The order matters: the program's initialiser uses the directory's path, and destruction runs
  // in reverse, ending the program's handle before the directory goes.
  TempDir dir;
  Process program;
  explicit Running(std::vector<std::string> args)
      : program(startProgram(dir.path(), std::move(args))) {}
  // Blocks until the line appears on standard error; false if it does not come within 30 seconds.
  bool started() { return program.waitForError("kesu: running", 30s); }
};

TEST(ProgramOptions, PausedNothingRunsUntilResumed) {
  BundleReceiver bundles;
  ASSERT_TRUE(bundles.ok());
  Running r({"--vuo-pause"});
  // Uses the program's own directory, and is declared after it so that it is destroyed first.
  Process publisher = startPublisher(r.dir.path(), {"--size", "64x36", "--fps", "100"});
  ASSERT_TRUE(r.program.waitForError("set up and paused", 30s)) << r.program.errorText();
  std::this_thread::sleep_for(1s);  // a hundred frames served meanwhile
  EXPECT_EQ(0u, bundles.count()) << "a bundle went out while paused";
  EXPECT_EQ(std::string::npos, r.program.errorText().find("receiving frames"))
      << "a trigger started while paused";

  // SIGUSR1 is what resumes the paused program; only then may the running line appear.
  r.program.signal(SIGUSR1);
  EXPECT_TRUE(r.started()) << r.program.errorText();
  // Frames were already waiting, so the first of them may pass before the start-up
  // event has given the sender its device; a gain shows that the road runs.
  EXPECT_TRUE(sendUntilBundle(
      bundles, [] { return oscsend({"/kesu/amp", "f", "1"}) == 0; }, anyMeasurement))
      << r.program.errorText();
  // SIGTERM must lead to an orderly end with status 0; a timeout becomes -1 and fails.
  r.program.signal(SIGTERM);
  EXPECT_EQ(0, r.program.wait(20s).value_or(-1)) << r.program.errorText();
}

}  // namespace
