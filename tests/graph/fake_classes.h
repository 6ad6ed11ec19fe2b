// Test-only stand-ins for the node classes that the composition's graph code calls
// (list makers, and the instance functions of the stateful classes). Each records its
// call, in order, with its arguments; a call made without a composition state in
// thread-local storage is marked " !tls".
//
// Instance data is a small record on the Vuo heap; liveInstances() counts those not
// yet disposed of. The OSC and Syphon receivers' TriggerUpdate replace the instance
// data with a new record, as a class that replaces its receiver may.
#pragma once

#include <string>
#include <vector>

namespace fake {

void reset();                     // clears the log
std::vector<std::string> calls();  // the log so far
int liveInstances();

}  // namespace fake
