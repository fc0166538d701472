/*
 * Builds the account, second-password and authority lists, and runs the entry state that replaces
 * a password. Entering a page fills one program-wide list from the configuration block; the list
 * keys then change values in that list, and a confirm writes them to the block or opens the name
 * keyboard or the password entry. The entry state gathers digits per monitor, and its ENTER
 * handling wants the same number twice before it stores anything. The list, the first typed number
 * and its stage flag are shared by the monitors, while the account row being edited is kept per
 * monitor.
 */
#include "menu/callback_passwd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/keymap.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/user_priv.h"
#include "core/web_users.h"
#include "menu/menu_records.h"
#include "ui/live_ops.h"
#include "ui/menu_tables.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/osd_text.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/virt_kb.h"

namespace {

using namespace menu_rec;

constexpr int kMsgTooShort = 2, kMsgMismatch = 3, kMsgChangedOk = 4, kMsgDefaultsOk = 35, kMsgChanging = 76,
              kMsgKeyinAgain = 217, kMsgLoadingDefaults = 229;
// Tested at ENTER for the first and the second typing alike.
constexpr int kMinDigits = 4;
constexpr size_t kSecondLen = 16;

constexpr size_t kAuthLabelLen = 20;  // an authority item's stored label

// The account row each monitor's entry page edits; -1 none.
int g_row[kMaxMonitors] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The two stages of an entry, program-wide.
bool g_first_done = false;
// The first typing, valid while g_first_done is set and zeroed once the second one matches.
uint32_t g_first = 0;

// The list of the page entered last.
int g_list_page = 0;
// UpdateCurrList and MENU_AccountList receive this object's address, and its rows point into
// g_items and g_texts, so these arrays must stay in static storage.
ListDesc g_list{};
ListItem g_items[32];
int g_func[32];  // Authority Setup: entry index, +16 for the covert level
char g_texts[32][24];

// Points straight into the configuration block, so a write through it changes the configuration at
// once. The index is not tested here; callers keep it within the account table.
tUserRecord* user(StateDesc* sd, int i) {
  return reinterpret_cast<tUserRecord*>(sd->pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i));
}
tPrivEntry* priv(StateDesc* sd, int i) {
  return reinterpret_cast<tPrivEntry*>(sd->pCfg->raw + kCfgPrivs + sizeof(tPrivEntry) * static_cast<size_t>(i));
}
// Second passwords lie in a table of their own, 16 bytes per account, apart from the user records:
// account 2 starts 32 bytes into it.
char* second(StateDesc* sd, int i) {
  return reinterpret_cast<char*>(sd->pCfg->raw + kCfgSecondPasswords + kSecondLen * static_cast<size_t>(i));
}
// A stored language beyond the message tables falls back to row 0, which keeps the table lookups
// in bounds.
int lang(const StateDesc* sd) {
  const int l = sd->pCfg->raw[kCfgLanguage];
  return l < kMsgLanguages ? l : 0;
}
// The lists show a level without the blanks it is stored with.
const char* level_text(const StateDesc* sd, int level) {
  // Nine labels exist, so a level outside 0-8 takes label 0.
  const char* t = g_LevelLabels[lang(sd)][level >= 0 && level <= 8 ? level : 0];
  while (*t == ' ') ++t;
  return t;
}
int clamp_level(int v) { return v < 0 ? 0 : v > 8 ? 8 : v; }
// A stored name may fill its field without a terminator.
void name_of(StateDesc* sd, int i, char* out) {
  // out needs one byte more than the name field, for the terminator added below.
  const tUserRecord* u = user(sd, i);
  const size_t n = strnlen(u->name, sizeof u->name);
  memcpy(out, u->name, n);
  out[n] = 0;
}

void export_users(StateDesc* sd) { DVR_ExportWebUsers(sd, 0); }

