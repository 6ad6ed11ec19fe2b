// The vuo.syphon.receive node class and the interprocess form of an image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <json-c/json.h>

#include <atomic>

#include "platform/images/VuoImage.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"
#include "tests/framesharing/helpers.h"

namespace fs = kesu::framesharing;
using namespace kesu::test;

namespace {

// What the trigger function saw; a trigger is a plain function, so this is global.
struct Fired {
  std::mutex mutex;
  std::vector<VuoImage> images;  // each retained here
  std::vector<int> countAtCall;
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  void clear() {
    std::lock_guard lock(mutex);
    for (VuoImage i : images) VuoRelease(i);
    images.clear();
    countAtCall.clear();
    calls = 0;
  }
} fired;

void trigger(VuoImage image) {
  fired.inside = true;
  {
    std::lock_guard lock(fired.mutex);
    fired.countAtCall.push_back(VuoHeap_getReferenceCount(image));
    VuoRetain(image);
    fired.images.push_back(image);
  }
  std::this_thread::sleep_for(1ms);  // widen the window in which stop could race a call
  fired.calls++;
  fired.inside = false;
}

VuoImage lastImage() {
  std::lock_guard lock(fired.mutex);
  return fired.images.empty() ? nullptr : fired.images.back();
}

VuoSyphonServerDescription describe(const char *name) { return {nullptr, name, nullptr, false}; }

// The composition's side of an instance: it holds one reference to the instance data.
struct Node {
  VuoInstanceData data;
  Node() : data(vuo_syphon_receive__nodeInstanceInit()) { VuoRetain(data); }
  ~Node() {
    vuo_syphon_receive__nodeInstanceFini(&data);
    VuoRelease(data);
  }
};

struct ReceiveClass : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    setenv("KESU_FRAMESHARING_DIR", dir.path.c_str(), 1);
    fired.clear();
  }
  void TearDown() override {
    fired.clear();
    unsetenv("KESU_FRAMESHARING_DIR");
  }
  // Publishes a 4x2 frame of `value` until an image of that value has fired.
  static bool publishUntilFired(fs::Server &server, uint8_t value) {
    std::vector<uint8_t> p(4 * 2 * 4, value);
    return eventually([&] {
      server.publish({p.data(), 4, 2, 16});
      std::this_thread::sleep_for(2ms);
      VuoImage i = lastImage();
      return i && i->pixels[0] == value;
    });
  }
};

TEST_F(ReceiveClass, FiresNewImagesAtCountZeroAndFollowsItsDescription) {
  fs::Server a("kesu-send", "test", dir.path), b("other", "test", dir.path);
  Node node;
  EXPECT_EQ(1, VuoHeap_getReferenceCount(node.data));
  vuo_syphon_receive__nodeInstanceTriggerStart(&node.data, describe("kesu-send"), trigger);
  ASSERT_TRUE(publishUntilFired(a, 10));
  VuoImage image = lastImage();
  EXPECT_EQ(4u, image->pixelsWide);
  EXPECT_EQ(2u, image->pixelsHigh);

  vuo_syphon_receive__nodeInstanceTriggerUpdate(&node.data, describe("other"), trigger);
  ASSERT_TRUE(publishUntilFired(b, 20));
  vuo_syphon_receive__nodeInstanceTriggerStop(&node.data);

  std::lock_guard lock(fired.mutex);
  for (int count : fired.countAtCall) EXPECT_EQ(0, count) << "handed over at count 0";
}

TEST_F(ReceiveClass, NoCallOnceTriggerStopHasReturned) {
  fs::Server server("kesu-send", "test", dir.path);
  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    std::vector<uint8_t> p(64 * 64 * 4, 1);
    while (publishing) {
      server.publish({p.data(), 64, 64, 256});
      std::this_thread::sleep_for(200us);
    }
  });
  Node node;
  for (int round = 0; round < 5; ++round) {
    int before = fired.calls;
    vuo_syphon_receive__nodeInstanceTriggerStart(&node.data, describe("kesu-send"), trigger);
    ASSERT_TRUE(eventually([&] { return fired.calls > before; }));
    vuo_syphon_receive__nodeInstanceTriggerStop(&node.data);
    EXPECT_FALSE(fired.inside.load()) << "a call still running after stop returned";
    int after = fired.calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, fired.calls.load()) << "a call came after stop returned";
  }
  publishing = false;
  publisher.join();
}

