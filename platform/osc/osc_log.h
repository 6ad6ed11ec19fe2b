// Log lines of the OSC layer.
//
// Every line goes to one sink, by default standard error (one write per line, so
// lines of different threads never interleave). Text that came from the network is
// passed through printableText first, so that a peer cannot forge log lines.
//
// Thread safety: log and setLogSink may be called from any thread at once; a sink
// must itself be safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace kesu::osc {

// Receives one log line, without its newline. The text is valid only for the call.
using LogSink = void (*)(const char *line);

// Formats one line (printf rules) and hands it to the sink.
void log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (null restores standard error) and returns the previous one.
// Memory ordering: a line logged after setLogSink returns goes to the new sink.
LogSink setLogSink(LogSink sink);

// A line whose cause can repeat at the rate of the network (one per datagram, one
// per send) goes through a LogRateLimit, so that a flood cannot fill a disk: the
// first line of a burst is written, later ones within the interval are only counted,
// and the next line written after the interval carries the count of those held back
// (" [N more like this in the last T s]" after its text). Each line keeps its own
// text. A count still held when the limit is flushed or destroyed is written then,
// as "[N more like this in the last T s] " before the text of the last line written. One limit per kind of line, so that a flood of one kind
// never hides the first line of another.
//
// Thread safety: a limit may be used from any thread at once.
class LogRateLimit {
 public:
  explicit LogRateLimit(std::chrono::steady_clock::duration interval = std::chrono::seconds(1))
      : interval_(interval) {}
  LogRateLimit(const LogRateLimit &) = delete;
  LogRateLimit &operator=(const LogRateLimit &) = delete;
  ~LogRateLimit() { flush(); }

  // Logs like log() when the interval has passed since the last line written, and
  // otherwise only counts. A held line costs a lock and a clock read: it is not
  // formatted.
  void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void vlog(const char *format, va_list arguments) __attribute__((format(printf, 2, 0)));
  // Writes the count held back, if any.
  void flush();

 private:
  const std::chrono::steady_clock::duration interval_;
  std::mutex mutex_;
  bool written_ = false;                         // guarded by mutex_
  std::chrono::steady_clock::time_point last_;  // guarded by mutex_
  uint64_t held_ = 0;                            // guarded by mutex_
  char lastLine_[256] = "";                      // guarded by mutex_
};

// Logs through `limit`, or like log() when it is null.
void log(LogRateLimit *limit, const char *format, ...) __attribute__((format(printf, 2, 3)));

// `text` with each byte outside printable ASCII replaced by '?', cut at 200 bytes.
std::string printableText(const char *text);

}  // namespace kesu::osc
