// The program's main-thread event loop.
//
// The main thread does the start-up and then only this: it waits for one thing to
// happen (work handed to it from another thread, or a descriptor it watches becoming
// readable), runs its handler, and goes back to waiting. Signals, the runner's pipe and
// the runner's process reach the program this way, so that what they cause runs on
// the main thread in the ordinary way, never inside a signal handler.
//
// Thread safety: VuoEventLoop_dispatchToMainThread and VuoEventLoop_break may be
// called from any thread (not from a signal handler); the rest from the main thread.
#pragma once

#include <functional>

#include "platform/dispatch/dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VuoEventLoop_WaitIndefinitely,  // wait until something happens or the loop is broken
  VuoEventLoop_RunOnce,           // run what is ready now, if anything, and return
} VuoEventLoopMode;

// Runs at most one piece of work or descriptor handler, waiting for one as `mode`
// says. Returns early, having run nothing, once VuoEventLoop_break has been called
// since the last return.
void VuoEventLoop_processEvent(VuoEventLoopMode mode);

// Makes the main thread run work(context) from VuoEventLoop_processEvent, in the
// order of the calls.
void VuoEventLoop_dispatchToMainThread(void *context, dispatch_function_t work);

// Makes a waiting (or the next) VuoEventLoop_processEvent return.
void VuoEventLoop_break(void);

#ifdef __cplusplus
}
#endif

namespace kesu::mainloop {

// Calls `handler` from VuoEventLoop_processEvent whenever `fd` is readable or hung up,
// until unwatch(fd). The descriptor stays the caller's.
void watch(int fd, std::function<void()> handler);
void unwatch(int fd);

}  // namespace kesu::mainloop
