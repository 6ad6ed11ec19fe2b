/*
 * Checks the nodes that make, queue and read lists, mostly by comparing contents after each call.
 * Output lists are written through a port, which retains the new list before releasing the old
 * one, as the nodes expect of their caller. The queue node also needs an Instance, which keeps its
 * data alive from one run to the next. Several checks compare list addresses as well as items,
 * because a list already handed out must not be changed by a later run.
 */
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::FrameListPort;
using kesu::test::Instance;
using kesu::test::ListPort;
using kesu::test::MessageListPort;

// List positions count from 1, so the loop runs from 1 up to and including the count. An empty
// list gives an empty vector.
std::vector<VuoReal> itemsOf(VuoList_VuoReal list) {
  std::vector<VuoReal> items;
  for (unsigned long i = 1; i <= VuoListGetCount_VuoReal(list); ++i)
    items.push_back(VuoListGetValue_VuoReal(list, i));
  return items;
}

// The makers take every item whatever its event, in port order, and never touch the
// list's event flag (the node step decides the list's event).
TEST(ListMakers, HoldEveryItemInPortOrderAndLeaveTheFlag) {
  // Runs with the flag both false and true; a maker that wrote either constant would pass one
  // round and fail the other.
  for (bool flag : {false, true}) {
    ListPort two, three, ten;
    bool listEvent = flag;
    two.write([&](VuoList_VuoReal *list) {
      // Arguments come in pairs, each value followed by its event flag.
      vuo_list_make_2_VuoReal__nodeEvent(1.5, false, -2, true, list, &listEvent);
    });
    three.write([&](VuoList_VuoReal *list) {
      vuo_list_make_3_VuoReal__nodeEvent(0.8, true, 0.4, false, 0.2, false, list, &listEvent);
    });
    ten.write([&](VuoList_VuoReal *list) {
      vuo_list_make_10_VuoReal__nodeEvent(1, false, 2, false, 3, false, 4, false, 5, false, 6,
                                          false, 7, false, 8, false, 9, false, 10, true, list,
                                          &listEvent);
    });
    EXPECT_EQ(listEvent, flag);
    EXPECT_EQ(itemsOf(two.value()), (std::vector<VuoReal>{1.5, -2}));
    EXPECT_EQ(itemsOf(three.value()), (std::vector<VuoReal>{0.8, 0.4, 0.2}));
    EXPECT_EQ(itemsOf(ten.value()), (std::vector<VuoReal>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
}

TEST(ListMakers, MakeANewListOnEveryRun) {
  ListPort port;
  bool listEvent = false;
  auto run = [&] {
    port.write([&](VuoList_VuoReal *list) {
      vuo_list_make_2_VuoReal__nodeEvent(1, true, 2, true, list, &listEvent);
    });
  };
  run();
  ListPort consumer;
  // The consumer's reference keeps the first list alive through the second run. Without it the
  // port would free that list, and the new one could land at the same address and spoil the
  // comparison.
  consumer.store(port.value());
  run();
  EXPECT_NE(port.value(), consumer.value()) << "a list a consumer holds must never change";
  EXPECT_EQ(itemsOf(consumer.value()), (std::vector<VuoReal>{1, 2}));
}

TEST(ListMakers, TwelveMessagesKeepNullItems) {
  VuoOscMessage a = VuoOscMessage_make(VuoText_make("/kesu/x1"), 0, nullptr, nullptr);
  VuoOscMessage b = VuoOscMessage_make(VuoText_make("/kesu/average"), 0, nullptr, nullptr);
  // Messages are made at count 0. The test holds its own references so that a and b stay valid
  // whatever the list does with its items, and drops them at the end.
  VuoOscMessage_retain(a);
  VuoOscMessage_retain(b);
  MessageListPort port;
  bool listEvent = false;
  port.write([&](VuoList_VuoOscMessage *list) {
    vuo_list_make_12_VuoOscMessage__nodeEvent(a, true, nullptr, false, nullptr, false, nullptr,
                                              false, nullptr, false, nullptr, false, nullptr,
                                              false, nullptr, false, nullptr, false, nullptr,
                                              false, nullptr, false, b, true, list, &listEvent);
  });
  EXPECT_FALSE(listEvent);
  ASSERT_EQ(VuoListGetCount_VuoOscMessage(port.value()), 12u);
  EXPECT_EQ(VuoListGetValue_VuoOscMessage(port.value(), 1), a);
  // Null items still take up their positions: the ten nulls sit between a at 1 and b at 12, and
  // the count stays 12.
  for (unsigned long i = 2; i <= 11; ++i)
    EXPECT_EQ(VuoListGetValue_VuoOscMessage(port.value(), i), nullptr) << i;
  EXPECT_EQ(VuoListGetValue_VuoOscMessage(port.value(), 12), b);
  VuoOscMessage_release(a);
  VuoOscMessage_release(b);
}

// The inputs of one event on the queue node, and the whole list expected from it.
struct QueueRun {
  VuoInteger maxItemCount;
  bool add;
  VuoReal item;
  bool clear;
  std::vector<VuoReal> expected;
};
// Runs are applied in order to one node instance, so each expected list builds on the runs before
// it.
struct QueueCase {
  const char *name;
  std::vector<QueueRun> runs;
};

class Enqueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(Enqueue, KeepsTheNewestItemsUpToTheLimit) {
  // The node is created with the first run's limit; later runs pass their own, which may differ.
  Instance node(vuo_list_enqueue_VuoReal__nodeInstanceInit(GetParam().runs[0].maxItemCount),
                vuo_list_enqueue_VuoReal__nodeInstanceFini);
  ListPort out;
  for (size_t i = 0; i < GetParam().runs.size(); ++i) {
    const QueueRun &r = GetParam().runs[i];
    // Two holders are updated around one call: the inner write looks after the output list, the
    // outer call after the instance data.
    node.call([&](VuoInstanceData *cell) {
      out.write([&](VuoList_VuoReal *list) {
        vuo_list_enqueue_VuoReal__nodeInstanceEvent(cell, r.maxItemCount, false, r.item, r.add,
                                                    r.clear, list);
      });
    });
    EXPECT_EQ(itemsOf(out.value()), r.expected) << "run " << i;
    // Compares addresses only. If the output were the instance's own data, the next run would
    // alter a list already given to a consumer.
    EXPECT_NE(static_cast<void *>(out.value()), node.data()) << "must hand out a copy";
  }
}

// Fields read as limit, add, item, clear, expected. In "two", the third run adds 3 to {1, 2}; with
// a limit of 2 the oldest item drops out and {2, 3} remains. GoogleTest puts the case name into
// the test name, so it must be made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Limits, Enqueue,
    ::testing::Values(
        QueueCase{"two", {{2, true, 1, false, {1}}, {2, true, 2, false, {1, 2}},
                          {2, true, 3, false, {2, 3}}}},
        QueueCase{"one", {{1, true, 1, false, {1}}, {1, true, 2, false, {2}}}},
        QueueCase{"zero", {{0, true, 1, false, {}}, {0, true, 2, false, {}}}},
        // A negative limit reads as 0 and empties a queue that holds items.
        QueueCase{"negative", {{4, true, 1, false, {1}}, {4, true, 2, false, {1, 2}},
                               {-3, true, 3, false, {}}}},
        // A lowered limit with no new item (an event on maxItemCount alone) trims.
        QueueCase{"lowered", {{4, true, 1, false, {1}}, {4, true, 2, false, {1, 2}},
                              {4, true, 3, false, {1, 2, 3}}, {1, false, 0, false, {3}}}},
        // Clearing comes before adding.
        QueueCase{"clearThenAdd", {{4, true, 1, false, {1}}, {4, true, 2, true, {2}},
                                   {4, false, 0, true, {}}}}),
    [](const auto &info) { return std::string(info.param.name); });

// The output is set back to -1 before each empty case, so a 0 has to be written by that very call.
TEST(GetFirst, GivesTheFirstItemOrZero) {
  ListPort values;
  VuoReal first = -1;
  vuo_list_get_first_VuoReal__nodeEvent(nullptr, &first);
  EXPECT_EQ(first, 0);
  values.store(kesu::test::makeRealList({}));
  first = -1;
  vuo_list_get_first_VuoReal__nodeEvent(values.value(), &first);
  EXPECT_EQ(first, 0);
  values.store(kesu::test::makeRealList({2.5, 3}));
  vuo_list_get_first_VuoReal__nodeEvent(values.value(), &first);
  EXPECT_EQ(first, 2.5);
}

TEST(GetFirst, EmptyFrameListGivesTheFrameWithNoImage) {
  FrameListPort frames;
  frames.store(VuoListCreate_VuoVideoFrame());
  for (VuoList_VuoVideoFrame list : {VuoList_VuoVideoFrame{nullptr}, frames.value()}) {
    VuoVideoFrame first;
    // Fills the frame with junk first, so that a field the node fails to write cannot pass for
    // zero. The cast makes it explicit that the object is overwritten as raw bytes.
    std::memset(static_cast<void *>(&first), 0xAB, sizeof first);
    vuo_list_get_first_VuoVideoFrame__nodeEvent(list, &first);
    const VuoVideoFrame zero{};
    EXPECT_EQ(first.image, nullptr);
    EXPECT_EQ(first.timestamp, 0);
    EXPECT_EQ(first.duration, 0);
    EXPECT_EQ(std::memcmp(first.reserved, zero.reserved, sizeof zero.reserved), 0);
  }
}

}  // namespace
