// The overlay word (TwoMainAffectBits) and the full redraw of the current
// monitor's on-screen display.
#pragma once

#include <cstdint>

int DVR_SetOsdBusyBit(int bit);  // 0
int DVR_ClrOsdBusyBit(int bit);  // 0
// Clears and redraws the menu unless an overlay holds the monitor, then
// always the channel titles, the disk and record status and the icons.
void DVR_RedrawOsd();

// The menu's redraw above the core (nothing until the interface fills it)
// and the board's clear (the real one by default); titles and icons go
// through the core's interface table.
struct tOsdRedrawOps {
  int (*DVR_OsdClearAll)(int mon);
  int (*OsdRedrawMenu)(int mon);
};
tOsdRedrawOps* OSDR_Ops();
void OSDR_ResetOps();
