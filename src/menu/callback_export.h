// The "Video Export" page: the target device, channels, span and events,
// the format and disc options, and an export run under a progress box.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;
struct tExpInfo;

int32_t Callback_Export(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The page's request, its device list and its event list.
tExpInfo* MENU_ExportRequest();
ListDesc* MENU_ExportDeviceList();
ListDesc* MENU_ExportEventList();
// The events chosen for the export so far.
int MENU_ExportChosenCount();

// How long a job may show the same stage and percentage before the page
// gives up waiting on it.
constexpr int kExportStallSeconds = 30 * 60;
