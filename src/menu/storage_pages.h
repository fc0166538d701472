// The custom pages under "Database Setup" that act on storage units: the
// NAS units, the RAID members behind the internal disks and the lock of
// recorded folders.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;
struct ListItem;
struct UnitInfo;
struct tNASMDCache;

// The NAS units on the second interface: search, details, add, remove and
// format of their storages. The check thread stays out while the page is
// open.
int32_t Callback_NAS(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// One unit's row: name, whether its first storage is in the store, and the
// Detail and Action cells at rest.
void nas_fill_list_row(int lang, UnitInfo* unit, ListItem* row, tNASMDCache* cache);
// How long a NAS may report the same format percentage before the page
// counts the format as failed.
constexpr int kNasFormatStallSeconds = 30 * 60;

int32_t Callback_Raid(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_DataProtection(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The lists as last built.
ListDesc* MENU_NasList();
ListDesc* MENU_RaidList();
ListDesc* MENU_DataProtectionList();
