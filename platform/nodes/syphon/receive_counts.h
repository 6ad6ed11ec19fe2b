// What the frame-receiving node instances of this process have taken in, for the
// program's status line: a frame is fired (handed to the trigger function) once its
// copy is whole, or discarded when the publisher overwrote its slot during the copy
// or no image could be made for it.
// Nothing else ends a frame between the receiver and the trigger, so that the
// program can check that every fired frame either ran or was reported dropped.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VuoSyphonReceiveCounts {
  uint64_t fired;
  uint64_t discarded;
} VuoSyphonReceiveCounts;

// Totals since the process began. Thread-safe; each count is read on its own.
VuoSyphonReceiveCounts vuoSyphonReceiveCounts(void);

#ifdef __cplusplus
}
#endif
