// The 69 chain workers, and the deallocator of the context that they share.

#include "composition/events/chains.h"

using namespace kesu::events;

#define KESU_DEFINE_IMAGE_CHAIN(Trigger, Port, First, Index)                    \
  extern "C" void KESU_CHAIN_WORKER_NAME(Trigger, Port, First)(void *context) { \
    chainWorker<kImagePlan, kImageWorkers, Index>(context);                     \
  }
// A chain's index belongs to its plan: BlendImages4 starts chain 3 of the image plan but chain 2
// here, so plan and worker table must match.
#define KESU_DEFINE_OSC_CHAIN(Trigger, Port, First, Index)                      \
  extern "C" void KESU_CHAIN_WORKER_NAME(Trigger, Port, First)(void *context) { \
    chainWorker<kOscPlan, kOscWorkers, Index>(context);                         \
  }
// Expands to 29 image and 40 OSC workers.
KESU_IMAGE_CHAINS(KESU_DEFINE_IMAGE_CHAIN)
KESU_OSC_CHAINS(KESU_DEFINE_OSC_CHAIN)

extern "C" void vuoFreeChainWorkerContext(void *chainWorkerContext) {
  auto *context = static_cast<ChainWorkerContext *>(chainWorkerContext);
  // The context's members are given up first, because their pointers are read from the context
  // itself.
  VuoRelease(context->compositionState);
  std::free(context->eventId);
  std::free(context);
}
