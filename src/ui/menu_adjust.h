// Start-up fitting of the one menu tree to this unit: model and brand,
// display outputs and vehicle kind. Runs once, before the first build.
#pragma once

#include <cstdint>

struct StateDesc;

void AdjustMenuByModel(StateDesc* sd);
// Vehicle pages and the channel association range.
void DVR_SetChannelMenuMasks(StateDesc* sd);
// Output items by output flags: 2 second main, 64 call monitor, 128 second
// call monitor.
void DVR_AdjustMonitorMenus(StateDesc* sd, uint32_t monbits_on);