// Brand 14: without password protection no camera stays covert, and the two
// covert items of the camera page cannot be changed.
constexpr int kOptCovertItems[2] = {206, 541};
// run_items also runs the load event of the two covert items, so that their values follow the
// flags just cleared. A change of the switch asks for this; loading the switch's own value does
// not.
void covert_follows_protection(StateDesc* sd, int mon, bool run_items) {
  if (sd->brand_id != 14) return;
  const bool on = sd->pCfg->raw[kCfgPassword] & 1;
  if (!on) {
    for (int ch = 0; ch < kCfgChannels; ++ch) {
      // The flag word is big-endian inside the camera record. Reading, masking and writing it back
      // leaves the camera's other flags as they were.
      const size_t off = CFG_CamRecOff(ch) + kCamEvtWord;
      wr_be32(sd->pCfg->raw, off, rd_be32(sd->pCfg->raw, off) & ~kCamFlagCovert);
    }
    sd->covert_mask = 0;
  }
  // Runs for both positions of the switch, so turning protection on makes the two items changeable
  // again.
  for (int id : kOptCovertItems) {
    set_readonly(id, !on);
    if (OptDesc* o = rec(id); o && run_items) OptCall(o, mon, kOptEvLoad, sd, 0);
  }
}

// True for the pages that take digits: the two edit pages and the id range from kOptAdmin1Password
// to kOptUser3Password. In that range the descriptor must also be the registered record for its
// id.
bool entry_page(const OptDesc* o) {
  return is(o, kOptEditPassword) || is(o, kOptEditDoublePassword) ||
         (o && o->id >= kOptAdmin1Password && o->id <= kOptUser3Password && o == rec(o->id));
}

// Account 0 gets its fixed name back whenever an account list is built. The field is zeroed first
// because the five copied bytes bring no terminator.
void force_admin_name(StateDesc* sd) {
  tUserRecord* u = user(sd, 0);
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, "admin", 5);
}

// "%s Password" or "%s 2nd PWD" over the field.
void title_line(int mon, StateDesc* sd, bool second_pwd) {
  const int row = g_row[mon];
  // Pages entered without an account row get no title.
  if (row < 0) return;
  char name[16];
  name_of(sd, row, name);
  OsdShowTestMsg(mon, second_pwd ? "%s 2nd PWD" : "%s Password", name);
}

// The digits are cleared before drawing, so the field comes up empty.
void start_entry(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  PasswdClearDigits(m);
  OsdDrawPasswdField(mon, sd);
}

// Serves both account pages: doubles selects the second-password page with its ON/OFF switch,
// otherwise the page with name, password and authority. List row r is account r, and list_confirm
// relies on that.
void build_accounts(StateDesc* sd, bool doubles) {
  force_admin_name(sd);
  g_list = ListDesc{};
  g_list.items = g_items;
  g_list.col_cnt = 4;
  // Column 0 cannot be selected, so the cursor starts on column 1.
  g_list.col_sel = 1;
  g_list.header[0] = "Account";
  g_list.header[1] = doubles ? "Switch" : "ID";
  g_list.header[2] = doubles ? "2nd PWD" : "PWD";
  g_list.header[3] = !doubles && sd->brand_id == 243 ? "PRIVILEGE" : "Authority";
  static constexpr int8_t kWidth[4] = {16, 6, 8, 11};
  for (int c = 0; c < 4; ++c) g_list.width[c] = kWidth[c];
  g_list.kind[0] = kListColFixedText;
  g_list.no_select[0] = 1;
  // With doubles, column 1 stays a changeable value for the switch. Without it, columns 1 and 2
  // both hold a fixed "Edit" and the authority in column 3 is the value to change.
  g_list.kind[doubles ? 2 : 1] = kListColFixedText;
  g_list.kind[2] = kListColFixedText;
  // The second-password page shows the authority for information; it is changed on the accounts
  // page.
  if (doubles) g_list.no_select[3] = 1;
  g_list.count = kMenuAccounts;
  for (int r = 0; r < kMenuAccounts; ++r) {
    ListItem& it = g_items[r];
    it = ListItem{};
    const tUserRecord* u = user(sd, r);
    name_of(sd, r, g_texts[r]);
    it.head[0] = static_cast<uint8_t>(r);
    // The row keeps a pointer to this text, not a copy, so a later build replaces what an older
    // list showed.
    it.text[0] = g_texts[r];
    it.text[3] = level_text(sd, u->level);
    it.value[3] = clamp_level(u->level);
    it.range[3] = {0, 8};
    if (doubles) {
      it.value[1] = u->flags & 1;
      it.range[1] = {0, 1};
      it.text[1] = it.value[1] ? "ON" : "OFF";
      it.text[2] = "Edit";
    } else {
      it.text[1] = "Edit";
      it.text[2] = "Edit";
    }
  }
  UpdateCurrList(sd, &g_list);
}

