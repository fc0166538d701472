// What the board asks of the layers above it: the user interface (display
// updates, monitor menus, message table and box), the
// core's exit routine, soft watchdog and covert-channel rule. The owners
// fill their rows when they start; until then each row is its least form.
// Tests install recorders and reset.
#pragma once

#include <cstdint>
#include <ctime>

struct StateDesc;
struct tEvtState;

struct tBoardUpOps {
  void (*DVR_SendGuiDisplayUpdate)(int mon, int arg);
  void (*DVR_AdjustMonitorMenus)(uint32_t monbits);
  // A message box on monitor mon: clear first, colour, buttons, flags, text.
  int (*OsdShowMessageBox)(int mon, int clear, int colour, int buttons, int flags, const char* text);
  void (*ProgExitRoutine)(uint32_t type, int flags);
  // 1 when the user logged in on monitor mon may see covert channels.
  int (*DVR_CovertAuthorized)(int mon);
  int (*SoftWatchdogSet)(int on, int timeout_s);
  // Message id of the message table in the configured language.
  const char* (*MsgTable)(int id);
  // The events' producer call: queues a status snapshot for the event
  // detection, dropping the oldest when full; 1 when one was dropped.
  int (*EVT_PutState)(StateDesc* sd, const tEvtState* rec);
  // The record thread's view of the event area: channels whose events
  // trigger recording now, and channels with any event.
  void (*SetBoardEvtMasks)(uint32_t trigger, uint32_t active);
  // A time as the unit shows it: *t (UTC) becomes the displayed local time
  // and its text of a kind (common/local_time.h) goes into out; gives the
  // daylight-saving state (0 off, 1 summer, 2 winter; -1 with no text).
  // Then the status area's texts (one row each for every layer above):
  // a text in a slot (cut to the slot's width), a text kept whole (the
  // clock's date and time), and the playback time beside the play state;
  // and the playback clock of the front end's status block.
  int (*DVR_GetTimeString)(int kind, char* out, int size, time_t* t);
  int (*OsdShowStateInfo)(int mon, const char* text, int attr, int slot);
  int (*OsdShowWholeStateInfo)(int mon, const char* text, int attr, int slot);
  int (*OsdShowPbTime)(int mon, const char* text, int attr);
  int (*DVR_SetPbTimeInfo)(int mon, uint32_t t, int mode, int dst);
  // The record parameters sent again (a restarted DSP board lost them).
  int (*Update_RecSchedule)();
  // The buzzer for ms milliseconds.
  int (*DVR_SetBuzzer)(int ms);
  // The front end's playback clock state.
  void (*DVR_SetPbClockState)(int state);
  // Hides (1) or shows (0) the menu item of that English label for the
  // unit's model and brand.
  int (*DVR_SetOptHidden)(const char* label, int hidden);
  // Non-zero while the event detection plays a deterrent clip.
  int (*DVR_DeterrentActive)();
  // The front end's status block: a monitor's motion level, or the 72-byte
  // motion state of the channel it shows.
  int (*DVR_SetGuiStatusChValue)(int mon, int value);
  int (*DVR_SetGuiStatusLayout)(int mon, const uint32_t* state18);
};

constexpr int kMsgBuildingLists = 59;
constexpr int kMsgUpgradeOk = 70;
constexpr int kMsgUbootBusy = 228;

// The live table: the defaults until an owner or a test replaces rows.
tBoardUpOps* BOARD_UpOps();
void BOARD_ResetUpOps();

// The text of t in kind's style, t itself unchanged; the daylight-saving state.
inline int BOARD_TimeText(int kind, char* out, int size, time_t t) {
  return BOARD_UpOps()->DVR_GetTimeString(kind, out, size, &t);
}
