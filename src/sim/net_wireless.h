// The stand-in Wi-Fi stick wlan0: no host has it, so the board answers its
// wireless requests. It names its protocol "IEEE 802.11bg", or "RT73 WLAN"
// when the setting wlan.rt73 = 1; it keeps the WEP keys it is given
// (journaled as "wlan key wlan0 [2] ***") and refuses them when
// wlan.refuse_key = 1.
#pragma once

#include <string>

// Registers the stand-in with the hal's interface requests. Idempotent.
void SIM_RegisterWireless();
// The last key set on the interface and its slot; false when none yet.
bool SIM_WirelessKey(const char* ifname, int* slot, std::string* key);
void SIM_WirelessForgetKeys();
