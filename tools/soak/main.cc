// kesu-soak: runs the real program under a steady load for a given time, records
// once a second what it costs and counts, and checks the accounting at the end.
//   tools/netns-run build/tools/soak/kesu-soak --seconds 1200 --csv soak.csv
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tools/soak/soak.h"

namespace {

using kesu::soak::Sample;

const char *kUsage =
    "Usage: kesu-soak [options]\n"
    "Runs kesu against kesu-publish and a control sender, records its figures once a\n"
    "second and checks that every frame and control message is accounted for.\n"
    "Run it inside tools/netns-run.\n"
    "  --seconds N            how long the load lasts (default 60)\n"
    "  --csv FILE             the record, one row a second (default: none)\n"
    "  --size WxH             frame size (default 1280x720)\n"
    "  --fps N                frames per second (default 30)\n"
    "  --control-rate N       \"/kesu/amp\" messages per second (default 20)\n"
    "  --kill-publisher-every N  SIGKILL the publisher and start a new one every N s\n";

// Looked at once per tick; an interrupted run still goes through finish() and the growth checks.
volatile sig_atomic_t interrupted = 0;

// One bounded figure: its value after warm-up, its value at the end, and how far the second may
// exceed the first.
struct Growth {
  const char *what;
  double warm, end, allowed;
};

}  // namespace