// Appends a row for one level. func tells list_confirm where to store it: 3 means entry 3's own
// level, 19 (3 + 16) its covert level.
void add_auth_row(const StateDesc* sd, const char* text, int func, int level) {
  const int n = g_list.count;
  // Sixteen entries with up to two rows give at most 32, exactly the size of the arrays.
  if (n >= 32) return;
  ListItem& it = g_items[n];
  it = ListItem{};
  snprintf(g_texts[n], sizeof g_texts[n], "%.23s", text);  // the column is 24 wide
  it.text[0] = g_texts[n];
  it.value[1] = clamp_level(level);
  it.range[1] = {0, 8};
  it.text[1] = level_text(sd, level);
  // Skipped entries leave gaps, so the row number is not the entry number. If entry 0 is hidden
  // and entry 1 is shown, row 0 maps to entry 1.
  g_func[n] = func;
  g_list.count = n + 1;
}

// Lists the authority entries in use. The first six take their names from a label table, the
// others from the menu page they guard, or dashes when there is no such page.
void build_authority(StateDesc* sd) {
  g_list = ListDesc{};
  g_list.items = g_items;
  g_list.col_cnt = 2;
  g_list.col_sel = 1;
  g_list.header[0] = "   Item";
  g_list.header[1] = "Authority";
  g_list.width[0] = 24;
  g_list.width[1] = 11;
  g_list.kind[0] = kListColFixedText;
  g_list.no_select[0] = 1;
  const bool six_only = sd->brand_id == 245 || sd->brand_id == 194 || sd->brand_id == 195;
  for (int i = 0; i < 16; ++i) {
    const tPrivEntry* p = priv(sd, i);
    // An entry without flags has no row, and three brands stop after the first six entries.
    if (p->flags == 0 || (i >= 6 && six_only)) continue;
    char text[40];
    if (i < 6) {
      snprintf(text, sizeof text, "%s", g_AuthFuncLabels[lang(sd)][i]);
    } else {
      const OptDesc* page = DVR_GetAuthorityItem(i);
      if (page) snprintf(text, sizeof text, " %s", OptName(page));
      else snprintf(text, sizeof text, " -------------");
    }
    // Bit 0 gives a row for the entry's level and bit 4 one for its covert level, so flags 0x11
    // produce two rows.
    if (p->flags & 1) {
      // The stored byte is read as signed: 0xFF becomes -1, which the row clamps to 0.
      add_auth_row(sd, text, i, static_cast<int8_t>(p->level));
      COM_DBG("[%d/%d] [%s] level = %d\n", i, 16, text, static_cast<int8_t>(p->level));
    }
    if (p->flags & 0x10) {
      add_auth_row(sd, "Covert Camera", i + 16, static_cast<int8_t>(p->adv_level));
      COM_DBG("[%d/%d] [%s] adv_level = %d\n", i, 16, text, static_cast<int8_t>(p->adv_level));
    }
  }
  UpdateCurrList(sd, &g_list);
}

