// The states of a monitor: one static record per state id, referred to by
// address. A monitor's state is the record its cur_state points at.
//
// Switching is done by the routines themselves, on the monitor given:
// - enter X: prev_state := cur_state, then cur_state := &X;
// - return: exchange the two, or cur_state := prev_state;
// - message then return: show the box, prev_state := the state to come back
//   to, then cur_state := &StateFunc_AnyKeyReturn, result 99.
// prev_state is always written before cur_state, so a reader on another
// thread never finds a new current state beside a stale previous one.
//
// A key routine takes (new map, previous map, monitor, StateDesc), maps as
// KM_ToU64 makes them, and answers one of the results below.
#pragma once

#include <cstdint>

#include "common/state/state_desc.h"

constexpr int32_t kStateRedrawNone = 0;
constexpr int32_t kStateRedrawAll = 1;
constexpr int32_t kStateRedrawCursor = 2;  // menu cursor rows and channel information
constexpr int32_t kStateBoxShown = 99;     // a box or overlay is on screen

using KeyRoutine = int32_t (*)(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// Each record calls the row of its id. A routine is connected by setting
// its row when its owner starts (the menu pages' owner fills its own rows
// from above); until then the row logs once and answers 0.
struct tStateRoutineOps {
  KeyRoutine routine[kStateCount];
};
tStateRoutineOps* UI_StateRoutineOps();
void UI_ResetStateRoutineOps();

// The record of an id, null outside 0-51; the routine's name ("StateFunc_Live").
const StateRoutine* UI_StateRecord(int id);
const char* UI_StateName(int id);
// Puts every monitor in live view (current and previous), as the interface
// does when it starts.
void UI_SetLiveStates(StateDesc* sd);

extern const StateRoutine StateFunc_AnyKeyReturn;
extern const StateRoutine StateFunc_RemoteBurnNotice;
extern const StateRoutine StateFunc_BootLog;
extern const StateRoutine StateFunc_Call;
extern const StateRoutine StateFunc_Chgdatatime;
extern const StateRoutine StateFunc_Dome;
extern const StateRoutine StateFunc_EnterEscReturn;
extern const StateRoutine StateFunc_Fastburn_Enter_Esc;
extern const StateRoutine StateFunc_Freeze;
extern const StateRoutine StateFunc_Intercom;
extern const StateRoutine StateFunc_MenuNotice;
extern const StateRoutine StateFunc_ListMenuItem;
extern const StateRoutine StateFunc_ListMenu;
extern const StateRoutine StateFunc_Live;
extern const StateRoutine StateFunc_ConfirmOverwrite;
extern const StateRoutine StateFunc_Menu;
extern const StateRoutine StateFunc_PasswdVerify;
extern const StateRoutine StateFunc_PbPause;
extern const StateRoutine StateFunc_PbZoom;
extern const StateRoutine StateFunc_Playback;
extern const StateRoutine StateFunc_Retry_Enter_Esc;
extern const StateRoutine StateFunc_SendDigitalDeterrent;
extern const StateRoutine StateFunc_Seq;
extern const StateRoutine StateFunc_EnterListPage;
extern const StateRoutine StateFunc_Test;
extern const StateRoutine StateFunc_ValueChange;
extern const StateRoutine StateFunc_VirtKb;
extern const StateRoutine StateFunc_ZoomIn;
extern const StateRoutine StateFunc_ConfirmConfigChange;
extern const StateRoutine StateFunc_ConfirmLoadDefault;
extern const StateRoutine StateFunc_DbConfirmA;
extern const StateRoutine StateFunc_ColorBar;
extern const StateRoutine StateFunc_ScrCenter;
extern const StateRoutine StateFunc_ConfirmRecMode;
extern const StateRoutine StateFunc_ConfirmRecPurge;
extern const StateRoutine StateFunc_ConfirmQoRecord;
extern const StateRoutine StateFunc_ConfirmRecOverwrite;
extern const StateRoutine StateFunc_Preview;
extern const StateRoutine StateFunc_SetMonSeq;
extern const StateRoutine StateFunc_ConfirmIpCamSupport;
extern const StateRoutine StateFunc_Passwd;
extern const StateRoutine StateFunc_FrontPanelTest;
extern const StateRoutine StateFunc_SetMotionArea;
extern const StateRoutine StateFunc_PrivacyMaskArea;
extern const StateRoutine StateFunc_AudioBoxTest;
extern const StateRoutine StateFunc_ArchiveSelection;
extern const StateRoutine StateFunc_ConfirmUserInterface;
extern const StateRoutine StateFunc_SearchArea;
extern const StateRoutine StateFunc_DbConfirmB;
extern const StateRoutine StateFunc_DbConfirmC;
extern const StateRoutine StateFunc_ExportBootLogRetry;
extern const StateRoutine StateFunc_EscReturn;
