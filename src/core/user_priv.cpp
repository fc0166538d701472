/*
 * Decides whether a user may use a function or menu page. The web path turns a user name into a
 * stored level, then into a rank from PrivRankTable, and compares it with the rank the privilege
 * table asks for. The on-screen path compares the levels themselves and shows the refusal on the
 * monitor. Menu pages find their privilege entry through priv_idx, so DVR_UpdateAuthorityLevels
 * has to number the pages before the menu checks rely on it.
 */
#include "core/user_priv.h"

#include <cstring>

#include "board/board_up_ops.h"
#include "board/fpga.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/osd_redraw.h"
#include "core/ui_ops.h"

const int PrivRankTable[9] = {0, 20, 30, 40, 50, 60, 70, 80, 99};

namespace {

constexpr int kPrivEntries = 16;
constexpr int kLevelAnyUser = -1;
constexpr int kLevelTop = 8;
constexpr const char* kMsgNoAuthorityText = "You do not have proper authority\nto access this function";

tUserRecord* users() { return reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers); }
tPrivEntry* privs() { return reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs); }

// The stored level a function requires, as the signed byte it is.
int func_level(int func) {
  // Function 16 lies past the 16 entries; its level sits in adv_level of entry 0.
  if (func == 16) return static_cast<int8_t>(privs()[0].adv_level);
  return static_cast<int8_t>(privs()[func].level);
}

// A required level -1 means any logged-in user; any other value outside
// 0-8 (a corrupt or imported table) locks the function to the top level
// rather than opening it to everyone.
int required_rank(int level) {
  if (level == kLevelAnyUser) return 0;
  if (level < 0 || level > kLevelTop) return PrivRankTable[kLevelTop];
  return PrivRankTable[level];
}

// The rule of required_rank, but in levels: -1 stays -1, which an auth_level of -1 or more meets,
// and a stored 12 becomes 8.
int required_level_on_screen(int level) {
  if (level == kLevelAnyUser) return level;
  if (level < 0 || level > kLevelTop) return kLevelTop;
  return level;
}

// An item without a privilege entry (more pages than entries) needs the top rank.
int item_rank(int item) {
  if (item < 0 || item >= kPrivEntries) return PrivRankTable[kLevelTop];
  return required_rank(static_cast<int8_t>(privs()[item].level));
}

OptDesc* main_menu() { return FindOptByName("Main Menu"); }

}  // namespace

int DVR_LevelToPriv(int level) {
  // The unsigned cast turns a negative level into a huge number, so one comparison catches both
  // ends; level 3 gives rank 40.
  const unsigned l = static_cast<unsigned>(level);
  return l > static_cast<unsigned>(kLevelTop) ? 0 : PrivRankTable[l];
}

int DVR_GetFuncPriv(int func) {
  if (func < 0 || func >= kPrivFuncCount) return 0;
  return required_rank(func_level(func));
}

int DVR_CheckUserPriv(const char* caller, int rank, int func) {
  if (rank < 0 || func < 0 || func >= kPrivFuncCount) return -1;
  const int need = DVR_GetFuncPriv(func);
  const bool ok = rank >= need;
  COM_DBG("[%s] priv [%d] vs [%d] : %s\n", caller ? caller : "", rank, need, ok ? "Grant" : "Deny");
  return ok ? 0 : -1;
}

// Climbs the parents until it stands on a page directly under the Main Menu and takes that page's
// entry, so a nested record inherits the rank of its page. A record with no such ancestor needs
// rank 0.
int DVR_GetMenuItemPriv(const OptDesc* rec) {
  const OptDesc* mm = main_menu();
  // A broken parent chain must not spin: no tree is this deep.
  for (int depth = 0; rec && depth < 64; ++depth) {
    const OptDesc* par = rec->parent;
    if (!par) break;
    if (par == mm) return item_rank(static_cast<int8_t>(rec->priv_idx));
    if (rec->id == kOptVideoExport) return item_rank(kPrivItemExport);
    rec = par;
  }
  return 0;
}

int DVR_CheckMenuItemPriv(const char*, int rank, const OptDesc* rec) {
  if (!rec) return -1;
  return DVR_GetMenuItemPriv(rec) <= rank ? 0 : -1;
}

int DVR_GetUserPriv(const char* name, char** password) {
  if (!name) return 0;
  tUserRecord* u = users();
  for (int i = 0; i < kCfgUserCount; ++i) {
    // A name too long for the field is refused, because strncmp alone would match it on its first
    // bytes.
    if (strncmp(u[i].name, name, sizeof(u[i].name)) != 0 || strlen(name) >= sizeof(u[i].name))
      continue;
    if (password) *password = u[i].password;
    return DVR_LevelToPriv(static_cast<int8_t>(u[i].level));
  }
  return 0;
}

int DVR_CheckFuncAuthority(int mon, StateDesc* sd, int func) {
  // With bit 0 of the password setting clear, nothing is refused on screen.
  if (!(pCfg->raw[kCfgPassword] & 1) || func < 0 || func >= kPrivFuncCount) return 0;
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  const int need = required_level_on_screen(func_level(func));
  if (sd->mon[mon].auth_level >= need) return 0;

  tCoreUiOps* ui = CORE_UiOps();
  ui->EnterAnyKeyReturn(mon);
  const char* text = BOARD_UpOps()->MsgTable(kMsgNoAuthority);
  BOARD_UpOps()->OsdShowMessageBox(mon, 0x10, 2, 0, 0, text && *text ? text : kMsgNoAuthorityText);
  DVR_ClrOsdBusyBit(mon != 0 ? 2 : 0);
  DVR_ClrOsdBusyBit(5);
  fpga_set_led_menu(mon, 1);
  ui->OsdUpdateStatusIcons(sd);
  return -1;
}

void DVR_UpdateAuthorityLevels(StateDesc*) {
  OptDesc* mm = main_menu();
  if (!mm || !OptIsPage(mm) || !mm->p.child_head) return;
  OptDesc* first = mm->p.child_head;
  int n = 0;
  OptDesc* c = first;
  for (int k = 0; c && k < kOptCount; ++k) {
    if (c->id == kOptVideoExport) {
      c->priv_idx = kPrivItemExport;
    } else {
      ++n;
      c->priv_idx = static_cast<uint8_t>(n + 5);
    }
    c = c->next;
    // The children may be linked in a ring, so the walk ends on return to the first page;
    // kOptCount bounds it if the links are damaged.
    if (c == first) break;
  }
  if (n == 0) return;
  // Page numbers start at 6, so with n = 7 pages entries 5 to 12 are marked as used and 13 to 15
  // are not.
  for (int i = 5; i < kPrivEntries; ++i) privs()[i].flags = n >= i - 5 ? 1 : 0;
}

OptDesc* DVR_GetAuthorityItem(int index) {
  OptDesc* mm = main_menu();
  if (!mm || !OptIsPage(mm) || !mm->p.child_head) return nullptr;
  OptDesc* first = mm->p.child_head;
  OptDesc* c = first;
  for (int k = 0; c && k < kOptCount; ++k) {
    if (index == kPrivItemExport ? c->id == kOptVideoExport
                                 : static_cast<int8_t>(c->priv_idx) == index)
      return c;
    c = c->next;
    if (c == first) break;
  }
  return nullptr;
}
