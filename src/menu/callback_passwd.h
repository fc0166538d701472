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
// The labels the web's account read-outs give, as stored for a language:
// level 0-8 as ten characters with their lead blanks (null for another
// level), and authority item 0-15 as twenty characters with trailing blanks
// into out (21 bytes; -1 for another item).
const char* MENU_LevelLabel(int lang, int level);
int MENU_AuthorityLabel(int lang, int item, char* out);
