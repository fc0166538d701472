// The "Smart Search" sub-page of "Search": a channel, a span and an area
// drawn on a 16 x 12 grid (state 47), searched by the board for motion,
// and the hits played in the search preview.
#pragma once

#include <cstdint>

#include "common/menu_options.h"
#include "menu/motion_setup.h"

struct StateDesc;
struct ListDesc;

// Its items' part of the "Search" callback; -1 when the record is none of them.
int32_t MENU_SmartSearchEvent(int mon, int event, StateDesc* sd, OptDesc* opt);
// "Smart Search List": 0x1001 searches, 0x4003 plays the chosen hit.
int32_t Callback_SSSearch(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// State 47: draws the area. Always 99.
int32_t Routine_SearchArea(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The level the board compares cells with for a sensitivity of 11-95.
int MENU_SmartLevel(int sensitivity);
ListDesc* MENU_SmartSearchList();
MotionCursor MENU_SearchAreaCursor();
// The span the sub-page may search at most, in seconds.
constexpr int32_t kSmartSpanMax = 900;
