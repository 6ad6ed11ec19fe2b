/*
 * Formats each log line into a 1024-byte stack buffer, cutting what does not fit, and hands it to
 * the sink that currentSink holds at that moment. Plain lines go through vlogPlain, limited ones
 * through LogRateLimit::vlog, which decides under its mutex whether to write or only count. The
 * sink is called after that mutex is released, so a slow sink does not block threads that share
 * the limit.
 */
#include "platform/osc/osc_log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kesu::osc {
namespace {

void writeToStandardError(const char *line) {
  char buffer[1024];
  int n = snprintf(buffer, sizeof buffer, "%s\n", line);
  if (n < 0) return;
  // snprintf returns the length the whole text needed, not what it stored: for n = 1500 this
  // writes 1023 bytes and leaves out the terminating null.
  size_t length =
      static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  ssize_t ignored = write(STDERR_FILENO, buffer, length);
  (void)ignored;
}

std::atomic<LogSink> currentSink{writeToStandardError};

}  // namespace

namespace {

void vlogPlain(const char *format, va_list arguments) {
  char line[1024];
  vsnprintf(line, sizeof line, format, arguments);
  currentSink.load(std::memory_order_acquire)(line);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void log(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vlogPlain(format, arguments);
  va_end(arguments);
}

void LogRateLimit::log(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vlog(format, arguments);
  va_end(arguments);
}

void log(LogRateLimit *limit, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  limit ? limit->vlog(format, arguments) : vlogPlain(format, arguments);
  va_end(arguments);
}

void LogRateLimit::vlog(const char *format, va_list arguments) {
  auto now = std::chrono::steady_clock::now();
  char line[1024];
  {
    std::lock_guard lock(mutex_);
    if (written_ && now - last_ < interval_) {
      ++held_;
      return;
    }
    int n = vsnprintf(line, sizeof line, format, arguments);
    size_t kept = std::min(strlen(line), sizeof lastLine_ - 1);
    memcpy(lastLine_, line, kept);
    lastLine_[kept] = 0;
    // n exceeds the buffer when the text was cut, and line + n would then point past its end.
    if (held_ && n >= 0 && static_cast<size_t>(n) < sizeof line)
      snprintf(line + n, sizeof line - n, " [%llu more like this in the last %.1f s]",
               static_cast<unsigned long long>(held_), seconds(now - last_));
    written_ = true;
    last_ = now;
    held_ = 0;
  }
  currentSink.load(std::memory_order_acquire)(line);
}

void LogRateLimit::flush() {
  char line[1024];
  {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    auto now = std::chrono::steady_clock::now();
    snprintf(line, sizeof line, "[%llu more like this in the last %.1f s] %s",
             static_cast<unsigned long long>(held_), seconds(now - last_), lastLine_);
    held_ = 0;
    // Restarts the interval: a line logged just after a flush is held.
    last_ = now;
  }
  currentSink.load(std::memory_order_acquire)(line);
}

LogSink setLogSink(LogSink sink) {
  // A thread that loaded the old sink just before the exchange may still call it afterwards, so
  // the old function must stay callable.
  return currentSink.exchange(sink ? sink : writeToStandardError, std::memory_order_acq_rel);
}

std::string printableText(const char *text) {
  std::string out;
  if (!text) return "(null)";
  // Bytes from 0x80 up become '?' whether char is signed (they are negative, below 0x20) or
  // unsigned (above 0x7e).
  for (const char *p = text; *p && out.size() < 200; ++p)
    out += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
  return out;
}

}  // namespace kesu::osc
