// Accounts, authority levels and passwords: the "Password" and "User
// Management" pages, the root text items "Input UserName" and "Edit
// UserName", and the password entry state that reads a new password twice.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_Passwd(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
// State 40: digits from the channel keys or the keypad, ENTER twice.
int32_t Routine_Passwd(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
// The list the last of the three account pages built.
ListDesc* MENU_AccountList();
// Accounts the pages list: 0-7 (the built-in account is never shown).
constexpr int kMenuAccounts = 8;
