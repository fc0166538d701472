// The "Configuration" page: import and export of the settings on a
// removable disk, the factory defaults, the deterrent sound clips, the
// event-log list and "Operation Log".
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_Config(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_ImportCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_ExpCfgDevSel(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_ExportCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_ImportDD(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_ExportDD(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Loads and applies the factory defaults; 99.
int32_t DoLoadDefault(int mon, StateDesc* sd);

// The import and factory-reset questions.
int32_t Routine_ConfirmConfigChange(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmLoadDefault(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The page's lists by record id (415, 418, 419, 413, 420), as last built.
ListDesc* MENU_ConfigList(int id);
// The chosen removable disk's device name; "" when none is chosen.
const char* MENU_ConfigDevice();

// A configuration name a file may carry: letters, digits, '-' and '_'.
bool MENU_ValidConfigName(const char* name);
