// A stand-in for the composition, linked with the program's main instead of the real
// one: each entry point says that it ran, so that a test sees the order in which main
// calls them, and the stop can be made to hang, which the real composition never does
// on purpose.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {

__attribute__((visibility("default"))) void *vuoRuntimeState = nullptr;
extern const char kesuLicenseTexts[];
const char kesuLicenseTexts[] = "";

static void say(const char *name) { fprintf(stderr, "stand-in: %s%s\n", name,
                                            vuoRuntimeState ? "" : " without a runtime state"); }

__attribute__((visibility("default"))) void vuoSetup() { say("vuoSetup"); }
__attribute__((visibility("default"))) void vuoInstanceInit() { say("vuoInstanceInit"); }
__attribute__((visibility("default"))) void vuoInstanceTriggerStart() {
  say("vuoInstanceTriggerStart");
}
__attribute__((visibility("default"))) void vuoInstanceTriggerStop() {
  say("vuoInstanceTriggerStop");
  if (getenv("KESU_STAND_IN_HANG_IN_STOP"))
    for (;;) pause();
}
__attribute__((visibility("default"))) void vuoInstanceFini() { say("vuoInstanceFini"); }
__attribute__((visibility("default"))) void vuoCleanup() { say("vuoCleanup"); }
}
