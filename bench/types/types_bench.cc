// Costs of the type operations that run per event: the texts of telemetry summaries,
// the messages and list that every output event makes, and the device comparison of
// the OSC sender.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdlib>

#include "platform/types/vuo_types.h"

namespace {

void BM_RealSummary(benchmark::State &state) {
  double value = 0.123456789;
  for (auto _ : state) {
    char *text = VuoReal_getSummary(value);
    benchmark::DoNotOptimize(text);
    std::free(text);
    value += 1e-9;
  }
}
BENCHMARK(BM_RealSummary);

void BM_RealFromString(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(VuoReal_makeFromString("0.69999999999999996"));
}
BENCHMARK(BM_RealFromString);

// One output message as the message maker makes it, held by a port and dropped.
void BM_MessageMakeAndDrop(benchmark::State &state) {
  VuoText address = VuoText_make("/kesu/x1");
  VuoText_retain(address);
  const VuoOscType types[] = {VuoOscType_Float32};
  for (auto _ : state) {
    json_object *data[] = {json_object_new_double(0.5)};
    VuoOscMessage message = VuoOscMessage_make(address, 1, data, types);
    VuoOscMessage_retain(message);
    VuoOscMessage_release(message);
  }
  VuoText_release(address);
}
BENCHMARK(BM_MessageMakeAndDrop);

// The twelve-message list of every bundle.
void BM_TwelveMessageList(benchmark::State &state) {
  json_object *data[] = {json_object_new_double(0.5)};
  const VuoOscType types[] = {VuoOscType_Float32};
  VuoOscMessage message = VuoOscMessage_make(VuoText_make("/kesu/x1"), 1, data, types);
  VuoOscMessage_retain(message);
  for (auto _ : state) {
    VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
    for (int i = 0; i < 12; ++i) VuoListAppendValue_VuoOscMessage(list, message);
    VuoList_VuoOscMessage_retain(list);
    VuoList_VuoOscMessage_release(list);
  }
  VuoOscMessage_release(message);
}
BENCHMARK(BM_TwelveMessageList);

void deviceEquality(benchmark::State &state, const char *a, const char *b) {
  VuoOscOutputDevice x = VuoOscOutputDevice_make(VuoText_make(a), VuoText_make("10.0.0.2"), 1234);
  VuoOscOutputDevice y = VuoOscOutputDevice_make(VuoText_make(b), VuoText_make("10.0.0.2"), 1234);
  VuoOscOutputDevice_retain(x);
  VuoOscOutputDevice_retain(y);
  for (auto _ : state) benchmark::DoNotOptimize(VuoOscOutputDevice_areEqual(x, y));
  VuoOscOutputDevice_release(x);
  VuoOscOutputDevice_release(y);
}
BENCHMARK_CAPTURE(deviceEquality, same_ascii, "KESU-OUT", "KESU-OUT");
BENCHMARK_CAPTURE(deviceEquality, different_ascii, "KESU-OUT", "Studio");
BENCHMARK_CAPTURE(deviceEquality, canonical_equivalent, "caf\xc3\xa9", "cafe\xcc\x81");

}  // namespace
