// The way-point lists of "GPS Setup": way-point files found on removable
// devices, one of which is loaded, and the way points loaded.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;
struct tDevInfo;
struct tWayPointFile;

// Files whose names end in ".TXT" (any case) and hold at least one byte, in
// the top folder of each removable device not mounted yet; at most max_files
// of them into out. Returns the number found.
int DVR_SearchWayPointFile(int dev_count, const tDevInfo* devs, int max_files, tWayPointFile* out);

int32_t Callback_WayPointList(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The list the pages built last.
ListDesc* MENU_WayPointList();
