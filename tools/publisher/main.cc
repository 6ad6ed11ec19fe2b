// kesu-publish: serves frames under a frame-sharing server name, from a moving test
// pattern, PNG pictures, or raw BGRA/RGBA video on standard input, e.g.
//   ffmpeg -i clip.mp4 -f rawvideo -pix_fmt bgra -s 640x360 - | kesu-publish --raw bgra --size 640x360
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "tools/publisher/publisher.h"

namespace {

using kesu::framesharing::FrameSource;
using kesu::framesharing::PixelFormat;
using kesu::framesharing::Server;
namespace pub = kesu::publisher;

// Written by the signal handler and polled by the frame loops and by Pacer::wait. volatile
// sig_atomic_t makes the store well defined inside a handler and makes the loops read it afresh
// each time.
volatile sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

const char *kUsage =
    "Usage: kesu-publish [options]\n"
    "Serves frames to frame-sharing receivers of this user.\n"
    "  --name NAME      server name (default \"kesu-send\")\n"
    "  --app NAME       application name (default \"kesu-publish\")\n"
    "  --pattern        a moving test pattern (the default source)\n"
    "  --steps          the test pattern one frame per line of standard input, the line's\n"
    "                   number giving the pattern's step; prints \"STEP NS\" per frame,\n"
    "                   NS being CLOCK_MONOTONIC just before the line, which is out before\n"
    "                   the frame is committed: the lines never fall short of the frames\n"
    "  --raw bgra|rgba  raw frames from standard input, each WIDTHxHEIGHTx4 bytes, top row first\n"
    "  --png FILE       a PNG picture; give several to cycle through them\n"
    "  --size WxH       frame size (required with --raw; pattern default 640x360)\n"
    "  --fps N          frames per second (default 30; 0 means as fast as possible)\n"
    "  --frames N       stop after N frames (default: run until interrupted or input ends)\n"
    "The server directory is $KESU_FRAMESHARING_DIR, else $XDG_RUNTIME_DIR/kesu-framesharing.\n";

// The defaults alone are a valid run: the pattern at 640x360 and 30 frames per second, without
// end. The source options overwrite one another, so the last one on the command line wins.
struct Options {
  std::string name = "kesu-send", app = "kesu-publish";
  enum { Pattern, Steps, Raw, Png } source = Pattern;
  PixelFormat rawFormat = PixelFormat::BGRA;
  std::vector<std::string> pngs;
  uint32_t width = 640, height = 360;
  bool sizeGiven = false;
  double fps = 30;
  // -1 stands for no limit. The command line refuses negative counts, so it comes only from this
  // default; --frames 0 is a real limit that serves no frame.
  long long frames = -1;
};

// Returns 2 for main to pass on as the exit status, which keeps usage errors apart from the 1 that
// run gives for failures while serving.
int fail(const char *message) {
  fprintf(stderr, "kesu-publish: %s\n%s", message, kUsage);
  return 2;
}

// Leaves w and h untouched unless the whole text is valid.
bool parseSize(const char *text, uint32_t &w, uint32_t &h) {
  unsigned long a, b;
  char x, tail;
  // The last %c is there to catch trailing text: "640x360" converts exactly three items,
  // "640x360p" four and "640" one, so only the first passes.
  if (sscanf(text, "%lu%c%lu%c", &a, &x, &b, &tail) != 3 || (x != 'x' && x != 'X')) return false;
  // Checked while still unsigned long, because narrowing to 32 bits first could turn a huge number
  // into one that looks in range.
  if (a == 0 || b == 0 || a > kesu::framesharing::kMaxSide || b > kesu::framesharing::kMaxSide)
    return false;
  w = uint32_t(a);
  h = uint32_t(b);
  return true;
}

// Sleeps until the next frame's time; with no rate it returns at once.
struct Pacer {
  // Nanoseconds between frames: 30 frames per second gives 33333333. 0 means no pacing.
  int64_t periodNs;
  timespec next{};
  explicit Pacer(double fps) : periodNs(fps > 0 ? int64_t(1e9 / fps) : 0) {
    clock_gettime(CLOCK_MONOTONIC, &next);
  }
  // Moves an absolute deadline on by one period instead of sleeping for a period, so the time
  // spent making a frame does not add to the interval. After a slow frame the deadline may already
  // have passed; the sleep then returns at once and the following frames catch up.
  void wait() {
    if (periodNs == 0) return;
    // Carries whole seconds over, since tv_nsec must stay below 1000000000: 990000000 + 33333333
    // becomes one second more and 23333333 ns.
    int64_t ns = next.tv_nsec + periodNs;
    next.tv_sec += ns / 1000000000;
    next.tv_nsec = ns % 1000000000;
    // A signal can end the sleep early. Retrying with the same absolute deadline does not lengthen
    // it, and once interrupted is set the wait is given up so that the program can stop.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0 && !interrupted) {
    }
  }
};

