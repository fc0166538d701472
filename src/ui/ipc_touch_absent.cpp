// Least form of the front end's touch-screen environment until it lands:
// nothing is detected and nothing set.
#include "ui/ipc_link.h"

void IPC_SetupTouchScreen() {}
void IPC_SetFixedTouchEnv() {}
