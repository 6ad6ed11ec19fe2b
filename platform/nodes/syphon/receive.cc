// vuo.syphon.receive: receives frames from the first frame-sharing server that the
// server description matches and fires each as a new image.
//
// Instance data: a Vuo heap value holding the receiver, if one runs. A receiver runs
// only between trigger start and trigger stop: an update outside them (the runtime may
// set the description port at any time) changes nothing, and the next start brings its
// own description. The receiver's own thread calls the trigger function, never under
// the instance's lock; stopping (trigger stop, update, fini, or the deallocator) joins
// that thread, so once it returns no call is running or can come. The instance functions are called one at a
// time by the composition (under its node claim) and must not be called from the
// trigger function.
#include <atomic>
#include <mutex>

#include "platform/framesharing/frame_sharing.h"
#include "platform/images/VuoImage.h"
#include "platform/nodes/syphon/receive_counts.h"
#include "platform/nodes/vuo_node_classes.h"
#include "platform/runtime/vuo_heap.h"

namespace {

using kesu::framesharing::FrameRef;
using kesu::framesharing::Receiver;
using kesu::framesharing::ServerMatch;

struct SyphonReceive {
  std::mutex mutex;
  bool started = false;                // guarded by mutex
  std::unique_ptr<Receiver> receiver;  // guarded by mutex
};

std::atomic<uint64_t> framesFired{0}, framesDiscarded{0};

void deallocate(void *p) { delete static_cast<SyphonReceive *>(p); }

std::optional<std::string> field(VuoText text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

ServerMatch toMatch(const VuoSyphonServerDescription &d) {
  return {field(d.serverUUID), field(d.serverName), field(d.applicationName), d.useWildcard};
}

// The one copy of a frame: into a new image, flipping the rows from the wire's top-first
// order into the image's bottom-first order. The image goes to the trigger at count 0.
void fire(VuoImageTrigger trigger, const FrameRef &frame) {
  VuoImage image = VuoImage_makeUninitialised(frame.width(), frame.height());
  if (!image) {
    framesDiscarded.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const ptrdiff_t step = ptrdiff_t(image->bytesPerRow);
  if (!frame.copyTo(image->pixels + (frame.height() - 1) * step, -step)) {
    VuoRetain(image);
    VuoRelease(image);
    framesDiscarded.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  framesFired.fetch_add(1, std::memory_order_relaxed);
  trigger(image);
}

enum class Change { Start, Update, Stop };

// Replaces the instance's receiver (joining the old one) by one for `description` on a
// start, or on an update while started; by none on a stop or when `trigger` is null.
void retarget(VuoInstanceData *cell, Change change,
              const VuoSyphonServerDescription *description = nullptr,
              VuoImageTrigger trigger = nullptr) {
  auto *self = cell ? static_cast<SyphonReceive *>(*cell) : nullptr;
  if (!self) return;
  std::lock_guard lock(self->mutex);
  if (change == Change::Update && !self->started) return;
  self->started = change != Change::Stop;
  self->receiver.reset();
  if (self->started && description && trigger)
    self->receiver = std::make_unique<Receiver>(
        toMatch(*description), [trigger](const FrameRef &frame) { fire(trigger, frame); });
}

}  // namespace

extern "C" VuoSyphonReceiveCounts vuoSyphonReceiveCounts(void) {
  return {framesFired.load(std::memory_order_relaxed), framesDiscarded.load(std::memory_order_relaxed)};
}

extern "C" VuoInstanceData vuo_syphon_receive__nodeInstanceInit(void) {
  VuoFrameSharing_installInterprocessCodec();
  auto *self = new SyphonReceive;
  VuoRegister(self, deallocate);
  return self;
}

extern "C" void vuo_syphon_receive__nodeInstanceTriggerStart(
    VuoInstanceData *instance, VuoSyphonServerDescription serverDescription,
    VuoImageTrigger receivedImage) {
  retarget(instance, Change::Start, &serverDescription, receivedImage);
}

extern "C" void vuo_syphon_receive__nodeInstanceTriggerUpdate(
    VuoInstanceData *instance, VuoSyphonServerDescription serverDescription,
    VuoImageTrigger receivedImage) {
  retarget(instance, Change::Update, &serverDescription, receivedImage);
}

extern "C" void vuo_syphon_receive__nodeInstanceTriggerStop(VuoInstanceData *instance) {
  retarget(instance, Change::Stop);
}

extern "C" void vuo_syphon_receive__nodeInstanceFini(VuoInstanceData *instance) {
  retarget(instance, Change::Stop);
}
