// Editing a menu item's value: the edit scratch of the value-change state
// and the one routine that steps an item's value by its argument type.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// Up to 32 channels x 3 columns of one item.
constexpr int kOptEditMax = 96;

struct tOptEdit {
  int32_t saved[kOptEditMax];   // each element's value before its first change
  uint32_t changed[kOptEditMax / 32];  // bit i: element i saved
  int32_t repeat;     // calls UP or DOWN has been held (0 on a fresh press)
  int32_t digits[5];  // typed digits, ones first
  int32_t digit_cnt;
  int32_t typed;      // the value the digits make, sign applied
  int32_t deletions;  // LEFT presses since the digits were cleared
};
extern tOptEdit gOptEdit;

// Steps the item's current element by delta (repeat: held calls so far).
// 0 held at a limit, 1 a channel pick moved the page's column, 2 changed,
// or the item callback's answer to its 0x3001 event. saved and changed
// (either may be null) record the element's value before its first change.
int opt_arg_change(int mon, StateDesc* sd, OptDesc* item, int32_t* saved, uint32_t* changed, int delta,
                   int repeat);
// Puts the saved elements back (ESC); the callback's 0x3003 answer, or 1
// when a channel pick moved the page's column.
int opt_arg_retrive(int mon, StateDesc* sd, OptDesc* item, const int32_t* saved, const uint32_t* changed);

// The monitor shows channel ch full screen with its audio; on the first
// monitor the playback road follows the channel's kind.
void OptShowChannelFull(int mon, StateDesc* sd, int ch);
// A page's current column follows a channel picked on it (no column: nothing).
void OptFollowColumn(OptDesc* page, const StateDesc* sd, int ch);
