// Telemetry: every report goes to the installed sink, if any. Without a sink a
// report is one atomic load and a test.
#include "platform/runtime/runtime_internal.h"

namespace kesu::runtime {

void Telemetry::install(const VuoTelemetrySink *sink) {
  std::lock_guard lock(mutex_);
  const VuoTelemetrySink *copy = nullptr;
  if (sink) {
    copies_.push_back(std::make_unique<VuoTelemetrySink>(*sink));
    copy = copies_.back().get();
  }
  sink_.store(copy, std::memory_order_release);
}

}  // namespace kesu::runtime

namespace {

// Calls the sink's member `Member` with the sink's context and `args`, when both
// the sink and the member exist. The composition state is not checked: reports
// come from workers that always have one, and a report is not worth a log line.
template <auto Member, typename... Args>
void report(void *compositionState, Args... args) {
  auto *state = static_cast<kesu::runtime::CompositionState *>(compositionState);
  if (!state || !state->runtime) return;
  const VuoTelemetrySink *sink = state->runtime->telemetry.sink();
  if (sink && sink->*Member) (sink->*Member)(sink->context, args...);
}

}  // namespace

extern "C" void vuoRuntimeStateSetTelemetrySink(VuoRuntimeState *runtimeState,
                                                const VuoTelemetrySink *sink) {
  if (runtimeState) runtimeState->telemetry.install(sink);
}

extern "C" void vuoSendNodeExecutionStarted(void *compositionState, const char *nodeIdentifier) {
  report<&VuoTelemetrySink::nodeExecutionStarted>(compositionState, nodeIdentifier);
}

extern "C" void vuoSendNodeExecutionFinished(void *compositionState, const char *nodeIdentifier) {
  report<&VuoTelemetrySink::nodeExecutionFinished>(compositionState, nodeIdentifier);
}

extern "C" bool vuoShouldSendPortDataTelemetry(void *compositionState,
                                               const char *portIdentifier) {
  auto *state = static_cast<kesu::runtime::CompositionState *>(compositionState);
  if (!state || !state->runtime) return false;
  const VuoTelemetrySink *sink = state->runtime->telemetry.sink();
  return sink && sink->wantsPortData && sink->wantsPortData(sink->context, portIdentifier);
}

extern "C" void vuoSendOutputPortsUpdated(void *compositionState, const char *portIdentifier,
                                          bool sentEvent, bool sentData,
                                          const char *portDataSummary) {
  report<&VuoTelemetrySink::outputPortUpdated>(compositionState, portIdentifier, sentEvent,
                                                sentData, portDataSummary);
}

extern "C" void vuoSendInputPortsUpdated(void *compositionState, const char *portIdentifier,
                                         bool receivedEvent, bool receivedData,
                                         const char *portDataSummary) {
  report<&VuoTelemetrySink::inputPortUpdated>(compositionState, portIdentifier, receivedEvent,
                                               receivedData, portDataSummary);
}

extern "C" void vuoSendEventDropped(void *compositionState, const char *portIdentifier) {
  report<&VuoTelemetrySink::eventDropped>(compositionState, portIdentifier);
}
