#include "platform/main/event_loop.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Work {
  void *context;
  dispatch_function_t function;
};

struct Watch {
  int fd;
  std::function<void()> handler;
};

struct Loop {
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::deque<Work> work;  // guarded by mutex
  bool broken = false;    // guarded by mutex
  std::vector<Watch> watches;  // main thread only
  size_t nextWatch = 0;        // round robin, so that one busy descriptor starves none

  void wake() {
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) { /* a wake-up is pending already */ }
  }
  void drainWake() {
    uint64_t count;
    if (read(wakeFd, &count, sizeof count) < 0) { /* nothing was pending */ }
  }
  // The next thing to do without waiting: true when something ran or the loop is broken.
  bool runReady() {
    Work next;
    {
      std::lock_guard lock(mutex);
      if (broken) {
        broken = false;
        return true;
      }
      if (work.empty()) return false;
      next = work.front();
      work.pop_front();
    }
    next.function(next.context);
    return true;
  }
};

Loop &loop() {
  static auto *l = new Loop;  // never destroyed: other threads may post until exit
  return *l;
}

}  // namespace

extern "C" void VuoEventLoop_processEvent(VuoEventLoopMode mode) {
  Loop &l = loop();
  for (;;) {
    if (l.runReady()) return;
    std::vector<pollfd> fds{{l.wakeFd, POLLIN, 0}};
    for (const Watch &w : l.watches) fds.push_back({w.fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), mode == VuoEventLoop_RunOnce ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "kesu: the main event loop cannot wait: %s\n", strerror(errno));
      return;
    }
    if (fds[0].revents) l.drainWake();
    size_t count = l.watches.size();
    for (size_t i = 0; i < count; ++i) {
      size_t k = (l.nextWatch + i) % count;
      if (!fds[k + 1].revents) continue;
      l.nextWatch = k + 1;
      std::function<void()> handler = l.watches[k].handler;  // it may unwatch itself
      handler();
      return;
    }
    if (l.runReady() || mode == VuoEventLoop_RunOnce) return;
  }
}

extern "C" void VuoEventLoop_dispatchToMainThread(void *context, dispatch_function_t work) {
  Loop &l = loop();
  {
    std::lock_guard lock(l.mutex);
    l.work.push_back({context, work});
  }
  l.wake();
}

extern "C" void VuoEventLoop_break(void) {
  Loop &l = loop();
  {
    std::lock_guard lock(l.mutex);
    l.broken = true;
  }
  l.wake();
}

namespace kesu::mainloop {

void watch(int fd, std::function<void()> handler) {
  unwatch(fd);
  loop().watches.push_back({fd, std::move(handler)});
}

void unwatch(int fd) {
  std::erase_if(loop().watches, [fd](const Watch &w) { return w.fd == fd; });
}

}  // namespace kesu::mainloop
