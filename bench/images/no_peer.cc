// Built without OpenCV: there is no peer to time.
#include "bench/images/peer.h"

bool peerFrameWork(VuoImage, VuoImage, unsigned, int, std::vector<double> &) { return false; }
