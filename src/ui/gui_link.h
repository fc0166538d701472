// The front-end link of a monitor (MonDesc::ipc) as the drawing code uses
// it. Every call takes the monitor's link object; a null link is never
// connected or ready, and a send through it is skipped (-1).
#pragma once

#include "ui/ipc_link.h"

// Shows a message box on the data endpoint (text null: removes it); 0 when queued.
int IPC_SendShowMessage(tIPC* link, const char* text, int colour, int buttons, int flags, int prio);
// Tells the front end that the display changed; 0 when queued.
int IPC_SendDisplayUpdate(tIPC* link, int value, int prio);
