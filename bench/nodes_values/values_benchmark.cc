// The value node classes as one event runs them, each call followed by the node
// step's retain-new / release-old on its output port.
#include <benchmark/benchmark.h>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::FrameListPort;
using kesu::test::FramePort;
using kesu::test::Instance;
using kesu::test::ListPort;
using kesu::test::MessageListPort;
using kesu::test::MessagePort;

// One colour measurement: the three-item list, its sum, the gain pair and the product.
void BM_ColourMeasurement(benchmark::State &state) {
  ListPort channels, gainPair;
  bool flag = false;
  VuoReal sum = 0, product = 0, x = 0;
  for (auto _ : state) {
    x += 1e-3;
    channels.write([&](VuoList_VuoReal *list) {
      vuo_list_make_3_VuoReal__nodeEvent(x, true, 0.4, true, 0.2, true, list, &flag);
    });
    vuo_math_add_VuoReal__nodeEvent(channels.value(), &sum);
    gainPair.write([&](VuoList_VuoReal *list) {
      vuo_list_make_2_VuoReal__nodeEvent(1.01, false, sum, true, list, &flag);
    });
    vuo_math_multiply_VuoReal__nodeEvent(gainPair.value(), &product);
    benchmark::DoNotOptimize(product);
  }
}
BENCHMARK(BM_ColourMeasurement);

// A value that passes its change filter and becomes a message.
void BM_ChangeFilterAndMessage(benchmark::State &state) {
  Instance filter(vuo_event_allowChanges2_VuoReal__nodeInstanceInit(),
                  vuo_event_allowChanges2_VuoReal__nodeInstanceFini);
  VuoText address = VuoText_make("/kesu/x1");
  VuoText_retain(address);
  MessagePort message;
  VuoReal changed = 0, x = 0;
  for (auto _ : state) {
    x += 1;
    bool passed = false;
    filter.call([&](VuoInstanceData *cell) {
      vuo_event_allowChanges2_VuoReal__nodeInstanceEvent(cell, x, true, &changed, &passed);
    });
    message.write([&](VuoOscMessage *out) {
      vuo_osc_message_make_1_VuoReal__nodeEvent(address, changed, VuoOscType_Float32, out);
    });
    benchmark::DoNotOptimize(message.value());
  }
  VuoText_release(address);
}
BENCHMARK(BM_ChangeFilterAndMessage);

// The twelve-message list handed to the sender.
void BM_TwelveMessageList(benchmark::State &state) {
  MessagePort m;
  m.store(VuoOscMessage_make(VuoText_make("/kesu/x1"), 0, nullptr, nullptr));
  const VuoOscMessage a = m.value();
  MessageListPort list;
  bool flag = false;
  for (auto _ : state) {
    list.write([&](VuoList_VuoOscMessage *out) {
      vuo_list_make_12_VuoOscMessage__nodeEvent(a, true, a, true, a, true, a, true, a, true, a,
                                                true, a, true, a, true, a, true, a, true, a,
                                                true, a, true, out, &flag);
    });
    benchmark::DoNotOptimize(list.value());
  }
}
BENCHMARK(BM_TwelveMessageList);

// The frame delay: wrap, enqueue into a queue of four, take the oldest.
void BM_FrameDelay(benchmark::State &state) {
  Instance queue(vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit(4),
                 vuo_list_enqueue_VuoVideoFrame__nodeInstanceFini);
  kesu::test::Port<VuoImage, VuoImage_retain, VuoImage_release> image;
  image.store(VuoImage_makeUninitialised(1, 1));
  FramePort frame, oldest;
  FrameListPort queued;
  for (auto _ : state) {
    frame.write([&](VuoVideoFrame *out) {
      vuo_type_image_videoframe__nodeEvent(image.value(), out);
    });
    queue.call([&](VuoInstanceData *cell) {
      queued.write([&](VuoList_VuoVideoFrame *out) {
        vuo_list_enqueue_VuoVideoFrame__nodeInstanceEvent(cell, 4, false, frame.value(), true,
                                                          false, out);
      });
    });
    oldest.write([&](VuoVideoFrame *out) {
      vuo_list_get_first_VuoVideoFrame__nodeEvent(queued.value(), out);
    });
    benchmark::DoNotOptimize(oldest.value());
  }
}
BENCHMARK(BM_FrameDelay);

}  // namespace
