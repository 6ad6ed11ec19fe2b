// Our own libdispatch: the subset that the composition and the platform call,
// with libdispatch's names and semantics.
//
// Objects (semaphores, groups, queues) are reference-counted: the creator holds one
// reference, dispatch_retain adds one and dispatch_release drops one. The global
// queue is never freed. Every function here is safe to call from any thread.
//
// Threads: the global concurrent queue runs on one pool sized to the machine (at
// least four threads); an item submitted from a pool thread tends to run next on
// that thread, and idle pool threads take items from one another. A serial queue
// made with dispatch_queue_create never borrows a pool thread: it runs its items
// one at a time, in submission order, on a thread of its own, which it starts when
// work arrives and which ends once the queue has been idle for a moment (or at
// once when the queue's last reference is gone and its work is done). So a serial
// queue whose item blocks (for instance on a node claim) can never starve the
// pool, and pool items waiting for a serial queue always make progress. Idle
// threads spin briefly (tens of microseconds) before they sleep.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Nanoseconds on the monotonic clock, or one of the two marks below.
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull

typedef struct dispatch_semaphore_s *dispatch_semaphore_t;
typedef struct dispatch_group_s *dispatch_group_t;
typedef struct dispatch_queue_s *dispatch_queue_t;
typedef void (*dispatch_function_t)(void *context);

// Attribute for dispatch_queue_create: the only kind of queue that can be made.
#define DISPATCH_QUEUE_SERIAL ((void *)0)
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0

// The time `delta` nanoseconds after `when` (DISPATCH_TIME_NOW meaning the current
// time). FOREVER stays FOREVER.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// A counting semaphore whose count starts at `value` (>= 0; null for a negative value).
dispatch_semaphore_t dispatch_semaphore_create(long value);
// Takes one from the count, waiting until the deadline when the count is 0.
// Returns 0 on success and non-zero on time-out. DISPATCH_TIME_NOW tries once.
// Memory ordering: a successful wait acquires what the matching signal released.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
// Adds one to the count, waking one waiter. Returns non-zero when it woke a thread.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
// Waits until every enter has been matched by a leave, or until the deadline.
// Returns 0 when the group is empty and non-zero on time-out.
long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);

// A serial queue. The label is copied.
dispatch_queue_t dispatch_queue_create(const char *label, void *attr);
// The global concurrent queue; `priority` and `flags` are accepted and ignored.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
const char *dispatch_queue_get_label(dispatch_queue_t queue);
// Runs work(context) on the queue later. Never blocks; never runs work inline.
void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
// Runs work(context) on the queue and waits for it (on the global queue: runs it on
// the calling thread). Called from a serial queue's own item, where waiting would
// never end, it is logged and runs the work at once.
void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
// Runs work(context) on the queue once the group is empty, without blocking the caller.
void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context,
                             dispatch_function_t work);

// Reference counting of semaphores, groups and queues (any of the three types).
void dispatch_retain(void *object);
void dispatch_release(void *object);

#ifdef __cplusplus
}
#endif
