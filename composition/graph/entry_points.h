// The entry points by which the platform's main finds, sets up, starts, stops and
// tears down the composition, exported from the program under these names.
//
// Each makes a composition state of its own from vuoRuntimeState for "Top" and frees
// it before it returns. Call them in this order: vuoSetup, vuoInstanceInit,
// vuoInstanceTriggerStart, ..., vuoInstanceTriggerStop, vuoInstanceFini,
// vuoCleanup. vuoSetInputPortValue may come at any time after vuoSetup, also while
// events run. The composition publishes no port: the published-port functions
// report none and change nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const char *vuoTopLevelCompositionIdentifier;
extern const char *Kesu_10r1_6_0_10YaE2ZC__moduleDetails;

void vuoSetup(void);
void vuoCleanup(void);
void vuoInstanceInit(void);
void vuoInstanceFini(void);
void vuoInstanceTriggerStart(void);
void vuoInstanceTriggerStop(void);
// Sets the port from its JSON text as the set-port-value callback does with all five
// flags: under the node's semaphore, updating what depends on it, reported. A
// port identifier that names no data port changes nothing.
void vuoSetInputPortValue(const char *portIdentifier, const char *valueAsString);

unsigned int getPublishedInputPortCount(void);
unsigned int getPublishedOutputPortCount(void);
char **getPublishedInputPortNames(void);
char **getPublishedOutputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedOutputPortTypes(void);
char **getPublishedInputPortDetails(void);
char **getPublishedOutputPortDetails(void);
char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization);
char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization);
void setPublishedInputPortValue(const char *portName, const char *valueAsString);
void firePublishedInputPortEvent(const char *const *portNames, unsigned int portCount);

#ifdef __cplusplus
}
#endif
