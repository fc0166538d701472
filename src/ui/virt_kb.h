// The on-screen keyboard for text items and the login's user name. One
// keyboard serves the whole unit; the keyboard state routine decides what a
// key does, this module keeps the edit line and draws.
#pragma once

#include <cstddef>

struct StateDesc;

// Answers of virtkb_action's press mode.
constexpr int kVirtKbOk = 0x10;
constexpr int kVirtKbCancel = 0x20;
constexpr int kVirtKbSwitch = 0x40;

// Mode 0 standard; 1 Japanese, Latin page; 2 Japanese, the other page.
int gen_virtkb(StateDesc* sd, int mode);
int set_virtkb_text(const char* title, const char* text, int length, int longest);
int set_virtkb_passwd_mask(int flag);
int get_virtkb_text(char* buf, size_t size);
int draw_virtkb(int mon, int full, int text);
// Mode 1 move, 2 press, 4 text cursor; 0 or one of the answers above.
int virtkb_action(int mode, int dx, int dy);
int virtkb_backspace();
int virtkb_delete();
int virtkb_home();
int virtkb_end();
int virtkb_clear();
int virtkb_insert(int ch, int select_ok);
int virtkb_is_valid_char(int ch);
int virtkb_pick(int mon, StateDesc* sd);
