// Displayed local time: the configured zone offset, then the daylight-saving
// shift. States: 0 daylight saving off, 1 in the period (summer), 2 outside.
#pragma once

#include <ctime>

int DVR_ApplyDstShift(time_t* t);
int DVR_ToLocalTime(time_t* t);
