// The client side of the handshake, shared by listing (probe) and receiving.
// Internal to kesu_framesharing and its tests.
#pragma once

#include <string>

#include "platform/framesharing/frame_sharing.h"
#include "platform/framesharing/io.h"
#include "platform/framesharing/wire.h"

namespace kesu::framesharing {

inline constexpr const char *kSocketSuffix = ".sock";
inline constexpr int kHandshakeTimeoutMs = 1000;

enum class ConnectResult {
  Ok,
  Stale,    // a socket that no server listens on
  Busy,     // the server's queue of new connections is full; try again later
  Refused,  // not ours, not a socket, not a server of ours or no valid hello (logged)
};

struct Connection {
  UniqueFd socket;
  ServerInfo info;
};

// Connects to the server socket at `path`, checks that the file and the peer belong to
// this user, sends the request and reads the hello into `out`. The socket is
// non-blocking and close-on-exec.
ConnectResult connectToServer(const std::string &path, wire::Mode mode, Connection &out);

}  // namespace kesu::framesharing
