// The "Camera Setup" page: analog camera settings applied to the decoders
// as they change, the IP-camera connections, and the on-screen editor of a
// camera's privacy mask (state 43).
#pragma once

#include <cstdint>

#include "common/menu_options.h"
#include "menu/motion_setup.h"

struct StateDesc;

int32_t Callback_CamSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Points every per-channel item after start (and in the pages below it) at
// channel ch.
void Set_SubMenuArgIdx(int mon, StateDesc* sd, OptDesc* start, int ch);

// State 43: moves the cursor over the 16 x 12 mask grid and toggles cells
// of the full-screen channel's privacy rows. Always 99.
int32_t Routine_PrivacyMaskArea(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The mask editor's cursor, and the editor back at its start (cursor at
// (0, 0), the next whole-grid action masking every cell), for tests.
MotionCursor MENU_PrivacyCursor();
void MENU_ResetPrivacyEditor();
