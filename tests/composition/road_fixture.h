// The whole composition in this process, set up as the platform's main sets it up
// (vuoSetup, vuoInstanceInit), with a recording telemetry sink, synthetic frames and
// a listener for the bundles that it sends to port 1234.
//
// Tests that use it run in a private network namespace with only loopback, where
// the broadcast output device reaches 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "composition/events/event_plans.h"
#include "composition/events/events.h"
#include "composition/graph/composition.h"
#include "composition/graph/entry_points.h"
#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"
#include "platform/runtime/vuo_runtime_control.h"
#include "platform/types/vuo_types.h"

namespace road {

using namespace std::chrono_literals;
using kesu::graph::kPorts;
using kesu::graph::portRecordIndexOf;

// Telemetry as the runtime hands it over, one line per report:
// "start N", "finish N", "out P event data summary", "in P ...", "dropped P",
// "finished".
struct Telemetry {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::set<std::string> wanted;  // ports whose data is wanted
  std::atomic<int> dropped{0}, finished{0};
  // Node steps of two events must never overlap on a node.
  std::atomic<bool> running[kesu::graph::kNodeCount]{};
  std::atomic<int> overlaps{0};
  bool keepLines = true;

  static Telemetry &of(void *c) { return *static_cast<Telemetry *>(c); }
  void add(std::string line) {
    if (!keepLines) return;
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  static std::string port(const char *kind, const char *id, bool event, bool data,
                          const char *summary) {
    return std::string(kind) + " " + id + " " + (event ? "1" : "0") + " " + (data ? "1" : "0") +
           " " + (summary ? summary : "(null)");
  }
  static std::size_t node(const char *identifier) {
    return kesu::graph::nodeIndexOf(identifier);
  }
  VuoTelemetrySink sink() {
    VuoTelemetrySink s{};
    s.context = this;
    s.wantsPortData = [](void *c, const char *id) {
      std::lock_guard lock(of(c).mutex);
      return of(c).wanted.count(id) > 0;
    };
    s.nodeExecutionStarted = [](void *c, const char *id) {
      if (of(c).running[node(id)].exchange(true)) ++of(c).overlaps;
      of(c).add(std::string("start ") + id);
    };
    s.nodeExecutionFinished = [](void *c, const char *id) {
      of(c).add(std::string("finish ") + id);
      of(c).running[node(id)] = false;
    };
    s.outputPortUpdated = [](void *c, const char *id, bool e, bool d, const char *summary) {
      of(c).add(port("out", id, e, d, summary));
    };
    s.inputPortUpdated = [](void *c, const char *id, bool e, bool d, const char *summary) {
      of(c).add(port("in", id, e, d, summary));
    };
    s.eventDropped = [](void *c, const char *id) {
      ++of(c).dropped;
      of(c).add(std::string("dropped ") + id);
    };
    s.eventFinished = [](void *c, unsigned long) { ++of(c).finished; };
    return s;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  static bool has(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
      if (l == line) return true;
    return false;
  }
  // The nodes that ran, in the order they started.
  static std::vector<std::string> started(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
      if (l.rfind("start ", 0) == 0) out.push_back(l.substr(6));
    return out;
  }
};

// One OSC bundle as received: its messages' addresses and float32 values in order.
struct Bundle {
  std::vector<std::pair<std::string, float>> messages;
  float value(const std::string &address) const {
    for (const auto &[a, v] : messages)
      if (a == address) return v;
    return -12345.f;
  }
};

// Receives the bundles sent to UDP port 1234 on this host, decoding them itself.
class BundleListener {
 public:
  explicit BundleListener(uint16_t port = 1234) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind 1234";
  }
  ~BundleListener() { close(fd_); }
  // The next bundle within `timeout`, or false.
  bool next(Bundle &out, std::chrono::milliseconds timeout = 3000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    return decode(std::string(buffer, static_cast<std::size_t>(n)), out);
  }
  // Every bundle that arrives within `quiet` of the previous one.
  std::vector<Bundle> drain(std::chrono::milliseconds quiet = 300ms) {
    std::vector<Bundle> all;
    Bundle b;
    while (next(b, quiet)) all.push_back(b);
    return all;
  }

  static bool decode(const std::string &d, Bundle &out) {
    out.messages.clear();
    auto be32 = [&](std::size_t at) {
      uint32_t v;
      std::memcpy(&v, d.data() + at, 4);
      return ntohl(v);
    };
    auto str = [&](std::size_t &at) {
      std::string s(d.c_str() + at);
      at += (s.size() + 4) & ~std::size_t{3};
      return s;
    };
    std::size_t at = 0;
    if (d.size() < 16 || str(at) != "#bundle") return false;
    at += 8;  // time tag
    while (at + 4 <= d.size()) {
      const std::size_t size = be32(at), end = at + 4 + size;
      at += 4;
      if (end > d.size()) return false;
      std::string address = str(at);
      if (str(at) != ",f") return false;
      const uint32_t bits = be32(at);
      float f;
      std::memcpy(&f, &bits, 4);
      out.messages.emplace_back(address, f);
      at = end;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// An opaque picture of `w` × `h` in one colour, with the leftmost `leftColumns` columns
// in another.
inline VuoImage picture(unsigned long w, unsigned long h, uint8_t level, unsigned long leftColumns = 0,
                        uint8_t leftLevel = 0) {
  std::vector<uint8_t> px(w * h * 4);
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      uint8_t *p = &px[(y * w + x) * 4];
      const uint8_t v = x < leftColumns ? leftLevel : level;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return VuoImage_makeFromBuffer(px.data(), w, h, w * 4);
}

inline VuoOscMessage message(const std::string &address, const std::string &dataJson,
                             const std::string &type) {
  const std::string text = "{\"address\":\"" + address + "\",\"data\":[" + dataJson +
                           "],\"types\":[\"" + type + "\"]}";
  return VuoOscMessage_makeFromString(text.c_str());
}

inline const char *kAddresses[12] = {"/kesu/x1", "/kesu/x2", "/kesu/x3", "/kesu/x4",
                                     "/kesu/x5", "/kesu/x6", "/kesu/x7", "/kesu/x8",
                                     "/kesu/x9", "/kesu/x10", "/kesu/y5", "/kesu/average"};

// The composition set up and initialised, as main does before trigger start.
struct Road {
  VuoRuntimeState *runtime = vuoRuntimeStateMake();
  Telemetry telemetry;
  void *state = nullptr;

  Road() {
    vuoRuntimeState = runtime;
    const VuoTelemetrySink sink = telemetry.sink();
    vuoRuntimeStateSetTelemetrySink(runtime, &sink);
    vuoSetup();
    vuoInstanceInit();
    state = vuoCreateCompositionState(runtime, "Top");
  }
  ~Road() {
    vuoRuntimeStateWaitForEvents(runtime, DISPATCH_TIME_FOREVER);
    vuoInstanceFini();
    vuoCleanup();
    vuoFreeCompositionState(state);
    vuoRuntimeStateSetTelemetrySink(runtime, nullptr);
    vuoRuntimeStateFree(runtime);
    vuoRuntimeState = nullptr;
  }
  Road(const Road &) = delete;
  Road &operator=(const Road &) = delete;

  template <typename T>
  T &value(const char *identifier) const {
    return *static_cast<T *>(vuoGetDataForPort(state, identifier));
  }
  PortContext *portContext(const char *identifier) const {
    const auto &p = kPorts[portRecordIndexOf(identifier)];
    return vuoGetNodeContextPortContext(vuoGetNodeContext(state, p.nodeIndex), p.portIndex);
  }
  bool event(const char *identifier) const { return vuoGetPortContextEvent(portContext(identifier)); }
};

// Runs chains [first, last) of `plan` on this thread, in plan order: the order the
// event flow keeps for one event.
template <std::size_t N>
void runChains(void *state, const kesu::events::Chain (&plan)[N], std::size_t first = 0,
               std::size_t last = N) {
  for (std::size_t c = first; c < last; ++c)
    for (uint8_t n : plan[c].nodes)
      kesu::nodes::kNodeSteps[n].transmit(state, kesu::nodes::kNodeSteps[n].execute(state, 0, c));
}

// A trigger's value moves into its port with the reference that firing took.
template <std::size_t Trigger, typename T>
void store(Road &r, T value, void (*retain)(T), void (*release)(T)) {
  retain(value);
  T &slot = r.value<T>(kPorts[Trigger].identifier);
  T old = slot;
  slot = value;
  release(old);
}

}  // namespace road
