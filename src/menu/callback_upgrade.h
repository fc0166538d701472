// The upgrade pages of "System/Version Info": software packages from a
// removable device or the network, and FPGA images from a removable device.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_Upgrade(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Applies software package index (of the last search; via_net: the one
// downloaded) and ends the program: a reboot after success, a halt after a
// failure. The result (0 success) is seen only where the exit returns.
int RunUpgrade(int mon, int via_net, int index, int brand_id, StateDesc* sd);

// The list the pages built last.
ListDesc* MENU_UpgradeList();
