// Test stand-ins for what the composition does around a node-class call: a port that
// holds one reference to its value, and the instance-data cell of a stateful node.
#pragma once

#include <vector>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"

namespace kesu::test {

// One output or input port of a reference-holding type. `write` runs a class call
// the way a node step does: the class writes in place, then the port retains the new
// value before it releases the old one. `store` is a transmission into the port.
template <typename T, void (*Retain)(T), void (*Release)(T)>
class Port {
 public:
  Port() = default;
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;
  ~Port() { Release(value_); }

  template <typename Call>
  void write(Call call) {
    T old = value_;
    call(&value_);
    Retain(value_);
    Release(old);
  }
  void store(T value) {
    T old = value_;
    value_ = value;
    Retain(value_);
    Release(old);
  }
  const T &value() const { return value_; }

 private:
  T value_{};
};

using ListPort = Port<VuoList_VuoReal, VuoList_VuoReal_retain, VuoList_VuoReal_release>;
using MessagePort = Port<VuoOscMessage, VuoOscMessage_retain, VuoOscMessage_release>;
using MessageListPort =
    Port<VuoList_VuoOscMessage, VuoList_VuoOscMessage_retain, VuoList_VuoOscMessage_release>;
using FramePort = Port<VuoVideoFrame, VuoVideoFrame_retain, VuoVideoFrame_release>;
using FrameListPort =
    Port<VuoList_VuoVideoFrame, VuoList_VuoVideoFrame_retain, VuoList_VuoVideoFrame_release>;

// The instance-data cell of one stateful node, run through the lifecycle: init and
// retain on construction; after each instance call, retain what the cell holds and
// release what it held; fini and release on destruction.
class Instance {
 public:
  using Fini = void (*)(VuoInstanceData *);
  Instance(VuoInstanceData made, Fini fini) : cell_(made), fini_(fini) { VuoRetain(cell_); }
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;
  ~Instance() {
    call([this](VuoInstanceData *cell) { fini_(cell); });
    VuoRelease(cell_);
  }

  template <typename Call>
  void call(Call instanceCall) {
    VuoInstanceData old = cell_;
    instanceCall(&cell_);
    VuoRetain(cell_);
    VuoRelease(old);
  }
  VuoInstanceData data() const { return cell_; }

 private:
  VuoInstanceData cell_;
  Fini fini_;
};

// A new list of `items` at count 0, for a port to store.
inline VuoList_VuoReal makeRealList(const std::vector<VuoReal> &items) {
  VuoList_VuoReal list = VuoListCreate_VuoReal();
  for (VuoReal x : items) VuoListAppendValue_VuoReal(list, x);
  return list;
}

}  // namespace kesu::test
