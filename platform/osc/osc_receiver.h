// OSC receivers: the platform's OSC input.
//
// One UDP socket per bound port number, shared by every receiver of that port and
// closed with the last of them: a receiver asking for a port that another got from
// the system (by asking for 0) shares that socket. A port outside 0 to 65535 is
// clamped and logged with the port used. The socket allows address reuse, is bound
// to every local IPv4 address at the port (0: the system chooses a port no socket of
// ours has) and is advertised as a "_osc._udp" service with TXT "type" = "server"
// under the first receiver's device name. A failed bind is logged as "Error: (port
// %d) %s"; the receiver then exists but receives nothing, and the next receiver of
// that port tries to bind again. Each socket reads on its own serial queue
// "org.vuo.osc.receive": every datagram is validated as a whole (see osc_datagram.h),
// and its messages are handed, one at a time and in order, to the trigger of every
// enabled receiver of the port. With no receiver enabled, datagrams are read and
// dropped without being decoded. Stopping (the last destroyReceiver) waits at most
// for the message being handled, not for the rest of its datagram or batch.
//
// Thread safety: every function may be called from any thread, but not from a
// trigger function (a trigger that destroyed or disabled a receiver of its own port
// would wait for itself).
#pragma once

#include <cstdint>

#include "platform/nodes/vuo_node_classes.h"
#include "platform/types/vuo_types.h"

namespace kesu::osc {

struct Receiver;

// A receiver for `device` (its port and name; the IP address plays no part in
// listening). The device's texts are borrowed for the call. Never null.
Receiver *createReceiver(VuoOscInputDevice device);

// Starts handing messages to `trigger` (replacing a trigger enabled before). The
// trigger is called on the port's queue with a message that it must retain to keep.
void enableReceiver(Receiver *receiver, VuoOscMessageTrigger trigger);

// Stops handing messages to the receiver's trigger. When it returns, the trigger is
// not being called and will not be called again.
// Memory ordering: every trigger call happens before disableReceiver returns.
void disableReceiver(Receiver *receiver);

// Disables the receiver and drops its share of the port's socket (null is ignored).
void destroyReceiver(Receiver *receiver);

// The local port the receiver's socket is bound to, or 0 when the bind failed.
uint16_t receiverBoundPort(const Receiver *receiver);

// Backpressure. A fired message is never dropped, and each one becomes an event that
// waits for the graph; when messages come faster than the graph runs them, the ones
// beyond what the program lets wait must stay in the kernel's socket buffer (and be
// lost there once it is full), not in memory of ours. A program installs `busy`,
// which says whether too many events are in flight: while it holds, every socket's
// loop reads nothing, looking again every few milliseconds and still stopping at
// once. It is asked before each datagram is read (never inside a trigger), so that a
// trigger function never waits; a datagram already read is handed on whole. Each
// socket logs "OSC input (port %d) is waiting for the graph: ..." once when a wait
// begins, through a rate limit, so that a long flood gives a line about once a
// second with the count of waits since. Null `busy` removes the hook.
// Memory ordering: install it before the first receiver is created.
using ReceiveBusy = bool (*)(void *context);
void setReceiveBackpressure(ReceiveBusy busy, void *context);

}  // namespace kesu::osc
