// The "Event Setup" page: how the recorder reacts to events, and the
// per-channel detection set-up.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Event(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
