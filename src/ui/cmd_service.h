// The command thread's long actions behind the service keys and the disk
// jobs that wait for the user's answer.
#pragma once

#include <cstdint>

struct StateDesc;
struct tCmdLoop;

// The disk-job answer of one key: go on to the rest of the cycle, drop the
// map, or a redraw request (the password entry opened).
constexpr int32_t kProcDiskGoOn = -100;
constexpr int32_t kProcDiskDropped = -101;
int32_t CMD_ProcDiskKeys(tCmdLoop* lp, StateDesc* sd);

// Test mode after the next start: the marker written, the defaults loaded,
// then the reboot (returns only where a test scripted the exit).
void CMD_RebootToTestMode(StateDesc* sd);
