// VuoImage: lifetime on the Vuo heap, pixel storage and the text forms.
#include "platform/images/VuoImage.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime/vuo_heap.h"

namespace {

// Takes over a malloc'd text: the characters are copied into the string before the buffer is
// freed. A null text becomes "(null)", so a missing result shows up as a failed comparison instead
// of a crash, and free accepts the null.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

TEST(VuoImage, MadeAtCountZeroAndFreedWhenReleasedToZero) {
  VuoImage image = VuoImage_makeUninitialised(3, 2);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(VuoHeap_getReferenceCount(image), 0);
  EXPECT_EQ(image->pixelsWide, 3u);
  EXPECT_EQ(image->pixelsHigh, 2u);
  // Three pixels of 4 bytes each make 12.
  EXPECT_EQ(image->bytesPerRow, 12u);  // the read-back layout: rows without gaps
  EXPECT_EQ(image->scaleFactor, 1.0f);
  EXPECT_FALSE(image->hasMipmaps);
  // Two references are taken so that the first release only brings the count down to 1; the second
  // one reaches 0 and disposes of the image.
  VuoImage_retain(image);
  VuoImage_retain(image);
  EXPECT_EQ(VuoHeap_getReferenceCount(image), 2);
  VuoImage_release(image);
  VuoImage_release(image);
  EXPECT_EQ(VuoHeap_getReferenceCount(image), -1);  // freed and unregistered
}

TEST(VuoImage, EmptyOrHugeSizesGiveNoImage) {
  EXPECT_EQ(VuoImage_makeUninitialised(0, 5), nullptr);
  EXPECT_EQ(VuoImage_makeUninitialised(5, 0), nullptr);
  // With a 64-bit unsigned long, width times height times 4 bytes wraps round to 4 here, so a size
  // taken from the plain product would look like a tiny valid image.
  EXPECT_EQ(VuoImage_makeUninitialised(~0ul / 2, ~0ul / 2), nullptr);
}

TEST(VuoImage, MakeFromBufferCopiesRowsWithTheirStride) {
  // Two rows of two pixels, 12 bytes apart (4 bytes of padding per row).
  uint8_t buffer[24];
  // Each byte holds its own index, so a row copied from the wrong offset cannot compare equal.
  for (int i = 0; i < 24; ++i) buffer[i] = uint8_t(i);
  VuoImage image = VuoImage_makeFromBuffer(buffer, 2, 2, 12);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(memcmp(image->pixels, buffer, 8), 0);
  // The second row starts at byte 12 of the source but at the image's own bytesPerRow in the copy.
  // Only 8 bytes are compared, two pixels of 4, because bytes 8 to 11 are padding.
  EXPECT_EQ(memcmp(image->pixels + image->bytesPerRow, buffer + 12, 8), 0);
  // The image starts at count 0, so it takes a retain before the release to free it.
  VuoImage_retain(image);
  VuoImage_release(image);
  EXPECT_EQ(VuoImage_makeFromBuffer(buffer, 4, 2, 12), nullptr);  // stride too short
}

TEST(VuoImage, PointerFormNamesTheSameLiveImage) {
  VuoImage image = VuoImage_makeUninitialised(4, 4);
  VuoImage_retain(image);
  std::string text = take(VuoImage_getString(image));
  EXPECT_EQ(VuoImage_makeFromString(text.c_str()), image);
  // Without a codec the interprocess form is the pointer form.
  std::string interprocess = take(VuoImage_getInterprocessString(image));
  EXPECT_EQ(VuoImage_makeFromString(interprocess.c_str()), image);
  VuoImage_release(image);
  // Once freed, the same text names nothing.
  EXPECT_EQ(VuoImage_makeFromString(text.c_str()), nullptr);
}

TEST(VuoImage, TextsThatNameNoImage) {
  // Covers blank text, JSON null, an object without a pointer, pointers that name no live image,
  // text that does not parse and JSON that is not an object.
  for (const char *text :
       {"", "null", "{}", "{\"pointer\":12345}", "{\"pointer\":\"x\"}", "not json", "[1,2]"})
    EXPECT_EQ(VuoImage_makeFromString(text), nullptr) << text;
  EXPECT_EQ(VuoImage_makeFromString(nullptr), nullptr);
  EXPECT_EQ(take(VuoImage_getString(nullptr)), "null");
  EXPECT_EQ(take(VuoImage_getInterprocessString(nullptr)), "null");
}

TEST(VuoImage, Summary) {
  EXPECT_EQ(take(VuoImage_getSummary(nullptr)), "(no image)");
  VuoImage image = VuoImage_makeUninitialised(80, 8);
  VuoImage_retain(image);
  EXPECT_EQ(take(VuoImage_getSummary(image)), "80×8 pixels, 8-bit");
  VuoImage_release(image);
}

// A codec that names images by a tag, standing in for the frame-sharing layer's.
VuoImage decodedImage;
// Ignores the image and hands its caller a new object, together with the one reference that object
// was made with.
json_object *fakeEncode(VuoImage) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "shared", json_object_new_int(7));
  return js;
}
// Ignores the tag and returns whatever the test last put in decodedImage, without taking a
// reference.
VuoImage fakeDecode(json_object *) { return decodedImage; }
// Only the presence of the key matters, so no place for the value is passed; json-c answers false
// for JSON that is not an object.
bool fakeRecognises(json_object *js) { return json_object_object_get_ex(js, "shared", nullptr); }

TEST(VuoImage, InterprocessFormGoesThroughTheInstalledCodec) {
  // Static, because the codec is installed by address and has to stay valid for as long as it is
  // installed.
  static const VuoImageInterprocessCodec codec{fakeEncode, fakeDecode, fakeRecognises};
  VuoImage image = VuoImage_makeUninitialised(2, 2);
  VuoImage_retain(image);
  decodedImage = image;
  VuoImage_setInterprocessCodec(&codec);
  std::string text = take(VuoImage_getInterprocessString(image));
  EXPECT_EQ(text, "{\"shared\":7}");
  EXPECT_EQ(VuoImage_makeFromString(text.c_str()), image);
  // The in-process form is unaffected.
  EXPECT_EQ(VuoImage_makeFromString(take(VuoImage_getString(image)).c_str()), image);
  // Removing the codec restores the pointer form that other tests expect. The image is still alive
  // at the next check, so the null there comes from the missing codec and not from a freed image.
  VuoImage_setInterprocessCodec(nullptr);
  EXPECT_EQ(VuoImage_makeFromString(text.c_str()), nullptr);
  VuoImage_release(image);
}

}  // namespace
