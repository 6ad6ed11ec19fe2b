/*
 * Checks the stateless number nodes by calling their event functions directly and comparing
 * results exactly, without a tolerance. List inputs are held in a ListPort, which keeps the list
 * referenced while the sum, product and average nodes read it. Outputs are plain locals, often
 * started at a value the node must overwrite. NaN results are tested with isnan, since a NaN does
 * not compare equal even to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::ListPort;

constexpr VuoReal kInf = std::numeric_limits<VuoReal>::infinity();

// The new list arrives at count 0 and the port takes the only reference; refilling the same port
// releases the list it held before.
void fill(ListPort &port, const std::vector<VuoReal> &items) {
  port.store(kesu::test::makeRealList(items));
}

// The expected values are the doubles equal to the float inputs: 0.8f is 0.800000011920929, not
// 0.8. Rounding to the shorter decimal would fail.
TEST(ColorChannels, WidenSinglePrecisionExactly) {
  VuoReal r = -1, g = -1, b = -1, a = -1;
  vuo_color_get_rgb__nodeEvent(VuoColor_makeWithRGBA(0.8f, 0.4f, 0.2f, 0.99999994f), &r, &g, &b,
                               &a);
  EXPECT_EQ(r, 0.800000011920929);
  EXPECT_EQ(g, 0.4000000059604645);
  EXPECT_EQ(b, 0.20000000298023224);
  EXPECT_EQ(a, 0.9999999403953552);
}

TEST(Hold, TakesTheValueOnlyOnUpdate) {
  VuoInteger held = 7;
  vuo_data_hold2_VuoInteger__nodeEvent(false, 3, true, &held);
  EXPECT_EQ(held, 7) << "an event on value alone must not update";
  vuo_data_hold2_VuoInteger__nodeEvent(true, 3, false, &held);
  EXPECT_EQ(held, 3);
}

TEST(Folds, MissingAndEmptyListsGiveTheNeutralValue) {
  ListPort empty;
  fill(empty, {});
  // A null list and a list with no items must behave alike. The average is 0 in both cases, where
  // a plain 0 / 0 would give NaN.
  for (VuoList_VuoReal list : {VuoList_VuoReal{nullptr}, empty.value()}) {
    VuoReal sum = -1, product = -1, average = -1;
    vuo_math_add_VuoReal__nodeEvent(list, &sum);
    vuo_math_multiply_VuoReal__nodeEvent(list, &product);
    vuo_math_average__nodeEvent(list, &average);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(product, 1);
    EXPECT_EQ(average, 0);
  }
}

TEST(Folds, RunInListOrderFromTheNeutralValue) {
  struct Case {
    std::vector<VuoReal> items;
  };
  // Orders whose re-association or reordering changes the double result.
  const Case cases[] = {{{0.1, 0.2, 0.3}}, {{0.3, 0.2, 0.1}}, {{1e16, 1.0, -1e16}},
                        {{1.01, 0.8, 0.4, 0.2}}, {{-0.0}}};
  for (const Case &c : cases) {
    ListPort values;
    fill(values, c.items);
    // Recomputes the folds from the left, starting at 0 and 1. For 1e16, 1, -1e16 the 1 is lost in
    // rounding and the sum is 0, while adding the two large items first would give 1.
    VuoReal expectedSum = 0, expectedProduct = 1;
    for (VuoReal x : c.items) {
      expectedSum = expectedSum + x;
      expectedProduct = expectedProduct * x;
    }
    VuoReal sum, product, average;
    vuo_math_add_VuoReal__nodeEvent(values.value(), &sum);
    vuo_math_multiply_VuoReal__nodeEvent(values.value(), &product);
    vuo_math_average__nodeEvent(values.value(), &average);
    EXPECT_EQ(sum, expectedSum);
    EXPECT_EQ(product, expectedProduct);
    EXPECT_EQ(average, expectedSum / static_cast<VuoReal>(c.items.size()));
  }
  ListPort gain;
  fill(gain, {1, 0.01});
  VuoReal sum;
  vuo_math_add_VuoReal__nodeEvent(gain.value(), &sum);
  EXPECT_EQ(sum, 1.01);
}

TEST(Folds, NonFiniteItemsGoThrough) {
  ListPort values;
  fill(values, {1, kInf, 2});
  VuoReal sum, product;
  vuo_math_add_VuoReal__nodeEvent(values.value(), &sum);
  vuo_math_multiply_VuoReal__nodeEvent(values.value(), &product);
  EXPECT_EQ(sum, kInf);
  EXPECT_EQ(product, kInf);
  fill(values, {kInf, -kInf});
  vuo_math_add_VuoReal__nodeEvent(values.value(), &sum);
  EXPECT_TRUE(std::isnan(sum));
}

TEST(Divide, FollowsIeeeWithoutTestingTheDivisor) {
  struct Case {
    VuoReal a, b, expected;
  };
  // The sign of a zero divisor counts: 3 / 0 is plus infinity, 3 / -0.0 minus infinity.
  const Case cases[] = {{10, 5, 2}, {3, 0, kInf}, {-3, 0, -kInf}, {3, -0.0, -kInf},
                        {1, 3, 1.0 / 3.0}};
  for (const Case &c : cases) {
    VuoReal q = 0;
    vuo_math_divide_VuoReal__nodeEvent(c.a, c.b, &q);
    EXPECT_EQ(q, c.expected) << c.a << " / " << c.b;
  }
  VuoReal q = 0;
  vuo_math_divide_VuoReal__nodeEvent(0, 0, &q);
  EXPECT_TRUE(std::isnan(q));
}

}  // namespace
