// Reference counting common to semaphores, groups and queues.
#include "platform/dispatch/dispatch_object.h"

// Every dispatch type derives from Object alone, so the object's address is its
// Object's address.
extern "C" void dispatch_retain(void *object) {
  if (object) static_cast<kesu::dispatch::Object *>(object)->retain();
}

extern "C" void dispatch_release(void *object) {
  if (object) static_cast<kesu::dispatch::Object *>(object)->release();
}
