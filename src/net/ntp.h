// NTP time synchronisation.
#pragma once

#include <cstdint>

// What the date and time page hands over: how often to synchronise and
// whether to do it now.
struct tNtpSettings {
  int32_t interval;  // seconds between automatic synchronisations, 0 off
  int32_t request;   // -1 synchronise now and wait for the result, 0 store only
  char server[32];   // host name or dotted address, NUL-terminated
};
static_assert(sizeof(tNtpSettings) == 40);

// Start-up: the time-zone index and where the module reports its state.
int NTP_Create(int zone, int32_t* status);
// Takes the settings for the zone index; with request -1 synchronises once
// and answers 0 when the server answered and the clock was set, -1 otherwise
// (blocking until the result). A stored request answers 0.
int NTP_UpdateConfig(int zone, tNtpSettings* settings);
// The last synchronisation: 0 when it set the clock, non-zero when it failed
// or none has run yet.
int NTP_GetLastResult();
