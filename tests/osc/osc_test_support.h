// Fixtures shared by the OSC tests: literal OSC bytes, a log capture, a trigger
// that collects messages, and loopback UDP sockets.
#pragma once

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/osc/osc_log.h"
#include "platform/types/vuo_types.h"

namespace osc_test {

using Bytes = std::string;

// An OSC string: the text, a NUL and zero padding to a multiple of four.
inline Bytes str(const std::string &text) {
  Bytes b = text;
  b.push_back('\0');
  while (b.size() % 4) b.push_back('\0');
  return b;
}
inline Bytes be32(uint32_t v) {
  return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline Bytes be64(uint64_t v) { return be32(uint32_t(v >> 32)) + be32(uint32_t(v)); }
inline Bytes f32(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return be32(u);
}
inline Bytes f64(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return be64(u);
}
// A bundle with time tag 1 ("immediately") holding `elements`, each size-prefixed.
inline Bytes bundle(std::initializer_list<Bytes> elements) {
  Bytes b = str("#bundle") + be64(1);
  for (const Bytes &e : elements) b += be32(uint32_t(e.size())) + e;
  return b;
}

// Collects log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    clear();
    previous_ = kesu::osc::setLogSink(&LogCapture::collect);
  }
  ~LogCapture() { kesu::osc::setLogSink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex());
    return store();
  }
  bool contains(const std::string &part) {
    for (const std::string &line : lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex());
    store().clear();
  }
  // Lines holding `part`.
  size_t count(const std::string &part) {
    size_t n = 0;
    for (const std::string &line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }
  // The events behind the lines holding `part`, counting what a rate limit held
  // back: a line written stands for itself and the count it carries (" [N more like
  // this ...]"), a flushed count ("[N more like this ...] text") for N.
  size_t events(const std::string &part) {
    size_t n = 0;
    for (const std::string &line : lines()) {
      if (line.find(part) == std::string::npos) continue;
      size_t more = line.find("[");
      unsigned long long held = 0;
      if (more != std::string::npos) sscanf(line.c_str() + more, "[%llu more like this", &held);
      n += held + (line[0] == '[' ? 0 : 1);
    }
    return n;
  }

 private:
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &store() {
    static std::vector<std::string> s;
    return s;
  }
  static void collect(const char *line) {
    std::lock_guard lock(mutex());
    store().push_back(line);
  }
  kesu::osc::LogSink previous_;
};

// Messages handed to the trigger functions below, each retained until taken. Two
// inboxes, so that a test can tell two receivers apart.
class Inbox {
 public:
  // Waits up to `timeout` for a message; null on time-out. The caller releases it.
  VuoOscMessage take(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !messages_.empty(); })) return nullptr;
    VuoOscMessage m = messages_.front();
    messages_.pop_front();
    return m;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    for (VuoOscMessage m : messages_) VuoOscMessage_release(m);
    messages_.clear();
  }
  void put(VuoOscMessage m) {
    VuoOscMessage_retain(m);
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
    arrived_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<VuoOscMessage> messages_;
};

inline Inbox &inboxA() {
  static Inbox i;
  return i;
}
inline Inbox &inboxB() {
  static Inbox i;
  return i;
}
// Takes the next message of `inbox` and returns its address ("" on time-out).
inline std::string nextAddress(Inbox &inbox,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
  VuoOscMessage m = inbox.take(timeout);
  if (!m) return "";
  std::string address = m->address;
  VuoOscMessage_release(m);
  return address;
}

inline void triggerA(VuoOscMessage m) { inboxA().put(m); }
inline void triggerB(VuoOscMessage m) { inboxB().put(m); }

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Sends one datagram to 127.0.0.1:port.
inline void sendDatagram(uint16_t port, const Bytes &bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = loopback(port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  close(fd);
}

// A plain UDP socket bound to 127.0.0.1:port (0: any free port).
class UdpListener {
 public:
  explicit UdpListener(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~UdpListener() { close(fd_); }
  uint16_t port() const { return port_; }
  // Takes the next datagram; false when none comes within `milliseconds`.
  bool receive(Bytes *out, int milliseconds = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, milliseconds) != 1) return false;
    std::vector<char> buffer(70000);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return false;
    out->assign(buffer.data(), size_t(n));
    return true;
  }

 private:
  int fd_;
  uint16_t port_;
};

// A message made the way the graph makes its outgoing ones.
inline VuoOscMessage floatMessage(const char *address, double value) {
  json_object *data[] = {json_object_new_double(value)};
  VuoOscType types[] = {VuoOscType_Float32};
  return VuoOscMessage_make(VuoText_make(address), 1, data, types);
}

// Every one of these is malformed somewhere; none may yield a message.
struct MalformedCase {
  const char *what;
  Bytes bytes;
};

// `garbageSize` is the size of the last case (UDP carries at most 65,507 bytes).
inline std::vector<MalformedCase> malformedCases(size_t garbageSize) {
  Bytes good = str("/good") + str(",i") + be32(1);
  Bytes deep = str("/deep") + str(",");
  for (int i = 0; i < 3000; ++i) deep = bundle({deep});
  Bytes garbage(garbageSize, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 2654435761u) >> 13);
  garbage[0] = '/';
  return {
      {"empty", ""},
      {"one byte", "/"},
      {"three bytes", "/ab"},
      {"size not a multiple of four", str("/a") + str(",") + "x"},
      {"unterminated address", "/abc"},
      // Found by the fuzzer: oscpack reads this address as ending four bytes later.
      {"bytes after the address's NUL", Bytes("/\xaf\0\x80,NN\0,bb\0\x10\0\x10 ", 16)},
      {"bytes after a string's NUL", str("/a") + str(",si") + Bytes("ab\0x", 4) + be32(1)},
      {"address without '/'", str("abc") + str(",")},
      {"missing ','", str("/a") + str("i") + be32(1)},
      {"unterminated type tags", str("/a") + ",iii"},
      {"int past the end", str("/a") + str(",i")},
      {"double past the end", str("/a") + str(",d") + be32(0)},
      {"string past the end", str("/a") + str(",s") + "abcd"},
      {"blob size missing", str("/a") + str(",b")},
      {"blob past the end", str("/a") + str(",b") + be32(8) + be32(0)},
      {"blob size near 2^32", str("/a") + str(",bi") + be32(0xfffffffd) + be32(1)},
      {"blob size 2^31", str("/a") + str(",bi") + be32(0x7fffffff) + be32(1)},
      {"bundle under 16 bytes", str("#bundle") + be32(0)},
      {"bundle header only half a time tag", str("#bundle")},
      {"element size past the end", str("#bundle") + be64(1) + be32(64) + good},
      {"element size not a multiple of four", str("#bundle") + be64(1) + be32(6) + good},
      {"negative element size", str("#bundle") + be64(1) + be32(0xfffffff0) + good},
      {"zero-length element", str("#bundle") + be64(1) + be32(0) + good},
      {"trailing bytes after the last element", bundle({good}) + Bytes(2, '\0') + "xx"},
      {"good element then bad one", bundle({good, str("/bad") + ",ii"})},
      {"good element then bad bundle", bundle({good, bundle({str("nope")})})},
      {"3000 nested bundles", deep},
      {"64 KiB of garbage", garbage},
  };
}

}  // namespace osc_test
