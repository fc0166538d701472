/*
 * Holds the program's one state descriptor and gives its non-zero fields their first values in a
 * static constructor, before main runs. Both accessors hand out the same address without a lock.
 */
#include "core/state_desc.h"

namespace {
// Must stay above g_load_image, whose constructor writes into it: objects in one file are
// initialised in order of definition.
StateDesc g_state{};

// The load image: what the descriptor holds before the start-up fills it.
struct LoadImage {
  LoadImage() {
    g_state.ProgExit = 0;
    g_state.watchdog_on = 1;
    g_state.forced_chnr = -1;
    for (int m = 0; m < kMaxMonitors; ++m) {
      g_state.mon[m].output_no = m;
      g_state.mon[m].palette = 3;
    }
    for (int m = 0; m < 4; ++m) g_state.mon[m].login = 99;
    const float ntsc_steps[5] = {3.75f, 7.5f, 11.25f, 15.0f, 30.0f};
    for (int i = 0; i < 5; ++i) g_state.rec_rate_steps[i] = ntsc_steps[i];
  }
} g_load_image;
}  // namespace

StateDesc* DVR_GetStateDesc() { return &g_state; }

void DVR_GetStateDescPtr(StateDesc** out) {
  if (out) *out = &g_state;
}
