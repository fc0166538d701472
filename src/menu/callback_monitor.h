// The "Monitor Setup" page: titles, the main output, picture controls,
// centring, resolutions, refresh rates and the colour bar; its key routines
// and the touch-screen calibration arithmetic.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_Monitor(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

int32_t Routine_ScrCenter(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ColorBar(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_EscReturn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// Four screen points and the touch readings taken at them; a[] receives the
// affine map scaled by 65,536 (a[6] the scale).
struct calibration {
  int32_t x[5], xfb[5];
  int32_t y[5], yfb[5];
  int32_t a[7];
};
// 1, or 0 when the points are degenerate.
int ts_calibrate(calibration* cal);
