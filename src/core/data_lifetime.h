// Data lifetime: how far back recordings may still be searched, played and
// exported (fixed days, per weekday, per camera, weekly).
#pragma once

#include <ctime>

// Earliest usable time of the store; 0 when there is no limit.
time_t DVR_GetDataLifetimeStart();
// 0 inside the channel's lifetime; the earliest allowed time (> 0) when t
// lies before it; -1 when the channel has no lifetime of its own.
time_t DVR_CheckDataLifetime(int ch, time_t t);
