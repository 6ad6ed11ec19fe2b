// Values that several threads read at once (a message fired into the graph, a list
// handed to the sender) must give the same texts everywhere and count references
// correctly.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/types/types_test_support.h"

namespace {

// The reference taken on the list keeps the message alive while the threads run, so their paired
// retains and releases move its count between 1 and at most 9 and back, never to 0.
TEST(SharedValuesTest, MessageAndListReadFromManyThreads) {
  json_object *data[] = {json_object_new_double(1.5), json_object_new_string("0.5"), nullptr};
  VuoOscType types[] = {VuoOscType_Float32, VuoOscType_Auto, VuoOscType_Auto};
  VuoOscMessage message = VuoOscMessage_make(VuoText_make("/kesu/amp"), 3, data, types);
  VuoList_VuoOscMessage list = VuoListCreate_VuoOscMessage();
  VuoListAppendValue_VuoOscMessage(list, message);
  VuoList_VuoOscMessage_retain(list);
  // The expected texts are taken before a thread starts, so a text garbled by concurrent use shows
  // up as a difference from them.
  const std::string json = take(VuoList_VuoOscMessage_getString(list));
  const std::string summary = take(VuoOscMessage_getSummary(message));

  constexpr int kThreads = 8, kRounds = 200;
  // One counter per thread: a thread writes its own element alone, so no lock is needed, and the
  // totals are read after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        VuoOscMessage_retain(message);
        mismatches[t] += take(VuoList_VuoOscMessage_getString(list)) != json;
        mismatches[t] += take(VuoOscMessage_getSummary(message)) != summary;
        VuoOscMessage_release(message);
      }
    });
  for (auto &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(countOf(message), 1);  // the list's
  VuoList_VuoOscMessage_release(list);
}

TEST(SharedValuesTest, DeviceEqualityFromManyThreads) {
  // The two names look alike but differ in bytes: the first ends in U+00E9 (5 bytes in all), the
  // second in a plain e followed by the combining accent U+0301 (6 bytes). They are expected to
  // compare equal, which a bytewise comparison would not give.
  VuoOscOutputDevice a = VuoOscOutputDevice_make(VuoText_make("caf\xc3\xa9"), nullptr, 1234);
  VuoOscOutputDevice b = VuoOscOutputDevice_make(VuoText_make("cafe\xcc\x81"), nullptr, 1234);
  VuoOscOutputDevice_retain(a);
  VuoOscOutputDevice_retain(b);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) wrong[t] += !VuoOscOutputDevice_areEqual(a, b);
    });
  for (auto &thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
  VuoOscOutputDevice_release(a);
  VuoOscOutputDevice_release(b);
}

}  // namespace
