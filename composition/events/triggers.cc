// The five trigger entry functions and the five trigger workers, made from one
// description of each trigger.

#include <cstddef>
#include <cstdlib>

#include "composition/events/chains.h"
#include "composition/graph/port_types.h"
#include "composition/nodes/node_step.h"

namespace kesu::events {
namespace {

// The three words that vuoCreateTriggerWorkerContext makes.
struct TriggerWorkerContext {
  void *compositionState;
  void *dataCell;  // the fired value, for the two data triggers
  unsigned long *eventIdCell;
};

// One trigger: its port, the nodes its event holds before anything runs, its plan
// (the chain run in place, the chains the worker schedules before it) and the
// thread counts it asks for.
template <std::size_t Node, std::size_t Port, const auto &Plan, const auto &Workers,
          std::size_t InPlace, int MaxThreads, VuoWorkerFunction Worker>
struct Trigger {
  static constexpr std::size_t kNode = Node, kPort = Port;
  static constexpr std::size_t kRecord = graph::kFirstPort[Node] + Port;
  static constexpr uint8_t kType = graph::kPorts[kRecord].typeIndex;
  static constexpr bool kCarriesData = kType != graph::kEventOnly;
  static constexpr bool kIsImage = kType == graph::kVuoImage;
  static constexpr auto &kPlan = Plan;
  static constexpr auto &kWorkers = Workers;
  static constexpr std::size_t kInPlace = InPlace;
  static constexpr int kChainCount = static_cast<int>(std::size(Plan));
  static constexpr int kMaxThreads = MaxThreads;
  static constexpr VuoWorkerFunction kWorker = Worker;
  static_assert(graph::kPorts[kRecord].direction == graph::Direction::Trigger);
};

inline constexpr Chain kNoChains[1] = {};
inline constexpr Workers<1> kNoWorkers{};

struct ImageTrigger
    : Trigger<1, 2, kImagePlan, kImageWorkers, 0, 21,
              Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage> {
  static constexpr nodes::NodeSet kClaims = nodes::triggerDownstream(kRecord);
  static constexpr List<1> kScheduledFirst{};
};
struct OscTrigger : Trigger<0, 2, kOscPlan, kOscWorkers, 4, 42,
                            Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage> {
  static constexpr nodes::NodeSet kClaims = nodes::triggerDownstream(kRecord);
  // The image path starts at once, beside the gain path that the worker runs.
  static constexpr List<1> kScheduledFirst{0};
};
struct FireOnStart4Trigger : Trigger<3, 1, kFireOnStart4Plan, kNoWorkers, 0, 1,
                                     Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started> {
  static constexpr nodes::NodeSet kClaims = nodes::triggerDownstream(kRecord);
  static constexpr List<1> kScheduledFirst{};
};
// Claims only its trigger node and SpecifyOSCOutput2; its chain takes the rest on
// its way, so that it need not wait for a running event to reach the sender.
struct FireOnStartTrigger : Trigger<2, 1, kFireOnStartPlan, kNoWorkers, 0, 1,
                                    Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started> {
  static constexpr nodes::NodeSet kClaims = nodes::NodeSet().set(2).set(5);
  static constexpr List<1> kScheduledFirst{};
};
// Fired only from outside; its event runs no chain.
struct SpunOffTrigger : Trigger<128, 2, kNoChains, kNoWorkers, 0, 1,
                                Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff> {
  static constexpr nodes::NodeSet kClaims = nodes::NodeSet().set(128);
  static constexpr int kChainCount = 0;
};

static_assert(ImageTrigger::kClaims.count() == 115 && OscTrigger::kClaims.count() == 119 &&
              FireOnStart4Trigger::kClaims.count() == 3);

template <typename T>
using ValueOf = graph::PortType<T::kType>;

PortContext *triggerPort(void *state, std::size_t node, std::size_t port) {
  return vuoGetNodeContextPortContext(vuoGetNodeContext(state, node), port);
}

// Turns one firing into one event; the value (data triggers) is retained here.
template <typename T, typename Value = std::nullptr_t>
void fire(Value value = nullptr) {
  void *state = vuoCreateCompositionState(vuoRuntimeState, "Top");
  VuoRegisterF(state, std::free, nullptr, 0, nullptr, nullptr);
  VuoRetain(state);
  PortContext *port = triggerPort(state, T::kNode, T::kPort);

  if constexpr (T::kIsImage) {
    dispatch_semaphore_t waiting = vuoGetPortContextTriggerSemaphore(port);
    if (dispatch_semaphore_wait(waiting, dispatch_time(DISPATCH_TIME_NOW, 0)) != 0) {
      // An image that nobody else holds goes; one that others hold stays as it was.
      ValueOf<T>::retain(value);
      ValueOf<T>::release(value);
      vuoSendEventDropped(state, graph::kPorts[T::kRecord].identifier);
      VuoRelease(state);
      return;
    }
  }

  dispatch_group_enter(vuoGetTriggerWorkersScheduled(state));
  const unsigned long eventId = vuoGetNextEventId(state);
  if constexpr (T::kChainCount == 0) vuoSpunOffExecutingEvent(vuoGetCompositionContext(state), eventId);

  void *dataCell = nullptr;
  if constexpr (T::kCarriesData) {
    ValueOf<T>::retain(value);
    dataCell = std::malloc(sizeof value);
    ValueOf<T>::write(dataCell, value);
  }
  auto *eventIdCell = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long)));
  *eventIdCell = eventId;
  void *context = vuoCreateTriggerWorkerContext(state, dataCell, eventIdCell);
  vuoScheduleTriggerWorker(state, vuoGetPortContextTriggerQueue(port), context, T::kWorker, 1,
                           T::kMaxThreads, eventId, T::kChainCount);
}

