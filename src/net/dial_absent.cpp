// Least form of dial-up until it is built: no modem answers.
#include "net/dial.h"

int DIAL_Execute(int, int) { return 0; }
int DIAL_GetSMSResult() { return 5; }
void DIAL_Destory() {}
int DIAL_Create(const void*) { return 0; }
int DIAL_GetDialPPPInfo(void*) { return -1; }
int DIAL_StopCurrentConnection() { return 0; }