int main(int argc, char **argv) {
  enum { kSeconds = 1, kCsv, kSize, kFps, kControl, kKill, kHelp };
  static const option longOptions[] = {
      {"seconds", required_argument, nullptr, kSeconds},
      {"csv", required_argument, nullptr, kCsv},
      {"size", required_argument, nullptr, kSize},
      {"fps", required_argument, nullptr, kFps},
      {"control-rate", required_argument, nullptr, kControl},
      {"kill-publisher-every", required_argument, nullptr, kKill},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0}};
  double seconds = 60, killEvery = 0;
  std::string csvPath;
  kesu::soak::Options options;
  int c;
  while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    switch (c) {
      case kSeconds: seconds = atof(optarg); break;
      case kCsv: csvPath = optarg; break;
      case kSize: options.frameSize = optarg; break;
      case kFps: options.framesPerSecond = atof(optarg); break;
      case kControl: options.controlPerSecond = atof(optarg); break;
      case kKill: killEvery = atof(optarg); break;
      case kHelp: fputs(kUsage, stdout); return 0;
      default: fputs(kUsage, stderr); return 2;
    }
  }
  // This also catches text that is no number, which atof turns into 0, and NaN, for which the
  // comparison is false.
  if (optind < argc || !(seconds > 0)) {
    fputs(kUsage, stderr);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { interrupted = 1; };
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  FILE *csv = csvPath.empty() ? nullptr : fopen(csvPath.c_str(), "w");
  if (!csvPath.empty() && !csv) {
    perror(csvPath.c_str());
    return 2;
  }
  if (csv) fprintf(csv, "%s\n", kesu::soak::csvHeader().c_str());

  kesu::soak::Soak soak(options);
  // The load is already running when this returns an empty string. On an error, leaving main
  // destroys soak, which joins the threads that were started.
  std::string error = soak.start();
  if (!error.empty()) {
    fprintf(stderr, "kesu-soak: %s\n", error.c_str());
    return 1;
  }
  printf("kesu-soak: %.0f s at %s, %.0f frames/s, %.0f control messages/s\n", seconds,
         options.frameSize.c_str(), options.framesPerSecond, options.controlPerSecond);
  printf("%8s %9s %5s %7s %9s %9s %9s %9s %8s %8s %8s\n", "seconds", "rss_kib", "fds",
         "threads", "published", "fired", "ran", "dropped", "bundles", "ctl_sent", "ctl_ran");
  fflush(stdout);

  // Failures are gathered and reported together at the end, and the list decides the exit status.
  std::vector<std::string> failures;
  // The figures once the program has warmed up (a tenth of the run, 10 s at most),
  // against which growth is judged.
  std::optional<Sample> warm, last;
  // A run of 60 s gives 6 s, and one of 1200 s gives 10 s. It is held against the sample's own
  // clock, which starts inside start() and so may be ahead of tick.
  const double warmAt = std::min(10.0, seconds / 10);
  double nextKill = killEvery;
  int kills = 0;
  // A fraction of a second is cut off: 2.5 runs two ticks, and less than 1 goes straight to
  // finish().
  for (int tick = 1; tick <= int(seconds) && !interrupted; ++tick) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    std::optional<Sample> s = soak.sample();
    // No sample means that the process figures or the status report could not be had. The loop
    // ends, but finish() still runs and adds its own findings.
    if (!s) {
      failures.push_back("the program stopped answering at " + std::to_string(tick) + " s");
      break;
    }
    last = s;
    if (!warm && s->seconds >= warmAt) warm = s;
    if (csv) {
      fprintf(csv, "%s\n", kesu::soak::csvRow(*s).c_str());
      // Flushed row by row, so that the record so far is in the file if the soak itself is killed.
      fflush(csv);
    }
    if (tick % 10 == 0 || tick == int(seconds)) {
      printf("%8.0f %9llu %5ld %7ld %9llu %9llu %9llu %9llu %8llu %8llu %8llu\n", s->seconds,
             (unsigned long long)(s->process.residentBytes / 1024), s->process.openDescriptors,
             s->process.threads, (unsigned long long)s->framesPublished,
             (unsigned long long)s->counts.framesFired, (unsigned long long)s->counts.framesRan,
             (unsigned long long)s->counts.framesDropped, (unsigned long long)s->bundles,
             (unsigned long long)s->controlSent, (unsigned long long)s->counts.controlRan);
      fflush(stdout);
    }
    // Nothing is killed in the last two seconds, which leaves a new publisher some time under
    // load. Over 60 s with a kill every 10 s, kills come at about 10, 20, 30, 40 and 50 s, and the
    // one due at 60 is left out.
    if (killEvery > 0 && s->seconds >= nextKill && s->seconds + 2 < seconds) {
      soak.killPublisher();
      soak.startPublisher();
      ++kills;
      // Counted from the planned time, not the actual one, so that late ticks do not stretch the
      // interval.
      nextKill += killEvery;
    }
  }

  Sample final;
  // This stops both the load and the program. It leaves final as it was when the program gives no
  // last answer, so the summary below then holds nothing from the run.
  std::vector<std::string> accounting = soak.finish(&final);
  failures.insert(failures.end(), accounting.begin(), accounting.end());
  // Growth needs a sample taken after warm-up. Here last is the latest one taken under load,
  // before finish() let the program run dry.
  if (warm && last) {
    // Generous, since a sanitizer build and a loaded machine both move these.
    const Growth growth[] = {
        {"resident memory (KiB)", double(warm->process.residentBytes / 1024),
         double(last->process.residentBytes / 1024),
         double(warm->process.residentBytes / 1024) / 2 + 64 * 1024},
        {"open descriptors", double(warm->process.openDescriptors),
         double(last->process.openDescriptors), 8},
        {"threads", double(warm->process.threads), double(last->process.threads), 16},
    };
    for (const Growth &g : growth) {
      printf("kesu-soak: %s: %.0f after warm-up (%.0f s), %.0f at the end\n", g.what, g.warm,
             warm->seconds, g.end);
      // Growth is judged one way; a figure that fell gives a negative difference and passes.
      if (g.end - g.warm > g.allowed) {
        char line[256];
        snprintf(line, sizeof line, "%s grew from %.0f to %.0f (allowed: %.0f more)", g.what,
                 g.warm, g.end, g.allowed);
        failures.push_back(line);
      }
    }
  }
  const kesu::soak::ProgramCounts &k = final.counts;
  printf("kesu-soak: frames %llu published, %llu fired, %llu ran, %llu dropped, %llu discarded "
         "on arrival; %llu bundles; control messages %llu sent, %llu ran, %llu dropped at the "
         "socket; publisher restarts %d\n",
         (unsigned long long)final.framesPublished, (unsigned long long)k.framesFired,
         (unsigned long long)k.framesRan, (unsigned long long)k.framesDropped,
         (unsigned long long)k.framesDiscarded, (unsigned long long)final.bundles,
         (unsigned long long)final.controlSent, (unsigned long long)k.controlRan,
         (unsigned long long)final.udpDrops, kills);
  if (csv) fclose(csv);
  for (const std::string &f : failures) printf("kesu-soak: FAILED: %s\n", f.c_str());
  if (failures.empty()) printf("kesu-soak: accounting holds; nothing grew past its bound\n");
  return failures.empty() ? 0 : 1;
}
