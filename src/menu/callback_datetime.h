// The "Date/Time" page: clock, zone, on-screen clock format, daylight
// saving and NTP synchronisation.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_DateTime(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// Seconds between automatic synchronisations of a stored sync code.
int32_t GetNtpSyncInterval(int32_t code);
// Whether an NTP server name is one the NTP module takes (NTP_ServerNameOk).
bool MENU_NtpServerOk(const char* name);