// Copies the stored levels onto the menu pages they guard, converted by DVR_LevelToPriv. Runs when
// the User Management page is built; a page whose entry has no flags keeps its level.
void set_page_levels(StateDesc* sd) {
  DVR_UpdateAuthorityLevels(sd);
  for (int i = 0; i < 16; ++i) {
    const tPrivEntry* p = priv(sd, i);
    OptDesc* page = p->flags ? DVR_GetAuthorityItem(i) : nullptr;
    if (!page) continue;
    page->level = DVR_LevelToPriv(static_cast<int8_t>(p->level));
    COM_DBG("[%d][%s] auth_level = %d\n", i, OptName(page), page->level);
  }
}

// Brings the selected value into range after an up or down key and refreshes its text. The
// configuration stays untouched until list_confirm.
int32_t list_step(StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  ListItem& it = g_items[g_list.sel];
  const int col = g_list.col_sel;
  if ((g_list_page == kOptAccounts && col == 3) || (g_list_page == kOptAuthority && col == 1)) {
    // Levels stop at the ends: 9 becomes 8 and -1 becomes 0.
    it.value[col] = clamp_level(it.value[col]);
    it.text[col] = level_text(sd, it.value[col]);
  } else if (g_list_page == kOptDoublePasswords && col == 1) {
    int& v = it.value[1];
    // The switch wraps round instead: 2 becomes 0 and -1 becomes 1.
    v = v >= 2 ? 0 : v < 0 ? 1 : v;
    it.text[1] = v ? "ON" : "OFF";
  }
  return 2;
}

// Opens the keyboard on an account's name, with the present name as its starting text. Returns 0
// with the keyboard up, or 1 when the edit item cannot take text.
int32_t open_name_keyboard(int mon, StateDesc* sd, int row) {
  OptDesc* item = rec(kOptEditUserName);
  if (!item || !item->v.optlist || !item->v.arg_vec) return 1;
  char name[16];
  name_of(sd, row, name);
  COM_DBG("Edit [%02d][%s] Username\n", row, name);
  // apply reads this index back to learn which account the typed name belongs to.
  item->v.arg_idx = row;
  const int len = item->v.arg_vec[row];
  if (len <= 1) return 1;
  // The text slots lie side by side: with a length of 16, row 2 starts at byte 32. One byte of the
  // slot is kept for the terminator.
  char* slot = item->v.optlist + static_cast<size_t>(row) * static_cast<size_t>(len);
  memset(slot, 0, static_cast<size_t>(len));
  memcpy(slot, name, std::min(strlen(name), static_cast<size_t>(len - 1)));
  gen_virtkb(sd, 0);
  set_virtkb_text(OptName(item), name, static_cast<int>(strlen(name)), len - 1);
  set_virtkb_passwd_mask(0);
  draw_virtkb(mon, 1, 1);
  MonDesc& m = sd->mon[mon];
  m.cur_node = item;
  m.prev_state = &StateFunc_ListMenu;
  m.cur_state = &StateFunc_VirtKb;
  return 0;
}

// Moves the monitor from the list to the password entry for one account. Returns 0 once the entry
// is shown, 1 when the page does not exist.
int32_t open_entry(int mon, StateDesc* sd, int row, bool second_pwd) {
  MonDesc& m = sd->mon[mon];
  OptDesc* page = rec(second_pwd ? kOptEditDoublePassword : kOptEditPassword);
  if (!page) return 1;
  char name[16];
  name_of(sd, row, name);
  m.cur_node = page;
  // Must be set before title_line, which takes the account name from it; enter later stores the
  // password under this row.
  g_row[mon] = row;
  COM_DBG(second_pwd ? "Edit [%02d][%s] 2nd PWD\n" : "Edit [%02d][%s] Password\n", row, name);
  m.prev_state = &StateFunc_ListMenu;
  m.cur_state = &StateFunc_Passwd;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  OsdRedrawMenu(mon, sd);
  title_line(mon, sd, second_pwd);
  start_entry(mon, sd);
  return 0;
}

