// The "Alert Notification Setup" page: the three TCP alert destinations of
// the custom section, edited one set at a time.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Alert(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
