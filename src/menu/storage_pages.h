// The custom pages under "Database Setup" that act on storage units: the
// RAID members behind the internal disks and the lock of recorded folders.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_Raid(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_DataProtection(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The lists as last built.
ListDesc* MENU_RaidList();
ListDesc* MENU_DataProtectionList();
