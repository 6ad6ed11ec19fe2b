// Log lines of the OSC layer.
//
// Every line goes to one sink, by default standard error (one write per line, so
// lines of different threads never interleave). Text that came from the network is
// passed through printableText first, so that a peer cannot forge log lines.
//
// Thread safety: log and setLogSink may be called from any thread at once; a sink
// must itself be safe to call from any thread.
#pragma once

#include <string>

namespace kesu::osc {

// Receives one log line, without its newline. The text is valid only for the call.
using LogSink = void (*)(const char *line);

// Formats one line (printf rules) and hands it to the sink.
void log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (null restores standard error) and returns the previous one.
// Memory ordering: a line logged after setLogSink returns goes to the new sink.
LogSink setLogSink(LogSink sink);

// `text` with each byte outside printable ASCII replaced by '?', cut at 200 bytes.
std::string printableText(const char *text);

}  // namespace kesu::osc
