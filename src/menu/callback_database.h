// The "Database Setup" page: recording space, the internal and external
// disk lists with their actions (add, remove, format, repair, low-level
// format), the manual NAS shares and "Repair On Power Loss".
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct ListDesc;

int32_t Callback_Database(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// The three question routines: ENTER or ESC becomes the page's answer and
// the page is called again with the list-select event.
int32_t Routine_ConfirmDiskRepair(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmDiskFormat(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t Routine_ConfirmNasAction(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

// Answers: 0 none yet, 1 ESC, 2 ENTER.
constexpr int kAnswerNone = 0, kAnswerNo = 1, kAnswerYes = 2;
// The NAS format question's answer, shared with the NAS page.
int& MENU_NasAnswer();

// The disk lists (kind 'I' or 'S') as last built.
ListDesc* MENU_DiskList(char kind);

// Manual NAS entry k's NFS source "a.b.c.d:mount point", its mount point
// read to at most its 32 bytes; the length, or -1 when it does not fit.
int MENU_NasEntrySource(int k, char* out, size_t size);
