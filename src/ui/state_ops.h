// Operations the state routines share: the two-step login, the dome hint,
// the event-log page, the pending split page and the camera titles'
// conversion between single-byte and 16-bit text.
#pragma once

#include <cstdint>

struct OptDesc;
struct tIPC;
struct StateDesc;

// The login of a protected action, 99. First call: the user name is typed
// on the keyboard into "Input UserName" (state 26), with the monitor's
// context set to come back here; second call: "Password Verification"
// (state 16) gets its enter event. Without the "Input UserName" item the
// login cannot start: logged, nothing changes, 0.
int32_t EnterPasswdMenu(int mon, StateDesc* sd);
// Ends a login that was cancelled or failed: back toward live view, a
// waiting disk job refused. After a failed verification (state 16) it
// shows "Password mismatch!" and waits for a key (99); otherwise 1.
int32_t CancelPasswdMenu(int mon, StateDesc* sd);
// The text buffer of a keyboard item's current element and its size; null
// for a record that has none.
char* OptKbText(OptDesc* item, int* size);

// The dome key help for the monitor's first layout channel; the front end
// shows its own speed panel instead when it owns the monitor.
void ShowDomeHintScreen(int mon, int dome_kind);
// The event-log page of ten entries from index first; the index after the
// last entry shown.
int ShowSystemLogPage(int first, int mon);

// The split page live view or playback shows next, clamped to the unit's
// pages; take returns it and clears it (0: none).
void SetPendingSplitPage(int page);
int TakePendingSplitPage();

// The call-monitor request parked while a login is asked for (kind 6);
// cancelling the login drops it.
struct tCallMonRequest {
  int32_t kind;  // 0 none
  int32_t ch;
  int32_t seq;
};
tCallMonRequest* UI_PendingCallRequest();

// Camera titles to 16-bit units (to16 1) for the Chinese menu, or back to
// single bytes (0); then the title items reload. 0.
int ConvertChannelTitles(StateDesc* sd, int to16);

// The front end's special commands, through the link's command endpoint.
struct tStateLinkOps {
  int (*IPC_SendSpecialCmd)(tIPC* link, uint32_t cmd, int prio);
};
tStateLinkOps* UI_StateLinkOps();
void UI_ResetStateLinkOps();
