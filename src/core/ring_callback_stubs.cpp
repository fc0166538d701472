// Stand-in for the IP-camera feed's wait callback, which lives in its own
// module. Weak, so that module's definition wins.
// The start-up only stores their addresses here.
#include "core/ring_slot.h"

__attribute__((weak)) int DVR_IPCamRecWait(int) { return -1; }
