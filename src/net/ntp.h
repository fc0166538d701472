// NTP time synchronisation.
#pragma once

#include <cstdint>

// Start-up: the time-zone index and where the module reports its state.
int NTP_Create(int zone, int32_t* status);
// One synchronisation with a server: 0 when it answered and the clock was
// set, -1 otherwise. Blocks until the result.
int NTP_UpdateConfig(const char* server, int zone);
