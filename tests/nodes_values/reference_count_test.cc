// Values made by the classes, followed from port to port with the node step's rule
// (retain the new value, then release the old): each lives exactly as long as some
// port, list or queue holds it. Run under AddressSanitizer, a value freed too early
// is a use after free and one never freed is a leak.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::FrameListPort;
using kesu::test::FramePort;
using kesu::test::Instance;
using kesu::test::ListPort;
using kesu::test::MessageListPort;
using kesu::test::MessagePort;
using ImagePort = kesu::test::Port<VuoImage, VuoImage_retain, VuoImage_release>;

int countOf(const void *value) { return VuoHeap_getReferenceCount(value); }
bool disposed(const void *value) { return countOf(value) == -1; }

TEST(ReferenceCounts, ListLivesWhileTheConsumerHoldsIt) {
  ListPort makerOutput, consumerInput;
  bool listEvent = false;
  auto makerRuns = [&](VuoReal gain) {
    makerOutput.write([&](VuoList_VuoReal *list) {
      vuo_list_make_2_VuoReal__nodeEvent(gain, true, 3, false, list, &listEvent);
    });
  };
  makerRuns(1);
  VuoList_VuoReal first = makerOutput.value();
  EXPECT_EQ(countOf(first), 1);
  consumerInput.store(first);
  EXPECT_EQ(countOf(first), 2);

  makerRuns(2);  // the maker's port lets go; the consumer still holds the old list
  EXPECT_EQ(countOf(first), 1);
  VuoReal sum = 0;
  vuo_math_add_VuoReal__nodeEvent(consumerInput.value(), &sum);
  EXPECT_EQ(sum, 4);

  consumerInput.store(makerOutput.value());
  EXPECT_TRUE(disposed(first));
  EXPECT_EQ(countOf(makerOutput.value()), 2);
}

TEST(ReferenceCounts, MessageLivesWhileAnItemPortOrAListHoldsIt) {
  VuoText address = VuoText_make("/kesu/x1");
  VuoText_retain(address);  // the message node's constant
  MessagePort makerOutput, itemPort;
  MessageListPort listOutput, senderInput;
  bool flag = false;
  auto makerRuns = [&](VuoReal value) {
    makerOutput.write([&](VuoOscMessage *message) {
      vuo_osc_message_make_1_VuoReal__nodeEvent(address, value, VuoOscType_Float32, message);
    });
    itemPort.store(makerOutput.value());
  };
  auto listMakerRuns = [&] {
    VuoOscMessage m = itemPort.value();
    listOutput.write([&](VuoList_VuoOscMessage *list) {
      vuo_list_make_12_VuoOscMessage__nodeEvent(m, true, nullptr, false, nullptr, false, nullptr,
                                                false, nullptr, false, nullptr, false, nullptr,
                                                false, nullptr, false, nullptr, false, nullptr,
                                                false, nullptr, false, nullptr, false, list,
                                                &flag);
    });
    senderInput.store(listOutput.value());
  };

  makerRuns(0.5);
  VuoOscMessage first = makerOutput.value();
  EXPECT_EQ(countOf(first), 2);  // the maker's output and the item port
  EXPECT_EQ(countOf(address), 2) << "the message holds its address";
  listMakerRuns();
  VuoList_VuoOscMessage firstList = listOutput.value();
  EXPECT_EQ(countOf(first), 3);

  makerRuns(0.75);  // both ports move on; the two lists still hold the first message
  EXPECT_EQ(countOf(first), 1);
  EXPECT_STREQ(VuoListGetValue_VuoOscMessage(senderInput.value(), 1)->address, "/kesu/x1");

  listMakerRuns();
  EXPECT_TRUE(disposed(firstList));
  EXPECT_TRUE(disposed(first));
  EXPECT_EQ(countOf(address), 2) << "the freed message gave its address back";
  VuoText_release(address);
}

TEST(ReferenceCounts, FrameImageLivesWhileAQueueListOrPortHoldsIt) {
  VuoImage firstImage = VuoImage_makeUninitialised(1, 1);
  VuoImage secondImage = VuoImage_makeUninitialised(1, 1);
  ASSERT_NE(firstImage, nullptr);
  ASSERT_NE(secondImage, nullptr);
  ImagePort blurred;
  FramePort frameOutput, addItem, firstItem;
  FrameListPort queueOutput, getFirstInput;
  {
    Instance queue(vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit(1),
                   vuo_list_enqueue_VuoVideoFrame__nodeInstanceFini);
    auto framePasses = [&](VuoImage image) {
      blurred.store(image);
      frameOutput.write([&](VuoVideoFrame *frame) {
        vuo_type_image_videoframe__nodeEvent(blurred.value(), frame);
      });
      addItem.store(frameOutput.value());
      queue.call([&](VuoInstanceData *cell) {
        queueOutput.write([&](VuoList_VuoVideoFrame *list) {
          vuo_list_enqueue_VuoVideoFrame__nodeInstanceEvent(cell, 1, false, addItem.value(),
                                                            true, false, list);
        });
      });
      getFirstInput.store(queueOutput.value());
      firstItem.write([&](VuoVideoFrame *frame) {
        vuo_list_get_first_VuoVideoFrame__nodeEvent(getFirstInput.value(), frame);
      });
    };

    framePasses(firstImage);
    // Held by: the image port, two frame ports, the queue, its list copy (in two
    // ports, one reference) and the first-item port.
    EXPECT_EQ(countOf(firstImage), 6);
    VuoList_VuoVideoFrame firstList = queueOutput.value();

    framePasses(secondImage);  // the queue of one drops the first frame
    EXPECT_TRUE(disposed(firstList));
    EXPECT_TRUE(disposed(firstImage));
    EXPECT_EQ(countOf(secondImage), 6);
  }
  // The queue went with its instance; the ports still hold the second frame.
  EXPECT_EQ(countOf(secondImage), 5);
}

}  // namespace
