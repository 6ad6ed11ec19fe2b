// Test support for AvahiDiscovery: a recording listener, bounded waiting, and
// for the sandbox (tests/osc_avahi/avahi-sandbox) whether it is there, child processes
// of the Avahi tools and what avahi-browse sees.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/osc/avahi/avahi_discovery.h"

namespace kesu::test {

// Skips the calling test when the sandbox is missing, with the sandbox's own reason.
#define KESU_REQUIRE_AVAHI_SANDBOX()                                     \
  do {                                                                 \
    if (const char *why = std::getenv("KESU_AVAHI_SKIP"))              \
      GTEST_SKIP() << "no Avahi sandbox: " << why;                     \
    if (!std::getenv("KESU_AVAHI_SANDBOX"))                            \
      GTEST_SKIP() << "not run through tests/osc_avahi/avahi-sandbox"; \
  } while (0)

// Records what a discovery backend reports; safe to read from the test's thread.
class Recorder : public osc::DiscoveryListener {
 public:
  void serviceResolved(const osc::ServiceRecord &s) override {
    std::lock_guard<std::mutex> g(m_);
    resolved_.push_back(s);
  }
  void serviceRemoved(const osc::ServiceRecord &s) override {
    std::lock_guard<std::mutex> g(m_);
    removed_.push_back(s.name);
  }
  bool hasResolved(const std::string &name) { return !first(name).name.empty(); }
  osc::ServiceRecord first(const std::string &name) {
    std::lock_guard<std::mutex> g(m_);
    for (auto &s : resolved_)
      if (s.name == name) return s;
    return {};
  }
  // Every address reported for the name, in dotted text, sorted and without repeats.
  std::vector<std::string> addresses(const std::string &name) {
    std::lock_guard<std::mutex> g(m_);
    std::set<std::string> texts;
    for (auto &s : resolved_) {
      if (s.name != name) continue;
      for (in_addr a : s.addresses) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a, text, sizeof text);
        texts.insert(text);
      }
    }
    return {texts.begin(), texts.end()};
  }
  bool hasRemoved(const std::string &name) {
    std::lock_guard<std::mutex> g(m_);
    return std::find(removed_.begin(), removed_.end(), name) != removed_.end();
  }
  size_t calls() {
    std::lock_guard<std::mutex> g(m_);
    return resolved_.size() + removed_.size();
  }

 private:
  std::mutex m_;
  std::vector<osc::ServiceRecord> resolved_;
  std::vector<std::string> removed_;
};

inline std::vector<std::string> sandboxAddresses() {
  std::vector<std::string> addresses;
  const char *all = std::getenv("KESU_AVAHI_IPV4");
  std::string text = all ? all : "";
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) addresses.push_back(text.substr(start, end - start));
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

// Polls `done` every 10 ms until it holds or `timeout` passes; returns its last value.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child process (such as avahi-publish), killed and reaped when it goes out of scope.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char *> args;
      for (auto &a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // Quiet: the tools chatter on stderr.
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a shell command (bounded by `timeout` through timeout(1)) and returns what it
// printed on stdout.
inline std::string capture(const std::string &command, int timeoutSeconds = 10) {
  std::string full = "timeout " + std::to_string(timeoutSeconds) + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE *f = popen(full.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    pclose(f);
  }
  return out;
}

// The "_osc._udp" lines that avahi-browse prints with `options` whose first field is
// `kind`: "+" for a service seen, "=" for one resolved
// ("=;interface;IPv4;name;_osc._udp;local;host;address;port;"txt"").
inline std::vector<std::string> browseLines(const char *options, const char *kind) {
  std::vector<std::string> lines;
  std::string out = capture(std::string("avahi-browse --parsable --terminate ") + options + " _osc._udp");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (line.rfind(std::string(kind) + ";", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// avahi-browse's parsable output writes bytes outside [A-Za-z0-9-_] as \DDD (decimal).
inline std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1])) {
      out += char(std::stoi(s.substr(i + 1, 3)));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Fields of avahi-browse's lines: [3] name and, resolved, [7] address, [8] port, [9] txt.
inline std::vector<std::vector<std::string>> browsed(bool resolve = true) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string &line : browseLines(resolve ? "--resolve" : "", resolve ? "=" : "+")) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1)
      fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    if (fields.size() >= (resolve ? 10u : 4u)) {
      fields[3] = unescape(fields[3]);
      rows.push_back(fields);
    }
  }
  return rows;
}

// Whether avahi-browse sees a service of this name at all. Cheaper than resolving
// right after a withdrawal, when avahi-browse waits for its resolves to time out.
inline bool browseSeesName(const std::string &name) {
  for (auto &f : browsed(false))
    if (f[3] == name) return true;
  return false;
}

inline bool browseShows(const std::string &name, const std::string &port, const std::string &txt) {
  for (auto &f : browsed())
    if (f[3] == name && f[8] == port && f[9] == "\"" + txt + "\"") return true;
  return false;
}

}  // namespace kesu::test
