// The "POS Setup" page: the point-of-sale text capture's switch, overlay,
// sixteen exception rules, input filter and serial line, edited in the
// configuration's POS section.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_PosSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
