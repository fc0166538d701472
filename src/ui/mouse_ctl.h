// The mouse: the thread that reads its packets and steers the hardware
// cursor, and the on-screen controls a pointer works (the icon toolbar of
// live view and playback, the channel grid, the zoom pad). A control is
// drawn while the cursor is over it; a left press on it becomes key
// presses in the key map the state routine is about to take.
#pragma once

#include <cstdint>

#include "common/state/keymap.h"

struct StateDesc;

// One packet's word (bits 31/30/29 buttons, 16-23 dx, 8-15 dy, 0-7 wheel)
// applied to the current monitor: cursor, mouse word, wake-up.
void MOUSE_HandleEvent(StateDesc* sd, uint32_t word);
// The thread body (argument: the descriptor).
void* MouseThread(void* arg);
// Starts the thread: 0, or -1 (logged). Stop: the flag, then the join; the
// thread also leaves on the program's exit flag or in test mode.
int UI_StartMouseThread(StateDesc* sd);
void UI_StopMouseThread();
// Forgets the last buttons and the cursor commands sent.
void MOUSE_ResetState();

// The toolbar: 0 with the cursor over it, else -1.
int DrawVirtualMenu(int mon, StateDesc* sd, Keymap* map);
// An item's action (id 1-13) on the current monitor: 0 after acting, -1
// without a left press or, for a layout, without such a layout.
int VirtualMenuAction(int id, StateDesc* sd, Keymap* map);
int RedrawVirtualMenu(StateDesc* sd);
int ClearVirtualMenu(int mon);
// Cells erased under the toolbar (rows and columns given): it counts as
// hidden, so the next pointer event over it draws it again.
void UI_ToolbarErased(int mon, int col, int row, int cols, int rows);
// layout 1: the call-monitor page, 0: the sequence page. 1 on the grid's
// rows, -1 off them, 0 suppressed or owned by the front end.
int OsdDrawChannelGrid(int mon, StateDesc* sd, Keymap* map, int layout);
// 0, or -1 once the cursor left the pad.
int OsdDrawZoomPad(int mon, StateDesc* sd, Keymap* map);
// Forget the hover states (tests, and a monitor switch).
void UI_ResetMouseControls();
