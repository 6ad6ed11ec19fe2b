// The client side of the handshake, shared by listing (probe) and receiving.
// Internal to kesu_framesharing and its tests.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/io.h"
#include "platform/framesharing/wire.h"

namespace kesu::framesharing {

inline constexpr const char *kSocketSuffix = ".sock";
// One deadline for every hello of a listing or a connection: a server answers at once,
// so a silent one costs this much once, however many there are.
inline constexpr int kHandshakeTimeoutMs = 100;
// What a listing says of refused entries, each refused entry being named once per
// process: the first few it meets that are new, by name, then one line with a count of
// the rest.
inline constexpr int kRefusalLinesPerListing = 3;
// Directory events are coalesced: a waiting receiver lists at most this often.
inline constexpr int64_t kRelistIntervalNs = 20'000'000;

enum class ConnectResult {
  Ok,
  Stale,        // a socket that no server listens on
  Busy,         // the server's queue of new connections is full; try again later
  Refused,      // not ours, not a socket, not a server of ours or a bad hello (logged)
  Silent,       // no hello before the deadline (logged); it may answer later
  Interrupted,  // `stopFd` became readable
};

struct Connection {
  UniqueFd socket;
  ServerInfo info;
};

// Connects to the server socket at `path`, checks that the file and the peer belong to
// this user, sends the request and reads the hello into `out`, waiting at most
// kHandshakeTimeoutMs and not past `stopFd` becoming readable (-1: none). The socket is
// non-blocking and close-on-exec.
ConnectResult connectToServer(const std::string &path, wire::Mode mode, Connection &out,
                              int stopFd = -1);

struct Listing {
  std::vector<ServerInfo> servers;  // oldest first
  bool retry = false;        // a server was busy or silent: listing again later may find more
  bool interrupted = false;  // `stopFd` became readable; `servers` is incomplete
};
// listServers, probing every socket at once under one deadline, and stopping early when
// `stopFd` (-1: none) becomes readable. Each refused entry is logged once per process.
Listing probeServers(const std::string &directory, int stopFd);

}  // namespace kesu::framesharing
