// System edges of frame sharing: descriptors, mappings, socket messages with
// descriptors, peer checks and clocks. Internal to kesu_framesharing and its tests.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <span>
#include <string>

namespace kesu::framesharing {

void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Owns one descriptor; closes it when destroyed or reset.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Owns one mapping; unmaps it when destroyed or reset.
class Mapping {
 public:
  Mapping() = default;
  Mapping(void *address, size_t size) : address_(address), size_(size) {}
  Mapping(Mapping &&o) noexcept : address_(o.address_), size_(o.size_) { o.address_ = nullptr; }
  Mapping &operator=(Mapping &&o) noexcept;
  ~Mapping() { reset(); }
  uint8_t *data() const { return static_cast<uint8_t *>(address_); }
  size_t size() const { return size_; }
  explicit operator bool() const { return address_ != nullptr; }
  void reset();

 private:
  void *address_ = nullptr;
  size_t size_ = 0;
};

// Descriptors that came with one message, all owned.
struct ReceivedFds {
  static constexpr int kCapacity = 4;
  UniqueFd fds[kCapacity];
  int count = 0;
  void clear() {
    for (int i = 0; i < count; ++i) fds[i].reset();
    count = 0;
  }
};

enum class ReceiveStatus { Message, WouldBlock, Closed, Truncated, Error };

// One message from a SOCK_SEQPACKET socket, descriptors marked close-on-exec. A message
// longer than `buffer` or whose descriptors did not all fit gives Truncated; the
// descriptors that did arrive are closed on every status but Message.
ReceiveStatus receiveMessage(int socket, std::span<uint8_t> buffer, size_t &length,
                             ReceivedFds &fds, bool wait);

// Sends one message, with `fd` attached when >= 0, without waiting and without
// SIGPIPE. Returns 0, or the errno (EAGAIN when the peer's queue is full).
int sendMessage(int socket, std::span<const uint8_t> bytes, int fd = -1);

// Whether the peer of a connected UNIX socket runs as this process's user.
bool peerIsSameUser(int socket);

// Waits up to `timeoutMs` for `fd` to become readable (or hung up). False on time-out.
bool waitReadable(int fd, int timeoutMs);

int64_t monotonicNs();
uint64_t realtimeNs();

// A directory that only this user can reach: an existing real directory (not a symlink)
// owned by the effective user, with no group or other access. Empty when it is one,
// otherwise why not, in words for the log.
std::string privateDirectoryProblem(const std::string &path);
// The same, logging why not.
bool isPrivateDirectory(const std::string &path);

// A sealed memfd of `size` bytes (its size can neither shrink nor grow), or an empty fd.
UniqueFd makeSealedMemfd(const char *name, uint64_t size);
// Null when `fd` is ordinary shared memory (a memfd or tmpfs file) carrying at least
// `seals`, otherwise why not; `size` receives its size. hugetlbfs is refused: a page
// punched out of it cannot be refilled on fault, and a reader would die of SIGBUS.
const char *sharedMemoryProblem(int fd, int seals, uint64_t &size);

}  // namespace kesu::framesharing
