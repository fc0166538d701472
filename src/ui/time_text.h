// Times as the unit shows them: the displayed local time of a UTC time and
// its text in the styles of the on-screen clock, the front end, exports,
// logs and web pages.
#pragma once

#include <ctime>

#include "common/local_time.h"

// Writes the text of *t into buf (cleared first, always terminated). State 1
// (summer) adds the shift to *t first; states 1 and 2 put the summer or
// winter tag in front. Returns state.
int DVR_FormatTimeText(int kind, char* buf, int size, time_t* t, int state);
// *t (UTC) becomes the displayed local time and its text goes into buf.
// Returns the daylight-saving state: 0 off, 1 summer, 2 winter.
int DVR_GetTimeString(int kind, char* buf, int size, time_t* t);
