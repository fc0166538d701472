// The overlay word (TwoMainAffectBits) and the full redraw of the current
// monitor's on-screen display.
#pragma once

#include <cstdint>

int DVR_SetOsdBusyBit(int bit);  // 0
int DVR_ClrOsdBusyBit(int bit);  // 0
// Clears and redraws the menu unless an overlay holds the monitor, then
// always the channel titles, the disk and record status and the icons.
void DVR_RedrawOsd();

// The drawing calls above the core (do nothing until the interface fills
// them), and the board's clear (the real one by default).
struct tOsdRedrawOps {
  int (*DVR_OsdClearAll)(int mon);
  int (*OsdRedrawMenu)(int mon);
  int (*OsdShowChInfo)(int mon, int layout);
  int (*OsdUpdateStatusIcons)(int mon);
};
tOsdRedrawOps* OSDR_Ops();
void OSDR_ResetOps();
