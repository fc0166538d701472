// Least form of the POS capture until it is built: nothing is open, so
// nothing is closed or reopened.
#include "serial/pos.h"

int POS_SetReloadFlag(int) { return 0; }
int POS_CloseFd() { return 0; }
int POS_CloseDB() { return 0; }
int POS_OpenDB(int, int) { return 0; }
int POS_OpenFd() { return 0; }
