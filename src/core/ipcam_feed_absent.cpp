// Least form of the IP-camera feed until it is built: no camera fills a slot.
#include "core/ipcam_feed.h"

int DVR_IPCamRecWait(int) { return -1; }
