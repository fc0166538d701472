// Least form of the vehicle power-down watcher until it is built: no vehicle
// is ever seen, so neither callback runs.
#include "net/mobile.h"

int Mobile_Create(const tMobileCallbacks*) { return 0; }
int Mobile_Destroy() { return 0; }
