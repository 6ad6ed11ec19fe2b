// The list makers, the queues and the first-item getters. Each family is one template
// with a thin C entry point per class.
//
// Every list made here is new, registered with the Vuo heap at count 0, and never
// changed once written to a port, so a list that a consumer holds never changes
// under it. The queues keep their items in the instance data (itself a list, held by
// the lifecycle) and hand out a copy.
#include "platform/nodes/values/internal.h"
#include "platform/nodes/vuo_node_classes.h"

namespace {

using kesu::nodes::ListOf;

// A new list of `items` in argument order, written to `*list` (the old list is the
// caller's to release). The items' events play no part: every item is included.
template <typename List, typename... Items>
void makeList(List *list, Items... items) {
  List made = ListOf<List>::create();
  (ListOf<List>::append(made, items), ...);
  *list = made;
}

template <typename List>
VuoInstanceData makeQueue() {
  return ListOf<List>::create();
}

// Clear, then append, then trim from the front to the limit (a negative limit reads
// as 0), then hand out a copy, oldest first.
template <typename List>
void enqueue(VuoInstanceData *instance, VuoInteger maxItemCount,
             typename ListOf<List>::Item addItem, bool addItemEvent, bool clearListEvent,
             List *list) {
  using L = ListOf<List>;
  auto queue = static_cast<List>(*instance);
  if (clearListEvent) L::removeAll(queue);
  if (addItemEvent) L::append(queue, addItem);
  const unsigned long limit = maxItemCount < 0 ? 0 : static_cast<unsigned long>(maxItemCount);
  while (L::count(queue) > limit) L::removeFirst(queue);
  *list = L::copy(queue);
}

// The first item, copied whole; an empty or missing list gives the all-zero item (0,
// or the frame with no image, timestamp 0 and duration 0).
template <typename List>
void getFirst(List list, typename ListOf<List>::Item *firstItem) {
  using L = ListOf<List>;
  using Item = typename L::Item;
  kesu::nodes::writeWhole(firstItem,
                          L::count(list) > 0 ? L::get(list, 1) : kesu::nodes::zeroed<Item>());
}

}  // namespace

extern "C" {

void vuo_list_make_2_VuoReal__nodeEvent(VuoReal item1, bool item1Event, VuoReal item2,
                                        bool item2Event, VuoList_VuoReal *list,
                                        bool *listEvent) {
  makeList(list, item1, item2);
}

void vuo_list_make_3_VuoReal__nodeEvent(VuoReal item1, bool item1Event, VuoReal item2,
                                        bool item2Event, VuoReal item3, bool item3Event,
                                        VuoList_VuoReal *list, bool *listEvent) {
  makeList(list, item1, item2, item3);
}

void vuo_list_make_10_VuoReal__nodeEvent(
    VuoReal item1, bool item1Event, VuoReal item2, bool item2Event, VuoReal item3,
    bool item3Event, VuoReal item4, bool item4Event, VuoReal item5, bool item5Event,
    VuoReal item6, bool item6Event, VuoReal item7, bool item7Event, VuoReal item8,
    bool item8Event, VuoReal item9, bool item9Event, VuoReal item10, bool item10Event,
    VuoList_VuoReal *list, bool *listEvent) {
  makeList(list, item1, item2, item3, item4, item5, item6, item7, item8, item9, item10);
}

// Null items are kept, so the list always holds twelve; the sender skips them.
void vuo_list_make_12_VuoOscMessage__nodeEvent(
    VuoOscMessage item1, bool item1Event, VuoOscMessage item2, bool item2Event,
    VuoOscMessage item3, bool item3Event, VuoOscMessage item4, bool item4Event,
    VuoOscMessage item5, bool item5Event, VuoOscMessage item6, bool item6Event,
    VuoOscMessage item7, bool item7Event, VuoOscMessage item8, bool item8Event,
    VuoOscMessage item9, bool item9Event, VuoOscMessage item10, bool item10Event,
    VuoOscMessage item11, bool item11Event, VuoOscMessage item12, bool item12Event,
    VuoList_VuoOscMessage *list, bool *listEvent) {
  makeList(list, item1, item2, item3, item4, item5, item6, item7, item8, item9, item10,
           item11, item12);
}

VuoInstanceData vuo_list_enqueue_VuoReal__nodeInstanceInit(VuoInteger maxItemCount) {
  return makeQueue<VuoList_VuoReal>();
}

void vuo_list_enqueue_VuoReal__nodeInstanceEvent(VuoInstanceData *instance,
                                                 VuoInteger maxItemCount,
                                                 bool maxItemCountEvent, VuoReal addItem,
                                                 bool addItemEvent, bool clearListEvent,
                                                 VuoList_VuoReal *list) {
  enqueue(instance, maxItemCount, addItem, addItemEvent, clearListEvent, list);
}

void vuo_list_enqueue_VuoReal__nodeInstanceFini(VuoInstanceData *instance) {
  // The queue is the instance data; the lifecycle's release frees it with its items.
}

VuoInstanceData vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit(VuoInteger maxItemCount) {
  return makeQueue<VuoList_VuoVideoFrame>();
}

void vuo_list_enqueue_VuoVideoFrame__nodeInstanceEvent(VuoInstanceData *instance,
                                                       VuoInteger maxItemCount,
                                                       bool maxItemCountEvent,
                                                       VuoVideoFrame addItem, bool addItemEvent,
                                                       bool clearListEvent,
                                                       VuoList_VuoVideoFrame *list) {
  enqueue(instance, maxItemCount, addItem, addItemEvent, clearListEvent, list);
}

void vuo_list_enqueue_VuoVideoFrame__nodeInstanceFini(VuoInstanceData *instance) {}

void vuo_list_get_first_VuoReal__nodeEvent(VuoList_VuoReal list, VuoReal *firstItem) {
  getFirst(list, firstItem);
}

void vuo_list_get_first_VuoVideoFrame__nodeEvent(VuoList_VuoVideoFrame list,
                                                 VuoVideoFrame *firstItem) {
  getFirst(list, firstItem);
}

}  // extern "C"
