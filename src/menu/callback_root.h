// The root pages' callbacks: the login page, the shutdown page and the dome
// preset list.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_PasswdVerify(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_Shutdown(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_DomePreset(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The preset list the dome page builds (256 rows at most).
constexpr int kDomePresetRows = 256;
ListDesc* MENU_DomePresetList();
