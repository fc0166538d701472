// The motion items of "Detection Config": sensitivity and thresholds with
// the board's threshold and level bar, and the on-screen editor of the
// 16 x 12 detection grid (state 42).
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// The motion items' part of the "Event Setup" callback; -1 when the record
// is none of them.
int32_t MENU_MotionEvent(int mon, int event, StateDesc* sd, OptDesc* opt);

// State 42: moves the cursor over the grid and toggles cells. Always 99.
int32_t Routine_SetMotionArea(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The area word a channel's motion bar hands the board: no part of the
// system sets one, so every channel's is 0.
uint32_t Get_MotionAreaEntry(int ch);

// The editor's cursor, for tests: column 0-15, row 0-11.
struct MotionCursor {
  int col, row;
};
MotionCursor MENU_MotionCursor();

// The cursor of a 16 x 12 grid editor. The pointer's pick moves it to the
// cell under the pointer; UP, DOWN, LEFT and RIGHT move it a cell, LEFT and
// RIGHT wrapping to the row above or below but never past the corners. The
// old cell is erased and the new one drawn. True when the keys moved it.
void MENU_GridPointerPick(int mon, StateDesc* sd, MotionCursor* cur);
bool MENU_GridCursorKeys(int mon, uint64_t keymap, MotionCursor* cur);
