// The dome control sits above the interface (serial): the dome state hands
// it one command record at a time through this row, which its owner fills
// when it starts; until then a command goes nowhere.
#pragma once

#include "core/web_dome.h"

struct tUiDomeOps {
  // The record as Dome_Setup_tDome_Interface would fill it; the dome
  // control frames it for the camera's protocol.
  int (*Dome_Decipher)(const tDomeCall* call);
};
tUiDomeOps* UI_DomeOps();
void UI_ResetDomeOps();
