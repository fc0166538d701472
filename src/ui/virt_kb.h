// The on-screen keyboard for text items and the login's user name. One
// keyboard serves the whole unit; the keyboard state routine decides what a
// key does, this module keeps the edit line and draws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/menu_tree.h"

struct StateDesc;

constexpr int kVirtKbRows = 24;
constexpr int kVirtKbKeys = 128;
constexpr int kVirtKbWords = 16;
constexpr int kVirtKbText = 64;
constexpr uint32_t kVirtKbEndCol = 41;  // column of a table's end word
constexpr int kVirtKbCmdFocus = 0x1000;
constexpr int kVirtKbConfirmFocus = 0x2000;

// The keyboard. Row 0 is the title, rows 1-2 the edit line, row 4 + r the
// key area's relative row r. Position words are (relative row << 16) | column.
struct VirtKb {
  MenuLine rows[kVirtKbRows];
  int width;      // 27, or the edit-command text's length when longer
  int first_col;  // screen column of the keyboard's cell 0
  char text[kVirtKbText];  // blank-filled edit line
  int len;
  int cursor;
  int longest;
  uint32_t keys[kVirtKbKeys + 1];
  int key_count;
  uint32_t cmds[kVirtKbWords + 1];
  int cmd_count;
  uint32_t confirms[kVirtKbWords + 1];
  int confirm_count;
  int focus;  // 0-127 a key, kVirtKbCmdFocus | i, kVirtKbConfirmFocus | i
  int prev_focus;
  int rows_used;  // rows of the key area
};

// Where the keyboard takes its message texts (edit commands, confirm rows);
// the default row reads the message table in the menu language.
struct tVirtKbOps {
  const char* (*MsgText)(int id);
};
tVirtKbOps* UI_VirtKbOps();
void UI_ResetVirtKbOps();

extern VirtKb gVirtKb;
extern int gVirtKbPage;  // Japanese keyboard: 0 Latin, 1 katakana
extern int gVirtKbMask;  // 1 while the edit line shows "*"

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