// Frames on demand, for measuring how long a change takes to come out the other end.
int serveSteps(Server &server, const Options &o) {
  char line[64];
  for (long long n = 0; (o.frames < 0 || n < o.frames) && !interrupted &&
                        fgets(line, sizeof line, stdin);
       ++n) {
    char *end = nullptr;
    unsigned long long step = strtoull(line, &end, 10);
    // No digits were converted, which is also the case for a blank line. Text after a leading
    // number is ignored.
    if (end == line) {
      fprintf(stderr, "kesu-publish: --steps reads one number per line, not \"%s\"\n", line);
      return 1;
    }
    Server::Slot slot = server.beginFrame(o.width, o.height);
    if (!slot.pixels) return 1;
    pub::drawPattern(slot.pixels, slot.stride, o.width, o.height, step);
    timespec t;
    // Taken after the pattern is drawn, so drawing time is not part of what a reader measures from
    // this stamp.
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The line first: whoever counts the lines (the soak) must never count fewer frames
    // than receivers may have had, whatever instant this process is killed at. Killed
    // between the two, it has counted one frame that nobody got, which errs the safe way.
    printf("%llu %lld\n", step, (long long)t.tv_sec * 1000000000 + t.tv_nsec);
    // Standard output to a pipe is block buffered, so without the flush the line could stay here
    // while the frame goes out.
    if (fflush(stdout) != 0) {
      // A frame whose line cannot go out would be a frame nobody counts.
      fprintf(stderr, "kesu-publish: writing the line of step %llu: %s\n", step, strerror(errno));
      return 1;
    }
    server.commitFrame();
  }
  // End of input, the frame limit and an interruption all count as success.
  return 0;
}

