// Least form of the menu page drawing until it lands: nothing is drawn and
// nothing is picked.
#include "ui/menu_draw.h"

#include "common/state/state_desc.h"

// Answers the menu drawing interface with fixed results and puts nothing on the screen; the
// lasting effect is in UpdateCurrList, which still installs a list in the state.
int OsdListPageSize() { return 0; }
int OsdRedrawMenu(int, StateDesc*) { return 0; }
int SendMenuPageToGui(int, int) { return 0; }
OptDesc* OsdPickMenuItem(StateDesc*, int* changed) {
  // Cleared along with the null result, so a caller that looks at the flag alone sees no change.
  if (changed) *changed = 0;
  return nullptr;
}
OptDesc* OsdMouseSelect(int, StateDesc*) { return nullptr; }
int OsdListMouseScroll(int, StateDesc*) { return 0; }
int OsdDrawBitRow(int, uint32_t, int, int, int) { return 0; }
int OsdTextToUnicode(uint16_t*, int, const char*, int) { return 0; }
int osd_draw_listitem(int, StateDesc*, ListDesc*, int, int, int) { return 0; }
int OsdDrawList(int, StateDesc*, ListDesc*) { return 0; }
int OsdRedrawListItem(int, StateDesc*, ListDesc*, int) { return 0; }
int OsdUnmarkMenuRow(int, StateDesc*, OptDesc*) { return 0; }
int OsdUpdateMenuCursor(int, StateDesc*) { return 0; }
int UpdateCurrList(StateDesc* sd, ListDesc* list) {
  // A null list is accepted and clears curr_list; sd has to be valid. A top of -1 is read as 0 by
  // the wheel code in OsdListMouseScroll.
  if (list) list->top = -1;
  sd->curr_list = list;
  return 0;
}
int OsdDrawPasswdField(int, StateDesc*) { return 0; }
int OsdDrawKeypad(int, StateDesc*) { return -1; }
int OsdResetKeypad() { return 0; }
int OsdShowTestMenu_ExtIOStatus(StateDesc*) { return 0; }
