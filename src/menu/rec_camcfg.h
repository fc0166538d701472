// Per-camera record settings and Quick Record: the "Per Camera Config" and
// "QuickRecord Setup" items, the frame-rate budget that keeps the normal
// rates of the cameras on one encoder chip within what the chip records, the
// average byte rate of a camera and the days the disks hold at the settings.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// arg 1: the change came from the web pages.
int32_t Callback_RecCamCfg(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// The chosen camera's kilobytes per second, per column, in "ABR (KByte)".
void ShowBitrate_PerCamera(StateDesc* sd);
// The days the disks hold at the Quick Record settings (opt is that page or
// one of its rate and quality items) or the per-camera ones, written into
// the page's "Estimated Rec Days" row; -1 on brands other than 254 and 5.
int Show_EstRecDays(StateDesc* sd, OptDesc* opt);
// Entering "QuickRecord Setup": "Normal Record" offers no more than the
// budget gives each channel.
void MENU_QuickRecordEnter(StateDesc* sd);

// One encoder chip's share of a column: the cameras at 3.75 and at 11.25
// pictures per second, which pair up at 15, and the pictures used.
struct tPpsChipBudget {
  int count375;
  int count1125;
  float used;
};
tPpsChipBudget MENU_PpsChipBudget(int chip, int column);
// The text the last estimate wrote.
const char* MENU_EstRecDaysText();
