// What the board asks of the layers above it: the user interface (GUI
// ownership, display updates, monitor menus, message table and box), the
// core's exit routine, soft watchdog and covert-channel rule. The owners
// fill their rows when they start; until then each row is its least form.
// Tests install recorders and reset.
#pragma once

#include <cstdint>
#include <ctime>

struct StateDesc;
struct tEvtState;

struct tBoardUpOps {
  // Non-zero when the front end owns monitor mon's display in mode (bits);
  // defaults to the configuration store's row of the same name.
  int (*DVR_IsGuiMode)(int mon, int mode);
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
  // The on-screen clock: the time of day as text (0, or -1 with none),
  // state information of a type in a colour on a monitor, and the
  // playback clock of the front end's status block.
  int (*DVR_GetTimeString)(char* out, int size, time_t t);
  int (*OsdShowStateInfo)(int mon, int type, int colour, const char* text);
  int (*DVR_SetPbTimeInfo)(int mon, uint32_t t, int mode, int dst);
};

constexpr int kMsgUpgradeOk = 70;
constexpr int kMsgUbootBusy = 228;

// The live table: the defaults until an owner or a test replaces rows.
tBoardUpOps* BOARD_UpOps();
void BOARD_ResetUpOps();