// Releases every claimed node up to the trigger node's own release.
template <typename T>
void claimNodes(void *state, unsigned long eventId) {
  for (std::size_t n = 0; n < graph::kNodeCount; ++n)
    if (T::kClaims.test(n))
      Kesu_10r1_6_0_10YaE2ZC__compositionWaitForNode(state, n, eventId, true);
}

template <typename T>
void runEvent(void *state, unsigned long eventId) {
  auto *context = static_cast<ChainWorkerContext *>(std::malloc(sizeof(ChainWorkerContext)));
  context->compositionState = state;
  context->eventId = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long)));
  *context->eventId = eventId;
  VuoRegisterF(context, vuoFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
  VuoRetain(state);
  VuoRetain(context);

  vuoGrantThreadsToChain(state, 1, 1, eventId, T::kInPlace);
  scheduleChains<T::kPlan, T::kWorkers>(context, T::kScheduledFirst);
  runChainSteps<T::kPlan, T::kInPlace>(state, eventId);
  scheduleChains<T::kPlan, T::kWorkers>(context, T::kPlan[T::kInPlace].schedules);
  vuoReturnThreadsForChainWorker(state, eventId, T::kInPlace);
  VuoRelease(context);
}

template <typename T>
void triggerWorker(void *triggerWorkerContext) {
  auto *worker = static_cast<TriggerWorkerContext *>(triggerWorkerContext);
  void *state = worker->compositionState;
  const unsigned long eventId = *worker->eventIdCell;
  PortContext *port = triggerPort(state, T::kNode, T::kPort);
  dispatch_group_t scheduled = vuoGetTriggerWorkersScheduled(state);

  if (vuoIsPaused(state)) {
    if constexpr (T::kCarriesData)
      ValueOf<T>::release(ValueOf<T>::load(worker->dataCell));
    vuoSendEventFinished(state, eventId);
    if constexpr (T::kIsImage) dispatch_semaphore_signal(vuoGetPortContextTriggerSemaphore(port));
    dispatch_group_leave(scheduled);
    vuoReturnThreadsForTriggerWorker(state, eventId);
  } else {
    claimNodes<T>(state, eventId);
    if constexpr (T::kCarriesData) {
      // The entry function's reference moves into the port.
      void *storage = vuoGetPortContextData(port);
      const auto old = ValueOf<T>::load(storage);
      ValueOf<T>::write(storage, ValueOf<T>::load(worker->dataCell));
      ValueOf<T>::release(old);
    }
    nodes::transmitTrigger<T::kRecord>(state);
    graph::releaseNode(state, T::kNode);
    if constexpr (T::kIsImage) dispatch_semaphore_signal(vuoGetPortContextTriggerSemaphore(port));
    dispatch_group_leave(scheduled);
    if constexpr (T::kChainCount == 0)
      vuoReturnThreadsForTriggerWorker(state, eventId);
    else
      runEvent<T>(state, eventId);
  }

  vuoFreeTriggerWorkerContext(triggerWorkerContext);
  VuoRelease(state);
}

}  // namespace
}  // namespace kesu::events

using namespace kesu::events;

extern "C" {

void Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(VuoImage image) {
  fire<ImageTrigger>(image);
}
void Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage(VuoOscMessage message) {
  fire<OscTrigger>(message);
}
void Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started(void) { fire<FireOnStartTrigger>(); }
void Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started(void) { fire<FireOnStart4Trigger>(); }
void Top__Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff(void) {
  fire<SpunOffTrigger>();
}

void Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage(void *context) {
  triggerWorker<ImageTrigger>(context);
}
void Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage(void *context) {
  triggerWorker<OscTrigger>(context);
}
void Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started(void *context) {
  triggerWorker<FireOnStartTrigger>(context);
}
void Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started(void *context) {
  triggerWorker<FireOnStart4Trigger>(context);
}
void Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff(void *context) {
  triggerWorker<SpunOffTrigger>(context);
}

}  // extern "C"