// Returns 2 when nothing was done, 1 to finish the edit in the list, and 0 when the keyboard or
// the password entry has taken over.
int32_t list_confirm(int mon, StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  const int row = g_list.sel;
  ListItem& it = g_items[row];
  const int col = g_list.col_sel;
  char name[16];
  if (g_list_page == kOptAccounts) {
    // Stands before the test for row 0, so the admin account's password can still be changed.
    if (col == 2) return open_entry(mon, sd, row, false);
    if (row == 0) return 1;  // the admin account keeps its name and level
    if (col == 1) return open_name_keyboard(mon, sd, row);
    if (col == 3) {
      user(sd, row)->level = static_cast<uint8_t>(clamp_level(it.value[3]));
      name_of(sd, row, name);
      COM_DBG("Confirm [%02d][%s] Authority to %d\n", row, name, user(sd, row)->level);
      return 1;
    }
  } else if (g_list_page == kOptDoublePasswords) {
    if (col == 2) return open_entry(mon, sd, row, true);
    if (col == 1) {
      tUserRecord* u = user(sd, row);
      // Bit 0 is the second-password switch; the account's other flags are kept.
      u->flags = static_cast<uint8_t>((u->flags & ~1) | (it.value[1] ? 1 : 0));
      return 1;
    }
  } else if (g_list_page == kOptAuthority && col == 1) {
    const int f = g_func[row];
    const int level = clamp_level(it.value[1]);
    COM_DBG("Confirm [%02d/%02d][%s] Authority to %d\n", row, g_list.count, g_texts[row], level);
    // The low four bits give the entry: 19 & 15 is 3, and a value above 15 selects its covert
    // level.
    tPrivEntry* p = priv(sd, f & 15);
    if (f > 15) {
      p->adv_level = static_cast<uint8_t>(level);
    } else {
      p->level = static_cast<uint8_t>(level);
      // The guarded page takes the new level at once instead of waiting for set_page_levels at the
      // next build.
      if (OptDesc* page = DVR_GetAuthorityItem(f)) {
        page->level = DVR_LevelToPriv(level);
        COM_DBG("[%s] auth_level = %d\n", OptName(page), page->level);
      }
    }
    return 1;
  }
  return 2;
}

// Shows a result box and lets the monitor wait for a key, with back recorded as the state to
// return to. Returns 99, box shown.
int32_t any_key(int mon, StateDesc* sd, const StateRoutine* back, int colour, int msg) {
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, colour, 0, 0, "%s", MsgTable[lang(sd)][msg]);
  m.prev_state = back;
  m.cur_state = &StateFunc_AnyKeyReturn;
  return 99;
}