// The runtime may set the description port at any time; only a started trigger fires.
TEST_F(ReceiveClass, AnUpdateOutsideStartAndStopFiresNothing) {
  fs::Server server("kesu-send", "test", dir.path);
  std::vector<uint8_t> p(4 * 2 * 4, 5);
  // Publishes for a while and says whether any image fired meanwhile. A receiver that
  // runs connects within milliseconds, so 150 ms of frames show one that should not run.
  auto firesWhilePublishing = [&] {
    int before = fired.calls;
    for (int i = 0; i < 75; ++i) {
      server.publish({p.data(), 4, 2, 16});
      std::this_thread::sleep_for(2ms);
    }
    return fired.calls > before;
  };
  Node node;
  vuo_syphon_receive__nodeInstanceTriggerUpdate(&node.data, describe("kesu-send"), trigger);
  EXPECT_FALSE(firesWhilePublishing()) << "fired before trigger start";

  vuo_syphon_receive__nodeInstanceTriggerStart(&node.data, describe("kesu-send"), trigger);
  ASSERT_TRUE(publishUntilFired(server, 6));
  vuo_syphon_receive__nodeInstanceTriggerStop(&node.data);

  vuo_syphon_receive__nodeInstanceTriggerUpdate(&node.data, describe("kesu-send"), trigger);
  EXPECT_FALSE(firesWhilePublishing()) << "fired after trigger stop";

  // Started again, an update still re-targets.
  fs::Server other("other", "test", dir.path);
  vuo_syphon_receive__nodeInstanceTriggerStart(&node.data, describe("kesu-send"), trigger);
  vuo_syphon_receive__nodeInstanceTriggerUpdate(&node.data, describe("other"), trigger);
  ASSERT_TRUE(publishUntilFired(other, 7));
  vuo_syphon_receive__nodeInstanceTriggerStop(&node.data);
}

TEST_F(ReceiveClass, StopWithoutStartAndFiniWhileRunningAreSafe) {
  fs::Server server("kesu-send", "test", dir.path);
  {
    Node idle;
    vuo_syphon_receive__nodeInstanceTriggerStop(&idle.data);
  }
  {
    Node running;  // its fini stops the receiver
    vuo_syphon_receive__nodeInstanceTriggerStart(&running.data, describe("kesu-send"), trigger);
    ASSERT_TRUE(publishUntilFired(server, 3));
  }
  int after = fired.calls;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(after, fired.calls.load());
}

// A 3x2 image whose pixel bytes count up from `start`.
VuoImage counting(uint8_t start) {
  VuoImage image = VuoImage_makeUninitialised(3, 2);
  for (size_t y = 0; y < 2; ++y)
    for (size_t i = 0; i < 12; ++i) image->pixels[y * image->bytesPerRow + i] = uint8_t(start + y * 12 + i);
  return image;
}

