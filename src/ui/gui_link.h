// The front-end link of a monitor (MonDesc::ipc) as the drawing code uses
// it. Every call takes the monitor's link object; a null link is never
// connected or ready, and a send through it is skipped (-1).
#pragma once

struct GuiEndpoint;

// 1 when the link's command connection is up (waiting up to wait_s).
int IPC_IsConnected(GuiEndpoint* ep, int wait_s);
// 1 once the front end has accepted the show-clock command.
int IPC_IsReady(GuiEndpoint* ep);
// Shows a message box (text null: removes it); 0 when queued.
int IPC_SendShowMessage(GuiEndpoint* ep, const char* text, int colour, int buttons, int flags, int prio);
// Tells the front end that the display changed; 0 when queued.
int IPC_SendDisplayUpdate(GuiEndpoint* ep, int value, int prio);
