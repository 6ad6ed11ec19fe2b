// Test-only recording of the composition's calls into the runtime, by link-time
// wrapping (-Wl,--wrap=...) of the real functions: each wrapper records its
// arguments and then calls the real runtime. Recording is off until start().
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace rec {

struct PortContextCall {
  void *storage;
  std::size_t storageSize;  // bytes the composition allocated for it; 0 for null
  bool isTrigger;
  std::string queueLabel;
};
struct NodeContextCall {
  bool hasInstanceData, isComposition;
  std::size_t outputEventCount;
  std::vector<PortContextCall> ports;
  std::size_t arrayCount = 0;  // from vuoSetNodeContextPortContexts
  bool arrayMatchesPorts = false;
};

struct Recording {
  // "node <identifier> <five callbacks ok>" and "port <identifier>|<name>|<type>|<value>"
  std::vector<std::string> registration;
  std::vector<NodeContextCall> contexts;
  std::size_t mallocCalls = 0;
  std::atomic<unsigned long> eventIdsTaken{0};
};

void start();  // clears the recording and starts recording
void stop();
Recording &recording();

}  // namespace rec