bool samePixels(VuoImage a, VuoImage b) {
  if (!a || !b || a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  for (size_t y = 0; y < a->pixelsHigh; ++y)
    if (memcmp(a->pixels + y * a->bytesPerRow, b->pixels + y * b->bytesPerRow, a->pixelsWide * 4))
      return false;
  return true;
}

TEST(InterprocessImage, AnotherProcessReadsTheSharedFrame) {
  VuoFrameSharing_installInterprocessCodec();
  VuoImage image = counting(7);
  VuoRetain(image);
  char *text = VuoImage_getInterprocessString(image);
  ASSERT_NE(nullptr, strstr(text, "kesuSharedFrame")) << text;

  VuoImage same = VuoImage_makeFromString(text);
  EXPECT_TRUE(samePixels(image, same));
  EXPECT_EQ(0, VuoHeap_getReferenceCount(same));
  VuoRetain(same);
  VuoRelease(same);

  pid_t child = fork();
  if (child == 0) {
    VuoImage there = VuoImage_makeFromString(text);
    _exit(samePixels(image, there) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  free(text);
  VuoRelease(image);
}

TEST(InterprocessImage, AVideoFrameCarriesItsImageInTheSharedForm) {
  VuoFrameSharing_installInterprocessCodec();
  VuoVideoFrame frame = VuoVideoFrame_make(counting(3), 1.5, 0.25);
  VuoVideoFrame_retain(frame);
  char *text = VuoVideoFrame_getInterprocessString(frame);
  EXPECT_NE(nullptr, strstr(text, "kesuSharedFrame")) << text;
  VuoVideoFrame back = VuoVideoFrame_makeFromString(text);
  VuoVideoFrame_retain(back);
  EXPECT_TRUE(samePixels(frame.image, back.image));
  EXPECT_EQ(1.5, back.timestamp);
  VuoVideoFrame_release(back);
  VuoVideoFrame_release(frame);
  free(text);
}

TEST(InterprocessImage, TextsThatNameNoValidFrameGiveNoImage) {
  VuoFrameSharing_installInterprocessCodec();
  VuoImage image = counting(1);
  VuoRetain(image);
  char *text = VuoImage_getInterprocessString(image);
  std::string good = text;
  free(text);
  // A regular file of ours, unsealed, as a descriptor the text could name.
  TempDir dir;
  FILE *plain = fopen((dir.path + "/plain").c_str(), "w+");
  std::vector<char> junk(4096, 0);
  fwrite(junk.data(), 1, junk.size(), plain);
  fflush(plain);
  // The good text with one field of the shared-frame object changed.
  auto with = [&](const char *key, json_object *value) {
    json_object *js = json_tokener_parse(good.c_str()), *inner = nullptr;
    json_object_object_get_ex(js, "kesuSharedFrame", &inner);
    json_object_object_add(inner, key, value);
    std::string t = json_object_to_json_string(js);
    json_object_put(js);
    return t;
  };
  const std::string cases[] = {
      with("token", json_object_new_string("00000000000000000000000000000000")),
      with("token", json_object_new_int(5)),
      with("pixelsWide", json_object_new_int(4)),
      with("pixelsWide", json_object_new_int(0)),
      with("pixelsHigh", json_object_new_int(99999)),
      with("fd", json_object_new_int(fileno(plain))),
      with("fd", json_object_new_int(-1)),
      with("pid", json_object_new_int(999999999)),
      with("pid", json_object_new_string("self")),
      R"({"kesuSharedFrame": 5})",
      R"({"kesuSharedFrame": {}})",
  };
  VuoImage control = VuoImage_makeFromString(with("x", json_object_new_int(0)).c_str());
  EXPECT_TRUE(samePixels(image, control)) << "the edit itself keeps a good text good";
  VuoRetain(control);
  VuoRelease(control);
  for (const std::string &t : cases) EXPECT_EQ(nullptr, VuoImage_makeFromString(t.c_str())) << t;
  fclose(plain);
  VuoRelease(image);
}

// A text may name any descriptor of a process of ours; reading it must neither wait (a
// FIFO without a writer) nor open a device. Run in a child, so that a read that waits
// fails the test instead of hanging it.
TEST(InterprocessImage, ATextNamingAFifoIsRefusedAtOnce) {
  VuoFrameSharing_installInterprocessCodec();
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  pid_t child = fork();
  if (child == 0) {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char text[256];
    snprintf(text, sizeof text,
             R"({"kesuSharedFrame": {"pid": %d, "fd": %d, "token": "00", "pixelsWide": 1,)"
             R"( "pixelsHigh": 1}})",
             int(getpid()), fd);
    _exit(fd >= 0 && VuoImage_makeFromString(text) == nullptr ? 0 : 1);
  }
  int status = -1;
  bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 3s);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "reading the text waited on the FIFO";
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
