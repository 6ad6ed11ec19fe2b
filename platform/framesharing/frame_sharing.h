// Frame sharing between processes of one user.
//
// A server publishes 8-bit BGRA frames (premultiplied alpha, top row first) under a
// server name and an application name. It announces itself as a UNIX socket in the
// per-user server directory; a receiver that connects gets a handshake, a ring of
// two or three frame slots in one sealed memfd, and one short notice per published
// frame. The server never waits for a receiver: a receiver that falls behind gets
// the newest frame and the frames in between are skipped.
//
// The server directory is $KESU_FRAMESHARING_DIR when set (so that tests are
// isolated), else $XDG_RUNTIME_DIR/kesu-framesharing, else /tmp/kesu-framesharing-UID.
// It must be a real directory owned by the user with no access for group or others;
// any other directory is refused (logged).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif
// Makes VuoImage_getInterprocessString / VuoImage_makeFromString speak the shared-frame
// form of this layer. Idempotent and thread-safe; the receiver node class calls it from
// its init, a program that needs the form earlier calls it itself.
void VuoFrameSharing_installInterprocessCodec(void);
#ifdef __cplusplus
}
#endif

namespace kesu::framesharing {

// Largest width and height of a frame, and longest server or application name.
inline constexpr uint32_t kMaxSide = 8192;
inline constexpr size_t kMaxNameLength = 255;
// Connections a server serves at once; it closes further ones at once (logged once).
inline constexpr size_t kMaxReceivers = 256;

// The server directory, created (mode 0700) when missing; empty when it cannot be made
// or fails the ownership and mode checks (logged).
std::string serverDirectory();

struct ServerInfo {
  std::string uuid;
  std::string serverName;
  std::string applicationName;
  uint64_t announcedNs = 0;  // CLOCK_REALTIME when the server appeared
  std::string socketPath;
};

// The live servers in `directory`, oldest first. Every socket is probed at once, under
// one deadline of 100 ms for all the hellos: one that no server listens on any more is
// removed, and a symlink, a file of another user, a server run by another user or one
// that does not answer in time is skipped (each such entry logged once per process).
std::vector<ServerInfo> listServers(const std::string &directory);

// Which server a receiver wants. A field that is set must be contained in the server's
// field; with `useWildcard` it is instead a pattern of '*' and '?' that must match the
// whole server field.
struct ServerMatch {
  std::optional<std::string> uuid;
  std::optional<std::string> serverName;
  std::optional<std::string> applicationName;
  bool useWildcard = false;
};
bool matches(const ServerMatch &match, const ServerInfo &server);

enum class PixelFormat { BGRA, RGBA };

// A frame to publish: `height` rows of `width` pixels, top row first, `stride` bytes
// apart; RGBA is converted to BGRA as it is written into the slot.
struct FrameSource {
  const uint8_t *pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::BGRA;
};

// A frame-sharing server. Announces itself on construction, withdraws on destruction.
// Thread safety: publishing is for one thread at a time; the server's own thread serves
// connections. No call blocks on a receiver: one that sends anything after its request
// is dropped, one whose queue is full is skipped until it drains, and one that has not
// read the last ring it was sent gets no newer ring or frame until it has.
class Server {
 public:
  // Announces in `directory` (serverDirectory() when empty). Check ok() afterwards.
  Server(std::string serverName, std::string applicationName, std::string directory = {});
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  bool ok() const;
  const ServerInfo &info() const;

  // Writes one frame into the next slot and tells every receiver. A new size makes a
  // new ring. Returns false (logged) for a size of 0 or past kMaxSide.
  bool publish(const FrameSource &frame);

  // Zero-copy publishing: a slot to write `height` rows of BGRA, top row first, into
  // `stride`-byte rows at `pixels`, then commit(). Null pixels on a bad size (logged).
  struct Slot {
    uint8_t *pixels = nullptr;
    size_t stride = 0;
  };
  Slot beginFrame(uint32_t width, uint32_t height);
  void commitFrame();

  // Receivers connected now (for tests and the tool's status line).
  size_t receiverCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A received frame, valid only during the frame handler's call.
class FrameRef {
 public:
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint64_t sequence() const { return sequence_; }
  int64_t timestampNs() const { return timestampNs_; }  // CLOCK_MONOTONIC at publish
  // The one copy: row y of the frame (top first) goes to firstRow + y * rowStep, each
  // width * 4 bytes of BGRA. A negative rowStep flips the rows. A large frame is copied
  // in row bands on the image pool (platform/images/image_bands.h), all done when this
  // returns. Returns false when the publisher overwrote the slot meanwhile; the caller
  // then discards what it copied.
  bool copyTo(uint8_t *firstRow, ptrdiff_t rowStep) const;

 private:
  friend struct ReceiverLoop;
  const uint8_t *slot_ = nullptr;
  size_t stride_ = 0;
  const std::atomic<uint64_t> *slotSequence_ = nullptr;
  std::atomic<uint64_t> *copies_ = nullptr;
  std::atomic<uint64_t> *torn_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
  uint64_t sequence_ = 0;
  int64_t timestampNs_ = 0;
};

// Receives from the first server, in listing order, that the match accepts; waits for
// one to appear, and when its server vanishes moves on to the next match. The handler
// runs on the receiver's own thread, one call at a time, never under a lock of the
// receiver. Bad input from a server is skipped and logged, once per connection and then
// as a count; a server that never stops sending still gets its newest frame delivered
// and cannot delay stop(). A server directory that is removed is looked for again.
class Receiver {
 public:
  using FrameHandler = std::function<void(const FrameRef &)>;
  // Starts the receiver's thread. `directory` empty means serverDirectory().
  Receiver(ServerMatch match, FrameHandler handler, std::string directory = {});
  // Stops as stop() does.
  ~Receiver();
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  // Disconnects and joins the thread: once it returns, the handler is not running and
  // is never called again. Must not be called from the handler.
  void stop();

  struct Stats {
    uint64_t framesDelivered = 0;  // handler calls
    uint64_t framesSkipped = 0;    // notices superseded by newer ones before copying
    uint64_t framesTorn = 0;       // copies that the publisher overwrote meanwhile
    uint64_t copies = 0;           // copyTo calls
    uint64_t connections = 0;      // servers connected to so far
    uint64_t rejected = 0;         // bad messages and rings from the connected server
  };
  Stats stats() const;
  // The server connected now, if any.
  std::optional<ServerInfo> currentServer() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kesu::framesharing
