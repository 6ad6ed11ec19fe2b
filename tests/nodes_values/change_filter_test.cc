#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::Instance;

constexpr VuoReal kInf = std::numeric_limits<VuoReal>::infinity();
constexpr VuoReal kNaN = std::numeric_limits<VuoReal>::quiet_NaN();

struct Sequence {
  const char *name;
  std::vector<VuoReal> values;
  std::vector<bool> passes;
};

class ChangeFilter : public ::testing::TestWithParam<Sequence> {};

// Runs the values through one filter, as successive events would, and checks each
// step: a passing value reaches `changedValue` with an event; a stopped one leaves
// the last passed value there and the flag false.
TEST_P(ChangeFilter, PassesFirstValueAndThenOnlyChanges) {
  const Sequence &s = GetParam();
  ASSERT_EQ(s.values.size(), s.passes.size());
  Instance filter(vuo_event_allowChanges2_VuoReal__nodeInstanceInit(),
                  vuo_event_allowChanges2_VuoReal__nodeInstanceFini);
  VuoReal changedValue = 123;  // the port's start value
  VuoReal lastPassed = 123;
  for (size_t i = 0; i < s.values.size(); ++i) {
    bool event = false;
    // The value's own event plays no part, so alternate it.
    filter.call([&](VuoInstanceData *cell) {
      vuo_event_allowChanges2_VuoReal__nodeInstanceEvent(cell, s.values[i], i % 2 == 0,
                                                         &changedValue, &event);
    });
    EXPECT_EQ(event, s.passes[i]) << "step " << i << ": " << s.values[i];
    if (event) lastPassed = s.values[i];
    if (std::isnan(lastPassed)) {
      EXPECT_TRUE(std::isnan(changedValue)) << "step " << i;
    } else {
      EXPECT_EQ(changedValue, lastPassed) << "step " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ChangeFilter,
    ::testing::Values(
        // Compared with the last value let through, not the last received.
        Sequence{"creep", {0, 0.000004, 0.000008, 0.000012}, {true, false, false, true}},
        Sequence{"repeat", {5, 5, 5}, {true, false, false}},
        // Tolerance 0.00001, inclusive, the difference taken in double precision.
        Sequence{"tolerance", {0, 0.00001, -0.00001, 0.000011}, {true, false, false, true}},
        Sequence{"exactBoundary", {0.00001, 0.00002}, {true, false}},
        Sequence{"roundedAboveBoundary", {1, 1.00001}, {true, true}},
        // A NaN equals nothing, itself included.
        Sequence{"nanFirst", {kNaN, kNaN, 1, 1}, {true, true, true, false}},
        Sequence{"nanAfterValue", {1, kNaN, 1}, {true, true, true}},
        // An infinity equals only the same infinity.
        Sequence{"plusInfinity", {kInf, kInf, -kInf, -kInf, 5, kInf, 1e308},
                 {true, false, true, false, true, true, true}},
        Sequence{"minusInfinity", {-kInf, -kInf, kInf, 0}, {true, false, true, true}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChangeFilterLifecycle, InstanceDataIsAHeapRecordAtCountZero) {
  VuoInstanceData made = vuo_event_allowChanges2_VuoReal__nodeInstanceInit();
  EXPECT_EQ(VuoHeap_getReferenceCount(made), 0);
  VuoRetain(made);
  VuoRelease(made);
  EXPECT_EQ(VuoHeap_getReferenceCount(made), -1) << "not disposed of by its last release";
}

int fired = 0;
void countFire() { ++fired; }

TEST(FireOnStart, FiresOnTheFirstStartOfEachInstanceOnly) {
  fired = 0;
  Instance first(vuo_event_fireOnStart__nodeInstanceInit(),
                 vuo_event_fireOnStart__nodeInstanceFini);
  Instance second(vuo_event_fireOnStart__nodeInstanceInit(),
                  vuo_event_fireOnStart__nodeInstanceFini);
  auto start = [](Instance &node) {
    node.call([](VuoInstanceData *cell) {
      vuo_event_fireOnStart__nodeInstanceTriggerStart(cell, countFire);
    });
  };
  start(first);
  EXPECT_EQ(fired, 1) << "must fire at once, on the calling thread";
  start(first);  // a start after a stop, while the instance data lives
  EXPECT_EQ(fired, 1);
  start(second);
  EXPECT_EQ(fired, 2);
}

}  // namespace
