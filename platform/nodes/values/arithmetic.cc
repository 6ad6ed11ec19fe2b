// Node classes that compute plain values: colour channels, hold, share and the
// arithmetic on reals. IEEE 754 double precision throughout, with no tests of the
// operands: a NaN or an infinity goes through like any other value.
#include <numeric>

#include "platform/nodes/vuo_node_classes.h"

namespace {

// Folds the items of `values` in list order, starting from `neutral`: a null list
// and an empty list both give `neutral`. The order is part of the result (floating
// point addition is not associative), so nothing may re-associate it.
template <typename Op>
VuoReal foldInOrder(VuoList_VuoReal values, VuoReal neutral, Op op) {
  const unsigned long count = VuoListGetCount_VuoReal(values);
  if (count == 0) return neutral;
  const VuoReal *items = VuoListGetData_VuoReal(values);
  return std::accumulate(items, items + count, neutral, op);
}

VuoReal sumOf(VuoList_VuoReal values) {
  return foldInOrder(values, 0.0, [](VuoReal s, VuoReal x) { return s + x; });
}

}  // namespace

extern "C" {

void vuo_color_get_rgb__nodeEvent(VuoColor color, VuoReal *red, VuoReal *green,
                                  VuoReal *blue, VuoReal *opacity) {
  // Widening float to double is exact: the channels keep their single-precision value.
  *red = color.r;
  *green = color.g;
  *blue = color.b;
  *opacity = color.a;
}

void vuo_data_hold2_VuoInteger__nodeEvent(bool updateEvent, VuoInteger value, bool valueEvent,
                                          VuoInteger *heldValue) {
  if (updateEvent) *heldValue = value;
}

void vuo_data_share_VuoReal__nodeEvent(VuoReal value, VuoReal *sameValue) {
  *sameValue = value;
}

void vuo_math_add_VuoReal__nodeEvent(VuoList_VuoReal values, VuoReal *sum) {
  *sum = sumOf(values);
}

void vuo_math_multiply_VuoReal__nodeEvent(VuoList_VuoReal values, VuoReal *product) {
  *product = foldInOrder(values, 1.0, [](VuoReal p, VuoReal x) { return p * x; });
}

void vuo_math_average__nodeEvent(VuoList_VuoReal values, VuoReal *averageValue) {
  const unsigned long count = VuoListGetCount_VuoReal(values);
  *averageValue = count == 0 ? 0.0 : sumOf(values) / static_cast<VuoReal>(count);
}

void vuo_math_divide_VuoReal__nodeEvent(VuoReal a, VuoReal b, VuoReal *quotient) {
  *quotient = a / b;
}

}  // extern "C"
