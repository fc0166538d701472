// The "Record Setup" page: its callback, the confirmation states of its
// questions and the purge of recorded data.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_RecSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// State 36: ENTER restarts recording over the old data, ESC cancels.
int32_t Routine_ConfirmRecOverwrite(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// Purges all data, all events or the events before cutoff (local time),
// with the disks stopped; 99 (a message box is shown).
int32_t MENU_PurgeRecords(int mon, StateDesc* sd, bool all_data, bool all_events, int32_t cutoff);

// The lists of the data-lifetime pages.
ListDesc* MENU_LifetimeList();