int run(const Options &o) {
  Server server(o.name, o.app);
  if (!server.ok()) {
    fprintf(stderr, "kesu-publish: cannot announce the server (see above)\n");
    return 1;
  }
  fprintf(stderr, "kesu-publish: serving \"%s\" (%s) at %s\n", o.name.c_str(),
          server.info().uuid.c_str(), server.info().socketPath.c_str());

  std::vector<pub::Picture> pictures;
  // Every picture is decoded before the first frame, so an unreadable file ends the run here and
  // not midway through the cycle.
  for (const std::string &path : o.pngs) {
    pub::Picture picture;
    std::string error;
    if (!pub::loadPng(path, picture, error)) {
      fprintf(stderr, "kesu-publish: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    pictures.push_back(std::move(picture));
  }
  // One whole frame, 921600 bytes for 640x360; empty for the other sources.
  std::vector<uint8_t> raw(o.source == Options::Raw ? size_t(o.width) * o.height * 4 : 0);

  // Branches off before the Pacer exists: the input lines set the pace, and --fps has no effect.
  if (o.source == Options::Steps) return serveSteps(server, o);
  Pacer pacer(o.fps);
  for (long long n = 0; (o.frames < 0 || n < o.frames) && !interrupted; ++n) {
    if (o.source == Options::Pattern) {
      Server::Slot slot = server.beginFrame(o.width, o.height);
      if (!slot.pixels) return 1;
      pub::drawPattern(slot.pixels, slot.stride, o.width, o.height, uint64_t(n));
      server.commitFrame();
    } else if (o.source == Options::Png) {
      // The list cannot be empty here, because --png selects this source and adds a path together.
      // With three pictures, frames 0 to 3 show pictures 0, 1, 2 and 0.
      const pub::Picture &p = pictures[size_t(n) % pictures.size()];
      server.publish({p.pixels.data(), p.width, p.height, size_t(p.width) * 4, PixelFormat::BGRA});
    } else {
      size_t got = 0;
      switch (pub::readRawFrame(stdin, raw, got)) {
        case pub::RawRead::Frame: break;
        case pub::RawRead::End:
          // The input ended on a frame boundary, so n is exactly the number of frames published.
          fprintf(stderr, "kesu-publish: standard input ended after %lld frames\n", n);
          return 0;
        case pub::RawRead::Partial:
          fprintf(stderr,
                  "kesu-publish: standard input ended inside frame %lld: %zu of %zu bytes; "
                  "is --size %ux%u right for this input?\n",
                  n + 1, got, raw.size(), o.width, o.height);
          return 1;
        case pub::RawRead::Error:
          perror("kesu-publish: reading standard input");
          return 1;
      }
      server.publish({raw.data(), o.width, o.height, size_t(o.width) * 4, o.rawFormat});
    }
    // Comes after publishing, so the first frame goes out without delay.
    pacer.wait();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Starts at 1, clear of the -1 with which getopt_long ends; the values stay well below '?', its
  // answer to a bad option.
  enum { kName = 1, kApp, kPattern, kSteps, kRaw, kPng, kSize, kFps, kFrames, kHelp };
  static const option longOptions[] = {
      {"name", required_argument, nullptr, kName},   {"app", required_argument, nullptr, kApp},
      {"pattern", no_argument, nullptr, kPattern},   {"raw", required_argument, nullptr, kRaw},
      {"steps", no_argument, nullptr, kSteps},
      {"png", required_argument, nullptr, kPng},     {"size", required_argument, nullptr, kSize},
      {"fps", required_argument, nullptr, kFps},     {"frames", required_argument, nullptr, kFrames},
      {"help", no_argument, nullptr, kHelp},         {nullptr, 0, nullptr, 0}};
  Options o;
  int c;
  char *end = nullptr;
  while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    switch (c) {
      case kName: o.name = optarg; break;
      case kApp: o.app = optarg; break;
      case kPattern: o.source = Options::Pattern; break;
      case kSteps: o.source = Options::Steps; break;
      case kRaw:
        o.source = Options::Raw;
        if (std::string(optarg) == "bgra") o.rawFormat = PixelFormat::BGRA;
        else if (std::string(optarg) == "rgba") o.rawFormat = PixelFormat::RGBA;
        else return fail("--raw takes bgra or rgba");
        break;
      case kPng:
        o.source = Options::Png;
        o.pngs.push_back(optarg);
        break;
      case kSize:
        if (!parseSize(optarg, o.width, o.height)) return fail("--size takes WIDTHxHEIGHT, each 1 to 8192");
        o.sizeGiven = true;
        break;
      case kFps:
        o.fps = strtod(optarg, &end);
        // Written as a negated range so that "nan", which strtod accepts and which fails every
        // comparison, is refused too.
        if (*end || !(o.fps >= 0 && o.fps <= 1000)) return fail("--fps takes a rate from 0 to 1000");
        break;
      case kFrames:
        o.frames = strtoll(optarg, &end, 10);
        if (*end || o.frames < 0) return fail("--frames takes a count of 0 or more");
        break;
      case kHelp: fputs(kUsage, stdout); return 0;
      default: return fail("unknown option");
    }
  }
  if (optind < argc) return fail("unexpected argument");
  // Checked after the loop so that --size may come before or after --raw.
  if (o.source == Options::Raw && !o.sizeGiven) return fail("--raw needs --size (raw video has no header)");
  // Zeroed flags leave SA_RESTART off, so a signal breaks a blocking read of standard input
  // instead of the read resuming.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, a reader that closes standard output shows up as a failed fflush in
  // serveSteps, which reports it, instead of killing the process silently.
  signal(SIGPIPE, SIG_IGN);
  return run(o);
}
