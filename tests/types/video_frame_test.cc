// VuoVideoFrame and its list: the record, its JSON and interprocess forms, and the
// references it and the list hold on the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/types/types_test_support.h"

namespace {

// Gives each test a 2 by 1 image on which the fixture holds one reference, and checks afterwards
// that the count is back at 1. A test must therefore give back what its frames and lists took, or
// TearDown reports it even when the test's own checks pass.
class VideoFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = VuoImage_makeUninitialised(2, 1);
    ASSERT_NE(image_, nullptr);
    VuoImage_retain(image_);  // the test's own reference
  }
  void TearDown() override {
    // An EXPECT rather than an ASSERT, so that the release below still runs when the count is off.
    EXPECT_EQ(countOf(image_), 1) << "something kept or dropped a reference";
    VuoImage_release(image_);
  }
  VuoImage image_ = nullptr;
};

TEST_F(VideoFrameTest, MakeFillsTheRecordAndZeroesReservedBytes) {
  VuoVideoFrame frame;
  // The record starts out full of non-zero bytes, so zeroes found in the reserved bytes below must
  // have come from the make call.
  std::memset(&frame, 0xAB, sizeof frame);
  frame = VuoVideoFrame_make(image_, -INFINITY, 0);
  EXPECT_EQ(frame.image, image_);
  EXPECT_EQ(frame.timestamp, -INFINITY);
  EXPECT_EQ(frame.duration, 0);
  for (char byte : frame.reserved) EXPECT_EQ(byte, 0);
  EXPECT_EQ(countOf(image_), 1);  // making a frame takes no reference
}

TEST_F(VideoFrameTest, StartValueIsAnEmptyFrame) {
  // None of these texts is a JSON object: nothing at all, a null, a number and an array.
  for (const char *text : {"", "null", "5", "[]"}) {
    VuoVideoFrame frame = VuoVideoFrame_makeFromString(text);
    EXPECT_EQ(frame.image, nullptr) << text;
    EXPECT_EQ(frame.timestamp, 0) << text;
    EXPECT_EQ(frame.duration, 0) << text;
  }
  VuoVideoFrame none = VuoVideoFrame_makeFromString("");
  // A null image leaves its key out of the JSON instead of being written as null.
  EXPECT_EQ(take(VuoVideoFrame_getString(none)), "{\"timestamp\":0,\"duration\":0}");
  VuoVideoFrame_retain(none);  // a null image is ignored
  VuoVideoFrame_release(none);
}

TEST_F(VideoFrameTest, JsonRoundTripKeepsImageAndTimes) {
  VuoVideoFrame frame = VuoVideoFrame_make(image_, -INFINITY, 0.04);
  std::string json = take(VuoVideoFrame_getString(frame));
  VuoVideoFrame back = VuoVideoFrame_makeFromString(json.c_str());
  // The same pointer comes back, so the JSON refers to the image in this process and does not
  // carry its pixels.
  EXPECT_EQ(back.image, image_);
  EXPECT_EQ(back.timestamp, -INFINITY);
  EXPECT_EQ(back.duration, 0.04);
  EXPECT_EQ(take(VuoVideoFrame_getSummary(frame)), take(VuoImage_getSummary(image_)) +
                                                       ", timestamp -inf, duration 0.04");
}

TEST_F(VideoFrameTest, RetainAndReleaseActOnTheImage) {
  VuoVideoFrame frame = VuoVideoFrame_make(image_, 1, 0);
  VuoVideoFrame_retain(frame);
  EXPECT_EQ(countOf(image_), 2);
  VuoVideoFrame_release(frame);
  EXPECT_EQ(countOf(image_), 1);
}

// A codec that marks what it encodes, to see that the frame uses the image's
// interprocess form.
json_object *markedEncode(VuoImage) {
  // The caller gets the outer object to release; json-c hands the boolean's reference over to that
  // object when it is added.
  json_object *js = json_object_new_object();
  json_object_object_add(js, "shared", json_object_new_boolean(1));
  return js;
}
VuoImage noDecode(json_object *) { return nullptr; }
bool recognisesNothing(json_object *) { return false; }

