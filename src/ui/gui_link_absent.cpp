// Least form of the front-end link until it lands: no link is ever up.
#include "ui/gui_link.h"

int IPC_IsConnected(GuiEndpoint*, int) { return 0; }
int IPC_IsReady(GuiEndpoint*) { return 0; }
int IPC_SendShowMessage(GuiEndpoint*, const char*, int, int, int, int) { return -1; }
int IPC_SendDisplayUpdate(GuiEndpoint*, int, int) { return -1; }
