// The front end's view of the program's readiness, and whether it owns a
// monitor's display.
#pragma once

struct tIPC;

// True once the program is exiting, the start-up has finished or the record
// thread has recorded a picture.
bool DVR_SystemReady();
// Returns once DVR_SystemReady holds, looking every 50 ms.
void DVR_WaitSystemReady();

// Mask bits of DVR_IsGuiMode.
constexpr int kGuiConfigured = 1;
constexpr int kGuiConnected = 2;
constexpr int kGuiReady = 4;
constexpr int kGuiOwns = kGuiConfigured | kGuiConnected;
constexpr int kGuiAnyMonitor = 12;

// mon -1: the current monitor. Monitor 0: 1 when the asked bits that hold
// equal mask. Monitor 12: the first monitor's answer (1, 2 or 4). Others
// and after the front end's shut-down: 0.
int DVR_IsGuiMode(int mon, int mask);
// Monitor 12: every owned monitor with a link; others (negative: the
// current one): that monitor's link. The last send's result, -1 for none.
int DVR_SendGuiDisplayUpdate(int mon, int value);

// The link as presence and drawing use it; rows are gui_link.h's calls.
struct tGuiLinkOps {
  int (*IPC_IsConnected)(tIPC* ep, int wait_s);
  int (*IPC_IsReady)(tIPC* ep);
  int (*IPC_SendShowMessage)(tIPC* ep, const char* text, int colour, int buttons, int flags, int prio);
  int (*IPC_SendDisplayUpdate)(tIPC* ep, int value, int prio);
};
tGuiLinkOps* UI_GuiLinkOps();
void UI_ResetGuiLinkOps();
