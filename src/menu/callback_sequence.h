// The "Sequence Setup" page: each monitor's dwell and the step list its
// sequence plays, edited with the channel keys.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Sequence(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// The step editor's key routine.
int32_t Routine_SetMonSeq(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
// Draws count steps of an editor for enabled places below the page's top row.
int DrawSeqSchedule(int mon, StateDesc* sd, int count, const uint8_t* steps, int enabled);
