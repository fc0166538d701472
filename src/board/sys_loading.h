// The recorder's own processor use and the system load averages, sampled
// every 10 seconds into a history of 60, as text for the status pages.
//
// Contract:
// - SYSLOADING_Create starts the sampling thread (a no-op when it runs);
//   SYSLOADING_Destroy stops and joins it and forgets the history.
// - Usage is processor ticks per second times 10000 between two samples,
//   over the monotonic time between them; it is 0 until a second sample.
// - SYSLOADING_GetLoadingText: fmt 0 and 1 separate lines with a line
//   feed, 2 and 3 with "<br>"; 1 and 3 append the history of usages, as
//   many whole values as fit. Returns the characters written (at most
//   size - 1), 0 when buf is null.
#pragma once

#include <cstddef>
#include <cstdint>

int SYSLOADING_Create();
void SYSLOADING_Destroy();
int SYSLOADING_GetLoadingText(int fmt, char* buf, int size);
// Samples taken since the start.
uint32_t SYSLOADING_SampleCount();

// Parses a "/proc/<pid>/stat" line: user and system ticks. False when the
// line is not one.
bool SYSLOADING_ParseStat(const char* line, uint32_t* user, uint32_t* sys);
// Parses "/proc/loadavg": the 1, 5 and 15-minute averages.
bool SYSLOADING_ParseLoadAvg(const char* text, float avg[3]);
