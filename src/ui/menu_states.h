// The menu's state routines: page navigation (15), value editing (25) with
// its confirmation (4), the on-screen keyboard (26) and the list pages (12,
// 11). UI_InstallMenuStates connects them to their records' rows.
#pragma once

#include <cstdint>

struct StateDesc;
struct MonDesc;
struct OptDesc;

int32_t MenuState_Menu(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t MenuState_ValueChange(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t MenuState_Chgdatatime(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t MenuState_VirtKb(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t MenuState_ListMenu(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);
int32_t MenuState_ListMenuItem(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd);

void UI_InstallMenuStates();

// The page's cursor moves to its first row the user may select; every way
// into a page goes through it (ENTER on the page, GOTO to "Search").
void UI_SettleCursor(OptDesc* page, const MonDesc& m);

// The configuration check and save of leaving the menu; the default rows
// are the configuration store's.
struct tMenuStateOps {
  int (*CheckAllCurrentConfig)();
  int (*SaveAllCurrentConfig)();
};
tMenuStateOps* UI_MenuStateOps();
void UI_ResetMenuStateOps();

// Which configured user name the keyboard's GOTO types next.
extern int gVirtKbUserIdx;
// Rows of the list page held with UP or DOWN (or LEFT and RIGHT together on
// the event-log page), and the cell edit of the list item state.
extern int gListKeyRepeat;
extern int gListCellEditing;
extern int32_t gListCellSaved;
extern int32_t gListCellTyped;
