// What the menu drawers share: the page a monitor shows, the rank test of
// the Main Menu, the front end's endpoints and the OSD mutex taken once per
// thread, so a drawer called from another drawer does not lock it twice.
#pragma once

#include <cstring>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"

namespace menudraw {

// gOsdMutex for the outermost drawer of this thread; nested drawers pass.
// Callers outside the drawers never hold gOsdMutex when calling them.
class Hold {
 public:
  Hold() {
    if (depth_++ == 0) gOsdMutex.lock();
  }
  ~Hold() {
    if (--depth_ == 0) gOsdMutex.unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  static inline thread_local int depth_ = 0;
};

inline bool MonOk(int mon) { return mon >= 0 && mon < kMaxMonitors; }

// The page the monitor's current node belongs to (the node itself when it
// is a page); null without one.
inline OptDesc* PageOf(const StateDesc* sd, int mon) {
  if (!MonOk(mon)) return nullptr;
  OptDesc* o = sd->mon[mon].cur_node;
  if (o && !OptIsPage(o)) o = o->parent;
  return OptIsPage(o) ? o : nullptr;
}

inline bool IsMainMenu(const OptDesc* page) { return page && !strcmp(OptName(page), "Main Menu"); }

// A row the user cannot reach: disabled, or on the Main Menu above the
// monitor's rank.
inline bool Barred(const OptDesc* page, const OptDesc* item, const StateDesc* sd, int mon) {
  if (!item) return true;
  if (item->disabled) return true;
  return IsMainMenu(page) && MonOk(mon) && item->level > sd->mon[mon].login;
}

inline bool GuiOwns(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }

inline tIPC_Endpoint* DataEndpoint(const StateDesc* sd, int mon) {
  return MonOk(mon) && sd->mon[mon].ipc ? &sd->mon[mon].ipc->DataIPC : nullptr;
}
inline tIPC_Endpoint* CommandEndpoint(const StateDesc* sd, int mon) {
  return MonOk(mon) && sd->mon[mon].ipc ? &sd->mon[mon].ipc->CommandIPC : nullptr;
}

// A page through an endpoint's menu-page slot; nothing without one.
inline void SendPage(tIPC_Endpoint* ep, OptDesc* page, uint32_t action) {
  if (ep && ep->IPC_SendMenuPage && page) ep->IPC_SendMenuPage(ep, page, action, 0);
}

constexpr uint32_t kGuiMenuPage = 0x10006001;
constexpr uint32_t kGuiListItem = 0x10006002;
constexpr uint32_t kGuiKeypadPage = 0x10008001;

inline int Language() {
  const int l = pCfg ? pCfg->raw[kCfgLanguage] : 0;
  return l < kOptNameLanguages ? l : 0;
}

// Palette the page needs, loaded when the monitor holds another.
void LoadPagePalette(int mon, StateDesc* sd);

// The drawn row of a record on its page, or null.
MenuLine* RowOf(OptDesc* page, const OptDesc* item);

// A page taller than the menu area shows a window of its item rows: the
// rows an item may sit on (its cursor frame stays above the status rows),
// whether a row lies in that window, and the move that brings the cursor's
// row into it (true when the rows moved; the page is then drawn anew).
int MenuFirstItemRow();
int MenuLastItemRow();
bool MenuRowShown(const MenuLine& line);
bool MenuScrollToCursor(OptDesc* page);

}  // namespace menudraw
