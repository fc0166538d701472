// Connects the menu's state routines to their records.
#include "ui/menu_states.h"

#include "ui/state_table.h"

// Each row is addressed by its state's index constant, so the order of these writes doesn't matter
// and other states' rows stay untouched.
void UI_InstallMenuStates() {
  KeyRoutine* row = UI_StateRoutineOps()->routine;
  row[kStateMenuIdx] = MenuState_Menu;
  row[kStateValueChangeIdx] = MenuState_ValueChange;
  row[kStateChgdatatimeIdx] = MenuState_Chgdatatime;
  row[kStateVirtKbIdx] = MenuState_VirtKb;
  row[kStateListMenuIdx] = MenuState_ListMenu;
  row[kStateListMenuItemIdx] = MenuState_ListMenuItem;
}