// Carries a changed item's value into the configuration or the monitor's login name. The result is
// 2, except after loading the default users, where a box is left up.
int32_t apply(int mon, StateDesc* sd, OptDesc* opt) {
  uint8_t* b = sd->pCfg->raw;
  MonDesc& m = sd->mon[mon];
  const int32_t v = opt->v.arg_vec ? opt->v.arg_vec[0] : 0;
  if (is(opt, kOptEnablePassword) || is(opt, kOptPasswordProtection)) {
    // Bit 0 is the switch; the byte's other bits are the key lock's.
    const int was = b[kCfgPassword] & 1;
    // An unchanged switch ends here, so confirming the same value does not ask for a new login.
    if (was == (v ? 1 : 0)) return 2;
    COM_DBG("[%s] changed from [%s] to [%s]\n", OptName(opt), was ? "ON" : "OFF", v ? "ON" : "OFF");
    b[kCfgPassword] = static_cast<uint8_t>((b[kCfgPassword] & ~1) | (v ? 1 : 0));
    sd->login_changed = 1;  // leaving the menu logs the monitors in again
    // Two items on different pages show this one switch, so both are set.
    set_value(kOptEnablePassword, v ? 1 : 0);
    set_value(kOptPasswordProtection, v ? 1 : 0);
    covert_follows_protection(sd, mon, true);
    return 2;
  }
  if (is(opt, kOptInputUserName)) {
    // The typed name is the one the password page checks.
    int size = 0;
    const char* text = OptKbText(opt, &size);
    memset(m.user_name, 0, sizeof m.user_name);
    // Copies at most one byte less than the field, so the zero fill above leaves a terminator.
    if (text) memcpy(m.user_name, text, strnlen(text, std::min(static_cast<size_t>(size), sizeof m.user_name - 1)));
    COM_DBG("Mon%02d : [%s] login\n", mon, m.user_name);
    return 2;
  }
  if (is(opt, kOptEditUserName)) {
    const int row = opt->v.arg_idx;
    int size = 0;
    const char* text = OptKbText(opt, &size);
    // Row 0 is refused here as well, which keeps the admin name fixed whatever index the item
    // holds.
    if (!text || row <= 0 || row >= kMenuAccounts) return 2;
    tUserRecord* u = user(sd, row);
    memset(u->name, 0, sizeof u->name);
    memcpy(u->name, text, strnlen(text, std::min(static_cast<size_t>(size), sizeof u->name - 1)));
    COM_DBG("[%d] : [%s]\n", row, u->name);
    export_users(sd);
    return 2;
  }
  if (is(opt, kOptLoadDefaultUsers)) {
    if (v != 1) return 2;
    CFG_LoadDefaultUserConfig(sd->pCfg);
    OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", MsgTable[lang(sd)][kMsgLoadingDefaults]);
    // The web users are written out after the defaults are in the block, so they match the new
    // accounts.
    export_users(sd);
    opt->v.arg_vec[0] = 0;
    // The current state is read before any_key replaces it, so the key press leads back to the
    // page that was showing.
    return any_key(mon, sd, m.cur_state.load(), 2, kMsgDefaultsOk);
  }
  if (is(opt, kOptAutoKeyLock)) {
    // The byte holds other key-lock bits too, so just the automatic one is set or cleared.
    b[kCfgKeyLock] = static_cast<uint8_t>(v ? (b[kCfgKeyLock] | kKeyLockAuto) : (b[kCfgKeyLock] & ~kKeyLockAuto));
    return 2;
  }
  return 2;
}

// Fills an item's value from the configuration. The caller has checked that arg_vec exists. The
// two load-defaults items start at 0, so a visit does not show an earlier choice.
int32_t load(StateDesc* sd, OptDesc* opt) {
  uint8_t* b = sd->pCfg->raw;
  if (is(opt, kOptEnablePassword) || is(opt, kOptPasswordProtection)) {
    opt->v.arg_vec[0] = b[kCfgPassword] & 1;
    covert_follows_protection(sd, sd->cur_mon, false);
  }
  else if (is(opt, kOptLoadFactoryPassword) || is(opt, kOptLoadDefaultUsers)) opt->v.arg_vec[0] = 0;
  else if (is(opt, kOptAutoKeyLock)) opt->v.arg_vec[0] = (b[kCfgKeyLock] & kKeyLockAuto) ? 1 : 0;
  return 2;
}

// The list page or the menu page an entry goes back to.
const StateRoutine* parent_state(const OptDesc* page) {
  // A missing page, or one without a parent, goes to the plain menu.
  return page && page->parent && page->parent->kind == kOptListPage ? &StateFunc_ListMenu : &StateFunc_Menu;
}

// Abandons the entry and returns to the page's parent. Dropping the stage flag makes the next
// entry start with a first typing again.
int32_t leave_entry(MonDesc& m) {
  g_first_done = false;
  OptDesc* page = m.cur_node;
  if (page && page->parent) m.cur_node = page->parent;
  m.prev_state = &StateFunc_Passwd;
  // Uses the saved page, because cur_node may already be its parent by now.
  m.cur_state = parent_state(page);
  OsdResetKeypad();
  return 1;
}

