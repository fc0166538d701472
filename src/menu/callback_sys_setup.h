// "System Setup": version and information texts, language, unit name, GPS,
// audio, relay 2, the user interface, the IP-camera channels and the RS-485
// line, with the two questions that end in a reboot.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

int32_t Callback_SysSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_RS485Setup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// States 39 and 46: ENTER saves and reboots, ESC puts the item back.
int32_t Routine_ConfirmIpCamSupport(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmUserInterface(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// The RS-485 settings word from the five items' values and back.
struct Rs485Items {
  int baud;    // option 0-5: 2400 ... 57600
  int bits;    // 6-8
  int stop;    // 1-2
  int parity;  // 0 none, 1 even, 2 odd
};
uint32_t MENU_Rs485Word(const Rs485Items& items);
Rs485Items MENU_Rs485Items(uint32_t word);
// The host name a unit name gives: letters, digits and '-', others turned
// into '-', leading and trailing '-' dropped, at most 63; empty when
// nothing is left.
void MENU_HostNameOf(const char* unit_name, char* host, size_t size);
// Whether a typed unit name may be stored: no control characters, '"'
// or '\'.
bool MENU_UnitNameOk(const char* name);
