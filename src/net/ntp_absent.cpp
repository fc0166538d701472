// Least form of the NTP client until it is built: no server ever answers.
#include "net/ntp.h"

int NTP_Create(int, int32_t*) { return 0; }
int NTP_UpdateConfig(const char*, int) { return -1; }