// Handles ENTER in the password entry. The first typing is kept and asked for again; a matching
// second one is stored under the monitor's account row. A typing that is too short, or a mismatch,
// starts over from the first.
int32_t enter(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  OsdResetKeypad();
  if (m.pw_digits < kMinDigits) {
    // Also discards a good first typing: after 1234 and then 123, the next entry counts as a first
    // one.
    g_first_done = false;
    PasswdClearDigits(m);
    return any_key(mon, sd, &StateFunc_Passwd, 2, kMsgTooShort);
  }
  const uint32_t typed = static_cast<uint32_t>(strtoul(m.pw_text, nullptr, 10));
  // Emptied once the number is taken, so the second typing starts with a blank field.
  PasswdClearDigits(m);
  if (!g_first_done) {
    g_first = typed;
    g_first_done = true;
    OsdRedrawMenu(mon, sd);
    OsdShowTestMsg(mon, "%s", MsgTable[lang(sd)][kMsgKeyinAgain]);
    OsdDrawPasswdField(mon, sd);
    return 99;
  }
  // Cleared before the comparison, so that a mismatch leads back to the first typing.
  g_first_done = false;
  if (typed != g_first) return any_key(mon, sd, &StateFunc_Passwd, 2, kMsgMismatch);
  g_first = 0;
  OptDesc* page = m.cur_node;
  const int row = g_row[mon];
  OsdShowMessageBox(mon, 1, 10, 0, 0, "%s", MsgTable[lang(sd)][kMsgChanging]);
  if (row < 0 || row >= kMenuAccounts) {
    COM_DBG("Invalid pCurItem [%s]\n", OptName(page));
  } else {
    char name[16];
    name_of(sd, row, name);
    char text[16];
    // A 32-bit number has at most ten digits, so it fits with its terminator. Written from the
    // number, the text carries no leading zeros.
    snprintf(text, sizeof text, "%u", typed);
    // The new password is never printed.
    if (is(page, kOptEditDoublePassword)) {
      // The whole slot is zeroed first, so no digits of a longer old password remain behind a
      // shorter new one.
      memset(second(sd, row), 0, kSecondLen);
      memcpy(second(sd, row), text, strlen(text));
      COM_DBG("Changing [%02d][%s] 2nd pwd\n", row, name);
    } else {
      tUserRecord* u = user(sd, row);
      memset(u->password, 0, sizeof u->password);
      memcpy(u->password, text, strlen(text));
      COM_DBG("Changing [%02d][%s] pwd\n", row, name);
      // The web users are written out after the main password changes; a second password is stored
      // without this step.
      export_users(sd);
    }
    // The plain digits are wiped from the stack once stored.
    memset(text, 0, sizeof text);
  }
  if (page && page->parent) m.cur_node = page->parent;
  any_key(mon, sd, parent_state(page), 2, kMsgChangedOk);
  return 0;
}

}  // namespace

// The address stays the same; the contents change with the next list page entered.
ListDesc* MENU_AccountList() { return &g_list; }

// Routes the menu events of these pages: build sets the page levels, enter prepares a list or the
// digit entry, load and apply move single values, and the list events work on the selected row. 2
// is the result when there is nothing further to do, and 99 when the digit entry is up.
int32_t Callback_Passwd(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || mon < 0 || mon >= kMaxMonitors) return 2;
  switch (event) {
    case kOptEvBuild:
      if (is(opt, kOptUserManagement)) set_page_levels(sd);
      return 2;
    case kOptEvEnter:
      if (entry_page(opt)) {
        OsdRedrawMenu(mon, sd);
        if (is(opt, kOptEditPassword) || is(opt, kOptEditDoublePassword)) {
          title_line(mon, sd, is(opt, kOptEditDoublePassword));
        } else {
          // The direct password pages belong to no account row, so a row left from an earlier edit
          // is dropped.
          g_row[mon] = -1;
        }
        start_entry(mon, sd);
        return 99;
      }
      if (is(opt, kOptUserManagement)) {
        // Puts the load-defaults choice back to 0 on entering the page, as the last branch does
        // for the factory password item.
        set_value(kOptLoadDefaultUsers, 0);
      } else if (is(opt, kOptAccounts) || is(opt, kOptDoublePasswords)) {
        g_list_page = opt->id;
        build_accounts(sd, is(opt, kOptDoublePasswords));
      } else if (is(opt, kOptAuthority)) {
        g_list_page = opt->id;
        build_authority(sd);
      } else {
        set_value(kOptLoadFactoryPassword, 0);
      }
      return 2;
    case kOptEvLoad:
      // load writes arg_vec[0] without a test of its own, so items without a value vector are kept
      // out here.
      return opt->kind == kOptValue && opt->v.arg_vec ? load(sd, opt) : 2;
    case kOptEvListUp:
    case kOptEvListDown:
      return list_step(sd);
    case kOptEvListConfirm:
      return list_confirm(mon, sd);
    case kOptEvApply:
      return opt->kind == kOptValue ? apply(mon, sd, opt) : 2;
    default:
      return 2;
  }
}

