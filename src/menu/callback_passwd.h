// The accounts' callback: for now the login's user-name entry, the root
// text item "Input UserName".
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Passwd(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