TEST_F(VideoFrameTest, InterprocessStringUsesTheImagesInterprocessForm) {
  VuoVideoFrame frame = VuoVideoFrame_make(image_, 2.5, 0);
  // With no codec set, the interprocess form equals the plain one.
  EXPECT_EQ(take(VuoVideoFrame_getInterprocessString(frame)), take(VuoVideoFrame_getString(frame)));
  // Static, so the pointer handed to the setter stays valid after this block is left.
  static const VuoImageInterprocessCodec codec{markedEncode, noDecode, recognisesNothing};
  VuoImage_setInterprocessCodec(&codec);
  EXPECT_EQ(take(VuoVideoFrame_getInterprocessString(frame)),
            "{\"image\":{\"shared\":true},\"timestamp\":2.5,\"duration\":0}");
  // The codec is set for the whole process, not for one image, so it is taken out again before
  // other tests run.
  VuoImage_setInterprocessCodec(nullptr);
}

TEST_F(VideoFrameTest, ListHoldsAReferenceOnEachFramesImage) {
  VuoList_VuoVideoFrame list = VuoListCreate_VuoVideoFrame();
  EXPECT_EQ(countOf(list), 0);
  VuoList_VuoVideoFrame_retain(list);
  // The frames get timestamps 0 to 3 and share one image; together with the fixture's own
  // reference that makes 5. The fifth frame has no image and adds nothing to the count.
  for (int i = 0; i < 4; ++i) VuoListAppendValue_VuoVideoFrame(list, VuoVideoFrame_make(image_, i, 0));
  VuoListAppendValue_VuoVideoFrame(list, VuoVideoFrame_make(nullptr, 9, 0));
  EXPECT_EQ(countOf(image_), 5);
  EXPECT_EQ(VuoListGetCount_VuoVideoFrame(list), 5u);
  // List positions start at 1, so position 2 holds the frame with timestamp 1.
  EXPECT_EQ(VuoListGetValue_VuoVideoFrame(list, 2).timestamp, 1);
  EXPECT_EQ(VuoListGetValue_VuoVideoFrame(list, 6).image, nullptr);  // outside: the start value

  // Timestamps 1, 2, 3 and 9 remain. Three of those frames have the image, so the count is 1 + 3 =
  // 4.
  VuoListRemoveFirstValue_VuoVideoFrame(list);
  EXPECT_EQ(countOf(image_), 4);
  EXPECT_EQ(VuoListGetValue_VuoVideoFrame(list, 1).timestamp, 1);

  // The copy holds references of its own for the same three frames: 4 + 3 = 7.
  VuoList_VuoVideoFrame copy = VuoListCopy_VuoVideoFrame(list);
  EXPECT_EQ(countOf(image_), 7);
  std::string json = take(VuoList_VuoVideoFrame_getString(copy));
  VuoList_VuoVideoFrame back = VuoList_VuoVideoFrame_makeFromString(json.c_str());
  ASSERT_EQ(VuoListGetCount_VuoVideoFrame(back), 4u);
  EXPECT_EQ(VuoListGetValue_VuoVideoFrame(back, 3).image, image_);
  EXPECT_EQ(VuoListGetValue_VuoVideoFrame(back, 4).timestamp, 9);
  // Both lists have no owner yet; retaining and then releasing them ends them, and the image is
  // left with the fixture's reference and the three in `list`.
  dispose(back, VuoList_VuoVideoFrame_retain, VuoList_VuoVideoFrame_release);
  dispose(copy, VuoList_VuoVideoFrame_retain, VuoList_VuoVideoFrame_release);
  EXPECT_EQ(countOf(image_), 4);

  VuoListRemoveAll_VuoVideoFrame(list);
  EXPECT_EQ(countOf(image_), 1);
  // The emptied list can still be used. It gets one more frame so that its own end, not a removal,
  // has a reference to give back; TearDown sees whether it did.
  VuoListAppendValue_VuoVideoFrame(list, VuoVideoFrame_make(image_, 0, 0));
  VuoList_VuoVideoFrame_release(list);  // the list's end releases what it holds
  EXPECT_EQ(take(VuoList_VuoVideoFrame_getSummary(nullptr)), "(empty list)");
}

}  // namespace
