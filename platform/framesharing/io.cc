/*
 * Wraps the Linux calls under frame sharing, so that callers get owned descriptors, a status or a
 * reason in words instead of raw errno handling. Shared memory is made by makeSealedMemfd in the
 * sending process and judged by sharedMemoryProblem in the process that opens or receives it,
 * before it is mapped. The descriptor travels as ancillary data from sendMessage to
 * receiveMessage, which puts it straight into UniqueFd owners. The functions keep no state between
 * calls.
 */
#include "platform/framesharing/io.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace kesu::framesharing {

// Text past 511 characters is cut, not overflowed.
void logError(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "kesu framesharing: %s\n", line);
}

// `fd` must not be the descriptor already held, which would be closed and its dead number kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Mapping &Mapping::operator=(Mapping &&o) noexcept {
  // Without this test, a self-move would unmap the memory it is meant to keep.
  if (this != &o) {
    reset();
    address_ = o.address_;
    size_ = o.size_;
    // The source's destructor must find null here, or it would unmap memory that now belongs to
    // this object.
    o.address_ = nullptr;
  }
  return *this;
}

void Mapping::reset() {
  if (address_) munmap(address_, size_);
  address_ = nullptr;
  size_ = 0;
}

ReceiveStatus receiveMessage(int socket, std::span<uint8_t> buffer, size_t &length,
                             ReceivedFds &fds, bool wait) {
  // Closes what an earlier call left here, so a caller must move out a descriptor it wants to
  // keep.
  fds.clear();
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ReceivedFds::kCapacity)];
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveStatus::WouldBlock
                                                             : ReceiveStatus::Error;
  // Take ownership of every descriptor first, so that each path below closes them.
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The header's own length is taken off first: on a 64-bit system two descriptors give (24 -
    // 16) / 4 = 2.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (fds.count < ReceivedFds::kCapacity)
        fds.fds[fds.count++].reset(fd);
      else
        ::close(fd);
    }
  }
  // An empty message also reads as 0 bytes, so it counts as Closed too.
  if (n == 0) {
    fds.clear();
    return ReceiveStatus::Closed;
  }
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    fds.clear();
    return ReceiveStatus::Truncated;
  }
  length = size_t(n);
  return ReceiveStatus::Message;
}

int sendMessage(int socket, std::span<const uint8_t> bytes, int fd) {
  iovec iov{const_cast<uint8_t *>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  // The kernel gives the receiver its own duplicate, so the caller still owns `fd` and must close
  // it.
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  do {
    n = sendmsg(socket, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  return 0;
}

bool peerIsSameUser(int socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
  for (;;) {
    // Recomputed on each pass, so that signals cannot stretch the wait. A negative `timeoutMs`
    // polls once instead of waiting forever.
    int left = int((deadline - monotonicNs()) / 1000000);
    int r = poll(&p, 1, left < 0 ? 0 : left);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

int64_t monotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint64_t realtimeNs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return uint64_t(t.tv_sec) * 1000000000 + uint64_t(t.tv_nsec);
}

std::string privateDirectoryProblem(const std::string &path) {
  struct stat st;
  char why[160];
  // Uses lstat because stat would follow a symlink and report on its target.
  if (lstat(path.c_str(), &st) != 0) {
    snprintf(why, sizeof why, "%s", strerror(errno));
  } else if (S_ISLNK(st.st_mode)) {
    snprintf(why, sizeof why, "it is a symlink");
  } else if (!S_ISDIR(st.st_mode)) {
    snprintf(why, sizeof why, "it is not a directory");
  } else if (st.st_uid != geteuid()) {
    snprintf(why, sizeof why, "it belongs to user %u, not to this user (%u)", unsigned(st.st_uid),
             unsigned(geteuid()));
  } else if ((st.st_mode & 077) != 0) {
    // Mode 0750, for example, leaves 050 after the mask and is refused.
    snprintf(why, sizeof why, "its mode is %04o; it must be 0700", unsigned(st.st_mode & 07777));
  } else {
    return {};
  }
  return "server directory " + path + " refused: " + why;
}

bool isPrivateDirectory(const std::string &path) {
  std::string problem = privateDirectoryProblem(path);
  if (!problem.empty()) logError("%s", problem.c_str());
  return problem.empty();
}

UniqueFd makeSealedMemfd(const char *name, uint64_t size) {
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    logError("memfd_create: %s", strerror(errno));
    return {};
  }
  // The size must be set before the seals, since F_SEAL_GROW would make ftruncate fail.
  // F_SEAL_SEAL is left off so that a caller can add F_SEAL_WRITE once it has filled the memory,
  // as encode does.
  if (ftruncate(fd.get(), off_t(size)) != 0 ||
      fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    logError("sizing shared memory of %llu bytes: %s", (unsigned long long)size, strerror(errno));
    return {};
  }
  return fd;
}

const char *sharedMemoryProblem(int fd, int seals, uint64_t &size) {
  struct stat st;
  struct statfs sfs;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "shared memory is not a regular object";
  if (fstatfs(fd, &sfs) != 0 || sfs.f_type != TMPFS_MAGIC)
    return "shared memory is not ordinary (hugetlbfs or a file system)";
  int has = fcntl(fd, F_GET_SEALS);
  // Extra seals are accepted: shrink and grow together satisfy a request for shrink alone.
  if (has < 0 || (has & seals) != seals) return "shared memory not sealed as required";
  size = uint64_t(st.st_size);
  return nullptr;
}

}  // namespace kesu::framesharing
