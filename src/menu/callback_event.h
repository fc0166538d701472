// The "Event Setup" page: how the recorder reacts to events, and the
// per-channel detection set-up.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Event(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Entering a "Port Selection" page: the warning that a service needs a
// port, answered in the menu-notice state (ENTER stays, ESC goes up).
// Every page holding the four port items shows it. Returns 99.
int32_t MENU_PortSelectionNotice(int mon, StateDesc* sd);
