// Least form of the NTP client until it is built: no server ever answers.
#include "net/ntp.h"

int NTP_Create(int, int32_t*) { return 0; }
int NTP_GetLastResult() { return -1; }
int NTP_UpdateConfig(int, tNtpSettings* settings) { return settings && settings->request >= 0 ? 0 : -1; }
