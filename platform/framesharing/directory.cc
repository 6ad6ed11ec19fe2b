// The server directory, listing with probes, and server matching.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "platform/framesharing/client.h"

namespace kesu::framesharing {

std::string serverDirectory() {
  std::string path;
  if (const char *dir = getenv("KESU_FRAMESHARING_DIR"); dir && *dir) {
    path = dir;
  } else if (const char *run = getenv("XDG_RUNTIME_DIR"); run && *run) {
    path = std::string(run) + "/kesu-framesharing";
  } else {
    path = "/tmp/kesu-framesharing-" + std::to_string(geteuid());
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    logError("cannot make server directory %s: %s", path.c_str(), strerror(errno));
    return {};
  }
  return isPrivateDirectory(path) ? path : std::string();
}

ConnectResult connectToServer(const std::string &path, wire::Mode mode, Connection &out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ConnectResult::Stale;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    logError("skipping %s: not a socket of this user (or a symlink)", path.c_str());
    return ConnectResult::Refused;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    logError("skipping %s: path too long for a socket", path.c_str());
    return ConnectResult::Refused;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return ConnectResult::Refused;
  if (connect(s.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED) return ConnectResult::Stale;
    if (errno == EAGAIN) return ConnectResult::Busy;
    logError("connecting to %s: %s", path.c_str(), strerror(errno));
    return ConnectResult::Refused;
  }
  if (!peerIsSameUser(s.get())) {
    logError("skipping %s: its server runs as another user", path.c_str());
    return ConnectResult::Refused;
  }
  if (sendMessage(s.get(), wire::encode(wire::Request{mode})) != 0 ||
      !waitReadable(s.get(), kHandshakeTimeoutMs)) {
    logError("skipping %s: no hello from its server", path.c_str());
    return ConnectResult::Refused;
  }
  uint8_t buffer[wire::kLargestMessage];
  size_t length = 0;
  ReceivedFds fds;
  wire::Message message;
  const char *error = "no message";
  if (receiveMessage(s.get(), buffer, length, fds, false) != ReceiveStatus::Message ||
      fds.count != 0 || !wire::decode({buffer, length}, message, error) ||
      !std::holds_alternative<wire::Hello>(message)) {
    logError("skipping %s: bad hello (%s)", path.c_str(), fds.count ? "descriptor attached" : error);
    return ConnectResult::Refused;
  }
  auto &hello = std::get<wire::Hello>(message);
  out.info = {hello.uuid, hello.serverName, hello.applicationName, hello.announcedNs, path};
  out.socket = std::move(s);
  return ConnectResult::Ok;
}

std::vector<ServerInfo> listServers(const std::string &directory) {
  std::vector<ServerInfo> servers;
  DIR *dir = opendir(directory.c_str());
  if (!dir) {
    logError("cannot list %s: %s", directory.c_str(), strerror(errno));
    return servers;
  }
  const size_t suffix = strlen(kSocketSuffix);
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] == '.' || name.size() <= suffix ||
        name.compare(name.size() - suffix, suffix, kSocketSuffix) != 0)
      continue;
    std::string path = directory + "/" + name;
    Connection c;
    switch (connectToServer(path, wire::Mode::Probe, c)) {
      case ConnectResult::Ok: servers.push_back(std::move(c.info)); break;
      case ConnectResult::Stale:
        if (unlink(path.c_str()) == 0) logError("removed stale server socket %s", path.c_str());
        break;
      case ConnectResult::Busy:
      case ConnectResult::Refused: break;
    }
  }
  closedir(dir);
  std::sort(servers.begin(), servers.end(), [](const ServerInfo &a, const ServerInfo &b) {
    return a.announcedNs != b.announcedNs ? a.announcedNs < b.announcedNs : a.uuid < b.uuid;
  });
  return servers;
}

namespace {

// Shell-style '*' and '?' against the whole text; backtracks only to the last '*'.
bool wildcardMatch(const std::string &pattern, const std::string &text) {
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool fieldMatches(const std::optional<std::string> &wanted, const std::string &field,
                  bool useWildcard) {
  if (!wanted) return true;
  return useWildcard ? wildcardMatch(*wanted, field) : field.find(*wanted) != std::string::npos;
}

}  // namespace

bool matches(const ServerMatch &match, const ServerInfo &server) {
  return fieldMatches(match.uuid, server.uuid, match.useWildcard) &&
         fieldMatches(match.serverName, server.serverName, match.useWildcard) &&
         fieldMatches(match.applicationName, server.applicationName, match.useWildcard);
}

}  // namespace kesu::framesharing
