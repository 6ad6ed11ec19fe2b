// Reading, setting and releasing port values, and firing trigger ports, on one thread.

#include <json-c/json.h>

#include <cstring>
#include <string>

#include "composition/graph/port_types.h"
#include "platform/images/VuoImage.h"
#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"
#include "tests/graph/recording_runtime.h"

namespace graphtest {
namespace {

// An interprocess form that differs from the JSON text, so that the text forms can
// be told apart.
json_object *encodeForTest(VuoImage) { return json_object_new_string("interprocess"); }
// Null here and false below: the codec accepts no JSON as its own, so only the encoding side is
// replaced in these tests.
VuoImage decodeForTest(json_object *) { return nullptr; }
bool recognisesForTest(json_object *) { return false; }

// Gives each test a fresh composition and the test codec for images. The codec is installed
// globally, so TearDown takes it out again and later tests are not affected by it.
class PortValues : public ::testing::Test {
 protected:
  void SetUp() override {
    static const VuoImageInterprocessCodec codec{encodeForTest, decodeForTest,
                                                 recognisesForTest};
    VuoImage_setInterprocessCodec(&codec);
  }
  void TearDown() override { VuoImage_setInterprocessCodec(nullptr); }

  // Stores a value of the port's type in the port the way a node step would.
  template <uint8_t Type>
  void put(const char *identifier, const typename PortType<Type>::Value &v) {
    // The old value is loaded before the write covers it, and the new one is retained before the
    // old one is released: putting the value a port already holds therefore cannot drop its count
    // to zero on the way.
    void *storage = vuoGetDataForPort(c.state, identifier);
    const auto old = PortType<Type>::load(storage);
    PortType<Type>::write(storage, v);
    PortType<Type>::retain(v);
    PortType<Type>::release(old);
  }

