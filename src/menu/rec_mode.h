// The record mode: the "Record Mode" item with its option texts computed
// from the encoders, the "Record Mode Setup" page, the frame-rate budget of
// each mode and the two questions that apply a change with a reboot.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// Pictures per second of each mode, as the last loaded item wrote them.
extern uint32_t RecModeBudget[20];
// Pictures per second one encoder chip may record.
extern float PPS_PerChip;

// The event on a record-mode record; -1 when the record is none of them.
int32_t MENU_RecModeEvent(int mon, int event, StateDesc* sd, OptDesc* opt);
// "Total PPS" and "Max Rec. PPS" from the pending choices; 1 after
// starting a reboot, else 0.
int Update_RecPpsItems(StateDesc* sd);
// The expected encoder chips are the DSP boards detected: the per-chip
// budget holds only then.
bool MENU_DspBoardsMatch(const StateDesc* sd);

// States 33 and 34: ENTER saves the new mode and reboots, ESC restores.
int32_t Routine_ConfirmRecMode(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmRecPurge(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