// One pass of the entry state for a monitor. A click on the on-screen keypad comes first, then
// ESC, ENTER, LEFT to erase a digit, and the channel keys as digits; the first match ends the
// pass.
int32_t Routine_Passwd(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  if (!sd || !sd->pCfg || mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  using namespace live;
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  const int32_t click = PasswdKeypadClick(m, mon, sd, n, true);
  if (click >= 0) return click;
  if (pressed(n, p, kKeyEsc)) {
    DVR_KeyBeep();
    const OptDesc* page = m.cur_node;
    COM_DBG("[%s() %d] [%s] ESC to parent menu: \"%s\"\n", "StateFunc_Passwd", __LINE__, OptName(page),
            page && page->parent ? OptName(page->parent) : "");
    // The digits are removed before leaving, so a half-typed password does not stay in the
    // monitor's buffer.
    PasswdClearDigits(m);
    return leave_entry(m);
  }
  if (pressed(n, p, kKeyEnter)) return enter(mon, sd);
  if (pressed(n, p, kKeyLeft)) {
    PasswdEraseDigit(m, mon, sd);
    return kStateBoxShown;
  }
  // Channel keys 1 to 9 serve as digits, as far as the unit has channels: 4 channels give 1-4, 16
  // channels give 1-9.
  const int digits = std::min(9, static_cast<int>(sd->total_chnr));
  for (int k = 1; k <= digits; ++k) {
    if (ch_pressed(sd, n, p, k)) {
      PasswdAppendDigit(m, mon, sd, k);
      return kStateBoxShown;
    }
  }
  return kStateRedrawNone;
}

const char* MENU_LevelLabel(int lang, int level) {
  if (level < 0 || level > 8) return nullptr;
  // An unknown language falls back to row 0, while an unknown level has already returned null.
  // Lead blanks are kept here, unlike in level_text.
  return g_LevelLabels[lang >= 0 && lang < kMsgLanguages ? lang : 0][level];
}

int MENU_AuthorityLabel(int lang, int item, char* out) {
  // Emptied first, so the caller has a valid string even when the item is refused.
  out[0] = '\0';
  if (item < 0 || item >= 16) return -1;
  if (lang < 0 || lang >= kMsgLanguages) lang = 0;
  char text[64];
  if (item < 6) {
    snprintf(text, sizeof text, "%s", g_AuthFuncLabels[lang][item]);
  } else if (const OptDesc* page = DVR_GetAuthorityItem(item)) {
    // Takes the page's label in the requested language, which may differ from the menu's own, and
    // falls back to OptName when that label is missing.
    const char* name = page->label && page->label[lang] ? page->label[lang] : OptName(page);
    snprintf(text, sizeof text, " %s", name);
  } else {
    snprintf(text, sizeof text, " -------------");
  }
  // Pads or cuts to exactly 20 characters: a five-letter text gets 15 trailing blanks. With the
  // terminator, 21 bytes are written.
  snprintf(out, kAuthLabelLen + 1, "%-20.20s", text);
  return 0;
}
