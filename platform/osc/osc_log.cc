#include "platform/osc/osc_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kesu::osc {
namespace {

void writeToStandardError(const char *line) {
  char buffer[1024];
  int n = snprintf(buffer, sizeof buffer, "%s\n", line);
  if (n < 0) return;
  size_t length =
      static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  ssize_t ignored = write(STDERR_FILENO, buffer, length);
  (void)ignored;
}

std::atomic<LogSink> currentSink{writeToStandardError};

}  // namespace

void log(const char *format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  currentSink.load(std::memory_order_acquire)(line);
}

LogSink setLogSink(LogSink sink) {
  return currentSink.exchange(sink ? sink : writeToStandardError, std::memory_order_acq_rel);
}

std::string printableText(const char *text) {
  std::string out;
  if (!text) return "(null)";
  for (const char *p = text; *p && out.size() < 200; ++p)
    out += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
  return out;
}

}  // namespace kesu::osc
