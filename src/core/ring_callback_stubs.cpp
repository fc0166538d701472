// Stand-ins for the ring callbacks of the record path and the IP-camera feed,
// which live in their own modules. Weak, so those modules' definitions win.
// The start-up only stores their addresses here.
#include "core/ring_slot.h"

__attribute__((weak)) int hx930_enc_wait_sema(int) { return -1; }
__attribute__((weak)) int DVR_IPCamRecWait(int) { return -1; }
__attribute__((weak)) int DVR_IPCamIndexCallback(int, int, int) { return 0; }
__attribute__((weak)) int DVR_IPCamLiveNotify(int) { return 0; }
