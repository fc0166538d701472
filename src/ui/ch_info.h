// Channel titles and status marks per window, the status slots under the
// menu area, and the monitor, login and key-lock marks.
#pragma once

#include <cstdint>

struct StateDesc;

// Where window win of a count-window layout shows its title or its marks;
// layouts other than 4, 9 and 16 use the one-window place.
struct OsdPos {
  int col, row;
};
OsdPos OsdWindowPos(int count, int win, bool marks);
// Fills the window tables for NTSC (pal 0) or PAL; for PAL also the menu rows.
int OsdChInfoInit(StateDesc* sd, int pal);
// gOsdBottomRow as OsdChInfoInit left it; 0 before it ran. The POS text
// block erases down to it.
int OsdPosLimitRow();

// Titles and status marks of every window of the monitor's layout, for
// chlist's channels (null: the list drawn last). When the front end owns
// the monitor it gets the marks in the status block and a display update
// instead. 0.
int OsdShowChInfo(int mon, StateDesc* sd, const uint8_t* chlist);
// Erases what OsdShowChInfo draws by the monitor's display flags. 0.
int OsdClearChInfo(int mon, StateDesc* sd);

// The place of a text of len characters in status slot n; -1 for slot 0
// and slots above 7 (which take the default place), else 0.
int OsdGetStatusSlotPos(int slot, int len, int* col, int* row);
int OsdShowStateInfo(int mon, const char* text, int attr, int slot);
// As OsdShowStateInfo, but the text is never cut to the 14-wide block
// (the clock's date and time in slot 3).
int OsdShowWholeStateInfo(int mon, const char* text, int attr, int slot);
// Slot 0 cleared while the monitor does not play back takes the playback
// time beside it too.
int OsdClearStatusSlot(int mon, int slot);
// The playback time beside the play state, only while the monitor plays back.
int OsdShowPbTime(int mon, const char* text, int attr);
// The play state in slot 0; null shows the last one again (and returns 1).
int OsdShowPlayState(int mon, const char* text);
// The length of the text last shown in (mon, slot).
int OsdStatusSlotLen(int mon, int slot);

int SetGuiStatusIcon(int mon, int indicator, int bit);
int ClearGuiStatusIcon(int mon, int indicator);
int OsdShowKeyLockIcon(StateDesc* sd, int locked);
int OsdUpdateStatusIcons(StateDesc* sd);