  Composition c;
};

TEST_F(PortValues, TextFormsByTypeIndex) {
  VuoImage image = VuoImage_makeUninitialised(2, 2);
  put<kVuoImage>("SelectInput4:falseOption", image);
  put<kVuoVideoFrame>("ConvertImageToVideoFrame:videoFrame", VuoVideoFrame_make(image, 1.5, 0));
  c.set("BlurImage:radius", "12.5", 0, 0, 0, 0, 1);

  const std::string imageJson = owned(VuoImage_getString(image));
  const std::string imageSummary = owned(VuoImage_getSummary(image));
  const std::string imageIpc = owned(VuoImage_getInterprocessString(image));
  // The table below tells forms apart by their text, which works only if the two image texts
  // differ.
  ASSERT_NE(imageJson, imageIpc);
  const VuoVideoFrame frame = c.value<VuoVideoFrame>("ConvertImageToVideoFrame:videoFrame");
  const std::string frameJson = owned(VuoVideoFrame_getString(frame));
  const std::string frameIpc = owned(VuoVideoFrame_getInterprocessString(frame));
  const std::string realSummary = owned(VuoReal_getSummary(12.5));

  struct Case {
    const char *identifier;
    int textForm;
    std::string expected;
  };
  // Form 0 is the summary, 1 the JSON text, and the other numbers tried, -1 and 7 included, the
  // interprocess form. Types without a separate interprocess form give their JSON text there, as
  // the radius and the address do.
  const Case cases[] = {
      {"BlurImage:radius", 0, realSummary},
      {"BlurImage:radius", 1, "12.5"},
      {"BlurImage:radius", 2, "12.5"},
      {"BlurImage:radius", 3, "12.5"},
      {"BlurImage:radius", -1, "12.5"},
      {"SelectInput4:falseOption", 0, imageSummary},
      {"SelectInput4:falseOption", 1, imageJson},
      {"SelectInput4:falseOption", 2, imageIpc},
      {"SelectInput4:falseOption", 3, imageIpc},
      {"SelectInput4:falseOption", -1, imageIpc},
      {"ConvertImageToVideoFrame:videoFrame", 1, frameJson},
      {"ConvertImageToVideoFrame:videoFrame", 2, frameIpc},
      {"FilterByAddress:address", 1, R"("\/kesu\/amp")"},
      {"FilterByAddress:address", 7, R"("\/kesu\/amp")"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(c.text(k.identifier, k.textForm), k.expected)
        << k.identifier << " form " << k.textForm;
}

// Covers event-only ports as well as identifiers that match no port; both give the text (null),
// whichever form is asked for.
TEST_F(PortValues, PortsWithoutDataGiveNoText) {
  for (const char *id : {"FireOnStart:started", "BlurImage:refresh", "HoldValue5:update",
                         "ManuallyFirableTrigger:spunOff", "NoSuchNode:port", "receivedImage",
                         ""})
    for (int form : {0, 1, 2}) EXPECT_EQ(c.text(id, form, 1), "(null)") << id;
}

TEST_F(PortValues, UnlockedReadDoesNotTouchAHeldNode) {
  const unsigned long event = vuoGetNextEventId(c.state);
  // Node 14 is BlurImage. The claim is held across the read, whose last argument 0 asks for no
  // lock; afterwards the claiming event must still be this one.
  ASSERT_TRUE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(c.state, 14, event, true));
  EXPECT_EQ(c.text("BlurImage:radius", 1, 0), "10");
  EXPECT_EQ(c.claimingEventId(14), event);
  // The semaphore is still taken: a try by another event fails.
  EXPECT_FALSE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(c.state, 14, event + 100, false));
  releaseNode(c.state, 14);
}

TEST_F(PortValues, ReleaseActsOnReferenceHoldingTypesOnly) {
  // A new text starts at count 0: the retain below makes it 1 and put() makes it 2, so that the
  // release leaves one reference and the text can still be examined.
  VuoText text = VuoText_make("held");
  VuoRetain(text);
  put<kVuoText>("FilterByAddress:address", text);  // count 2
  void *storage = vuoGetDataForPort(c.state, "FilterByAddress:address");
  Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData(storage, kVuoText);
  EXPECT_EQ(VuoHeap_getReferenceCount(text), 1);
  EXPECT_EQ(*static_cast<VuoText *>(storage), text);  // the storage is left as it was

  // Plain types, VuoColor (whose release does nothing), event-only and unknown
  // indices leave storage and counts alone.
  struct Case {
    const char *identifier;
    unsigned long type;
  };
  for (const Case &k : {Case{"GetRGBColorValues5:color", kVuoColor},
                        Case{"BlurImage:radius", kVuoReal}, Case{"BlurImage:radius", 20},
                        Case{"BlurImage:radius", 21}, Case{"BlurImage:radius", 1000}}) {
    // The size comes from the port's own type, not from k.type, which may have no entry in kTypes.
    // Comparing the bytes before and after shows whether the call changed the storage.
    const auto *data = static_cast<const unsigned char *>(vuoGetDataForPort(c.state, k.identifier));
    const std::size_t size = kTypes[vuoGetTypeIndexForPort(c.state, k.identifier)].storageSize;
    const std::vector<unsigned char> before(data, data + size);
    Kesu_10r1_6_0_10YaE2ZC__compositionReleasePortData(const_cast<unsigned char *>(data), k.type);
    EXPECT_EQ(std::vector<unsigned char>(data, data + size), before) << k.identifier << " " << k.type;
  }
  EXPECT_EQ(c.text("GetRGBColorValues5:color", 1), R"({"r":1,"g":1,"b":1,"a":1})");
  // The test's own reference stays for the port: tearing down releases it once.
}

// ---------------------------------------------------------------------------------
// Setting a port value: every flag combination on a reference-holding port and on a
// plain one, on nodes without dependents.

struct Flags {
  int lock, update, report, releaseOld, setNew;
  // Takes the flags from the bits of one number, lowest first, in the order of set()'s arguments,
  // so 0 to 31 covers every combination. For example 19 is 16 + 2 + 1: lock, update and setNew are
  // on, report and releaseOld off.
  explicit Flags(int bits)
      : lock(bits & 1), update(bits >> 1 & 1), report(bits >> 2 & 1),
        releaseOld(bits >> 3 & 1), setNew(bits >> 4 & 1) {}
};

// Each round starts with a text referenced by the port and by the test. The test's reference keeps
// the old text alive when releaseOld is on, so its count can be read and, without setNew, the
// port's pointer to it stays valid.
TEST_F(PortValues, SetTextPortUnderEveryFlagCombination) {
  for (int bits = 0; bits < 32; ++bits) {
    const Flags f(bits);
    SCOPED_TRACE("flags " + std::to_string(bits));
    VuoText old = VuoText_make("old");
    VuoRetain(old);  // the test's own reference
    put<kVuoText>("FilterByAddress:address", old);  // the port's: count 2
    c.telemetry.take();

    c.set("FilterByAddress:address", R"("\/new")", f.lock, f.update, f.report, f.releaseOld,
          f.setNew);

    VuoText now = c.value<VuoText>("FilterByAddress:address");
    EXPECT_EQ(VuoHeap_getReferenceCount(old), f.releaseOld ? 1 : 2);
    if (f.setNew) {
      EXPECT_STREQ(now, "/new");
      EXPECT_EQ(VuoHeap_getReferenceCount(now), 1);
    } else {
      EXPECT_EQ(now, old);
    }
    const std::vector<std::string> reports = c.telemetry.take();
    if (f.report) {
      // Without a new value the report still says data=1, but its summary is (null).
      const std::string summary = f.setNew ? owned(VuoText_getSummary(now)) : "(null)";
      EXPECT_EQ(reports, (std::vector<std::string>{"in FilterByAddress:address event=0 data=1 summary=" + summary}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
    // The node is free again: its semaphore was given back when it was taken.
    const unsigned long event = vuoGetNextEventId(c.state);
    EXPECT_TRUE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(c.state, 20, event, false));
    releaseNode(c.state, 20);

    // Drop the references the port still has and the test's own; the port then gets
    // a fresh value, stored without releasing what the storage held.
    if (f.setNew) VuoRelease(now);
    if (!f.releaseOld) VuoRelease(old);
    // The references left are the same in every case by now: just the test's own, so this release
    // must bring the count to 0 and free the text.
    EXPECT_EQ(VuoRelease(old), 0);
    VuoText fresh = VuoText_make("between");
    // put() cannot be used here: it would release the pointer in the storage, whose text has just
    // been freed. The fresh text is released by the put() of the next round, or with the
    // composition.
    PortType<kVuoText>::write(vuoGetDataForPort(c.state, "FilterByAddress:address"), fresh);
    VuoRetain(fresh);
  }
}

TEST_F(PortValues, SetPlainPortUnderEveryFlagCombination) {
  for (int bits = 0; bits < 32; ++bits) {
    const Flags f(bits);
    SCOPED_TRACE("flags " + std::to_string(bits));
    // Puts the radius back to 1 with only setNew on, so a round without setNew sees 1 and not the
    // 2.5 left by an earlier one.
    c.set("BlurImage:radius", "1", 0, 0, 0, 0, 1);
    c.telemetry.take();
    c.set("BlurImage:radius", "2.5", f.lock, f.update, f.report, f.releaseOld, f.setNew);
    EXPECT_DOUBLE_EQ(c.value<VuoReal>("BlurImage:radius"), f.setNew ? 2.5 : 1.0);
    const std::vector<std::string> reports = c.telemetry.take();
    if (f.report) {
      const std::string summary = f.setNew ? owned(VuoReal_getSummary(2.5)) : "(null)";
      EXPECT_EQ(reports, (std::vector<std::string>{"in BlurImage:radius event=0 data=1 summary=" + summary}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
}

// The default flags ask for a report and an update of dependents, so silence here shows that
// neither is done for a port without data. The last identifier names a node without a port.
TEST_F(PortValues, SetPortWithoutDataDoesNothing) {
  fake::reset();
  for (const char *id : {"BlurImage:refresh", "Switch2:toggle", "NoSuchNode:port", "MakeList35"})
    c.set(id, "3");
  EXPECT_TRUE(c.telemetry.take().empty());
  EXPECT_TRUE(fake::calls().empty());
}

// Sets one item and follows the change through list maker and consumer, once for each set of ports
// that telemetry wants data for. Reports come in a fixed order: the list output, the consumer's
// input, and last the port that was set. Wanting the consumer's data also puts a summary in the
// output's report, but wanting the output's does not add one to the consumer's.
TEST_F(PortValues, SetListMakerItemRebuildsTheConsumersListWithoutEvent) {
  struct Case {
    std::set<std::string> wanted;
    std::vector<std::string> reports;
  };
  const std::string listSummary = [&] {
    VuoList_VuoReal l = VuoListCreate_VuoReal();
    VuoListAppendValue_VuoReal(l, 3);
    VuoListAppendValue_VuoReal(l, 0.01);
    VuoRetain(l);
    std::string s = owned(VuoList_VuoReal_getSummary(l));
    VuoRelease(l);
    return s;
  }();
  const std::string three = owned(VuoReal_getSummary(3));
  const Case cases[] = {
      {{},
       {"out MakeList35:list event=0 data=0 summary=(null)",
        "in Add17:values event=0 data=0 summary=(null)",
        "in MakeList35:1 event=0 data=1 summary=" + three}},
      {{"MakeList35:list"},
       {"out MakeList35:list event=0 data=1 summary=" + listSummary,
        "in Add17:values event=0 data=0 summary=(null)",
        "in MakeList35:1 event=0 data=1 summary=" + three}},
      {{"Add17:values"},
       {"out MakeList35:list event=0 data=1 summary=" + listSummary,
        "in Add17:values event=0 data=1 summary=" + listSummary,
        "in MakeList35:1 event=0 data=1 summary=" + three}},
  };
  for (const Case &k : cases) {
    // Without the update flag the item goes back to 0 but the list is not rebuilt, so from the
    // second round on the list held is still {3, 0.01} until the set below.
    c.set("MakeList35:1", "0", 0, 0, 0, 1, 1);
    c.telemetry.wanted = k.wanted;
    c.telemetry.take();
    fake::reset();
    // An event flag left on a list maker's port is cleared by the transmission.
    vuoSetPortContextEvent(c.portContext(22, 0), true);
    VuoList_VuoReal before = c.value<VuoList_VuoReal>("Add17:values");
    VuoRetain(before);

    c.set("MakeList35:1", "3");

    // Both ports are asked about, the consumer's first, whatever the answers.
    EXPECT_EQ(c.telemetry.asked, (std::vector<std::string>{"Add17:values", "MakeList35:list"}));
    EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{3, 0.01}));
    EXPECT_EQ(c.value<VuoList_VuoReal>("Add17:values"), c.value<VuoList_VuoReal>("MakeList35:list"));
    // One list shared by two ports, the list maker's output and the consumer's input, each with
    // its own reference.
    EXPECT_EQ(VuoHeap_getReferenceCount(c.value<VuoList_VuoReal>("Add17:values")), 2);
    EXPECT_EQ(VuoHeap_getReferenceCount(before), 1);  // only the test holds the old list
    VuoRelease(before);
    EXPECT_EQ(c.telemetry.take(), k.reports);
    EXPECT_EQ(fake::calls(), (std::vector<std::string>{"vuo_list_make_2_VuoReal__nodeEvent 3;0.01;"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(vuoGetPortContextEvent(c.portContext(22, i)));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(vuoGetPortContextEvent(c.portContext(23, i)));
    EXPECT_EQ(c.claimingEventId(23), 0u);
    EXPECT_EQ(c.claimingEventId(22), 0u);
  }
}

TEST_F(PortValues, SetLongListMakersRebuildFromAllItems) {
  c.set("MakeList18:4", "4");
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add9:values")),
            (std::vector<double>{0, 0, 0, 4, 0, 0, 0, 0, 0, 0}));
  fake::reset();
  VuoOscMessage item = VuoOscMessage_make(VuoText_make("/x"), 0, nullptr, nullptr);
  VuoRetain(item);
  c.set("MakeList5:3", owned(VuoOscMessage_getString(item)).c_str());
  VuoRelease(item);
  ASSERT_NE(c.value<VuoOscMessage>("MakeList5:3"), nullptr);
  VuoList_VuoOscMessage messages = c.value<VuoList_VuoOscMessage>("SendOSCMessages:sendMessages");
  ASSERT_EQ(VuoListGetCount_VuoOscMessage(messages), 12u);
  // Vuo lists count from 1, so index 3 is the item of port 3. The list holds the port's own
  // message, not a copy.
  EXPECT_EQ(VuoListGetValue_VuoOscMessage(messages, 3), c.value<VuoOscMessage>("MakeList5:3"));
  EXPECT_FALSE(c.event("SendOSCMessages:sendMessages"));
  EXPECT_EQ(fake::calls().size(), 1u);  // the list maker only: SendOSCMessages does not run
}

// Setting a list maker's output with the default flags runs the list maker again, which builds the
// list from its items and so replaces the 7, 8, 9 just stored.
TEST_F(PortValues, SetListOutputIsReplacedByTheRebuiltList) {
  c.set("MakeList35:1", "3");
  VuoList_VuoReal set = VuoList_VuoReal_makeFromString("[7,8,9]");
  VuoRetain(set);
  VuoList_VuoReal previous = c.value<VuoList_VuoReal>("MakeList35:list");
  // Before the set the previous list has three references: the two ports' and this one. Only this
  // one may remain at the end.
  VuoRetain(previous);
  char *json = VuoList_VuoReal_getString(set);
  c.set("MakeList35:list", json);
  std::free(json);
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("MakeList35:list")), (std::vector<double>{3, 0.01}));
  EXPECT_EQ(reals(c.value<VuoList_VuoReal>("Add17:values")), (std::vector<double>{3, 0.01}));
  EXPECT_EQ(VuoHeap_getReferenceCount(previous), 1);
  VuoRelease(previous);
  VuoRelease(set);
}

// ---------------------------------------------------------------------------------
// Firing trigger ports by identifier.

TEST_F(PortValues, FireCallsTheStoredTriggerOfExactlyTheFiveIdentifiers) {
  VuoImage image = VuoImage_makeUninitialised(1, 1);
  put<kVuoImage>("ReceiveImageViaSyphon3:receivedImage", image);
  VuoOscMessage message = VuoOscMessage_make(VuoText_make("/kesu/amp"), 0, nullptr, nullptr);
  put<kVuoOscMessage>("ReceiveOSCMessages:receivedMessage", message);

  rec::start();
  for (const char *id : {"FireOnStart4:started", "FireOnStart:started",
                         "ManuallyFirableTrigger:spunOff", "ReceiveImageViaSyphon3:receivedImage",
                         "ReceiveOSCMessages:receivedMessage"})
    Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(c.state, id);
  // Near misses in case, trailing space and node name, along with ports that are not triggers.
  // They must match nothing, so the counts below stay at 1.
  for (const char *id : {"fireonstart:started", "FireOnStart:started ", "receivedImage",
                         "ManuallyFirableTrigger:fire", "ReceiveOSCMessages:device", "", "Top"})
    Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(c.state, id);
  rec::stop();

  EXPECT_EQ(gFired.fireOnStart4, 1);
  EXPECT_EQ(gFired.fireOnStart, 1);
  EXPECT_EQ(gFired.spunOff, 1);
  EXPECT_EQ(gFired.image, 1);
  EXPECT_EQ(gFired.message, 1);
  // The event-only triggers fire without any claim; the data triggers' claims are
  // released again.
  EXPECT_EQ(gFired.firedWhileNodeFree, 2);
  // Each data trigger fired while its node was held with an event id of its own.
  EXPECT_EQ(rec::recording().eventIdsTaken, 2u);
  // Zero stands for an unclaimed node, so these show that each node was claimed while its trigger
  // function ran, and under different events.
  EXPECT_NE(gFired.imageNodeClaim, 0u);
  EXPECT_NE(gFired.messageNodeClaim, 0u);
  EXPECT_NE(gFired.imageNodeClaim, gFired.messageNodeClaim);
  EXPECT_EQ(gFired.lastImage.load(), image);
  EXPECT_EQ(gFired.lastMessage.load(), message);
  EXPECT_EQ(VuoHeap_getReferenceCount(image), 1);  // passed on, not retained
  for (unsigned long n : {0ul, 1ul}) {
    EXPECT_EQ(c.claimingEventId(n), 0u);
    const unsigned long event = vuoGetNextEventId(c.state);
    EXPECT_TRUE(Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(c.state, n, event, false));
    releaseNode(c.state, n);
  }
}

TEST_F(PortValues, TriggerWithoutStoredFunctionFiresNothing) {
  for (auto [node, port] : {std::pair{1ul, 2u}, {0ul, 2u}, {2ul, 1u}, {128ul, 2u}})
    c.setTrigger(node, port, nullptr);
  for (const char *id : {"ReceiveImageViaSyphon3:receivedImage",
                         "ReceiveOSCMessages:receivedMessage", "FireOnStart:started",
                         "ManuallyFirableTrigger:spunOff"})
    Kesu_10r1_6_0_10YaE2ZC__compositionFireTriggerPortEvent(c.state, id);
  EXPECT_EQ(gFired.image + gFired.message + gFired.fireOnStart + gFired.spunOff, 0);
  // These two triggers fire under a claim on their node; no claim may remain when there is no
  // function to call.
  EXPECT_EQ(c.claimingEventId(0), 0u);
  EXPECT_EQ(c.claimingEventId(1), 0u);
}

// The identifier given is that of a port inside the graph, which this entry point must not reach:
// the radius keeps its initial 10 and nothing is reported.
TEST_F(PortValues, SetPublishedInputPortChangesNothing) {
  c.telemetry.take();
  Kesu_10r1_6_0_10YaE2ZC__compositionSetPublishedInputPortValue(c.state, "BlurImage:radius",
                                                                 "3", true);
  EXPECT_DOUBLE_EQ(c.value<VuoReal>("BlurImage:radius"), 10);
  EXPECT_TRUE(c.telemetry.take().empty());
}

}  // namespace
}  // namespace graphtest
