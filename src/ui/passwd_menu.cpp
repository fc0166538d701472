// The two-step login: the user name on the on-screen keyboard, then the
// password page; and its end when cancelled or refused.
#include <cstring>

#include "board/fpga.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "ui/live_ops.h"
#include "ui/ch_info.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/virt_kb.h"

namespace {

// Index into a language's row of MsgTable; shown when a login ends on the password page.
constexpr int kMsgPasswordMismatch = 61;

// Falls back to 0 when there is no config block or the stored byte is not below kMsgLanguages, so
// the result can index MsgTable directly.
int language(const StateDesc* sd) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang < kMsgLanguages ? lang : 0;
}

// Brands whose logins start with an empty user name.
bool blank_user_name(uint32_t brand) { return brand == 2 || brand == 7; }


}  // namespace

// The text buffer of a keyboard item and its element size; null for a
// record that has none.
char* OptKbText(OptDesc* item, int* size) {
  if (!item || item->kind != kOptValue || !item->v.optlist || !item->v.arg_vec) return nullptr;
  // An arg_idx outside 0 to count - 1 falls back to slot 0.
  const int idx = item->v.arg_idx >= 0 && item->v.arg_idx < item->v.count ? item->v.arg_idx : 0;
  const int len = item->v.arg_vec[idx];
  if (len <= 0) return nullptr;
  *size = len;
  // The slots lie end to end in optlist: with a size of 32, slot 2 starts at byte 64.
  return item->v.optlist + static_cast<size_t>(idx) * static_cast<size_t>(len);
}

// A login passes through here twice. With passwd.active at 0 it opens the keyboard for the user
// name and registers itself as the done callback; called again with active at 1, it opens the
// password page.
int32_t EnterPasswdMenu(int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  if (!m.passwd.active) {
    OptDesc* item = FindOptByName("Input UserName");
    if (!item) {
      COM_DBG("Mon%02d : no \"Input UserName\" item, no login\n", mon);
      return kStateRedrawNone;
    }
    // Each monitor types into its own slot.
    if (item->kind == kOptValue && mon < item->v.count) item->v.arg_idx = mon;
    m.cur_node = item;
    SetMonPalette(mon, sd, GetOptPalette(mon, sd));
    const char* text = "";
    int size = 0;
    if (char* buf = OptKbText(item, &size)) {
      if (blank_user_name(sd->brand_id)) {
        memset(buf, 0, static_cast<size_t>(size));
      } else {
        const size_t n = strnlen(m.user_name, sizeof(m.user_name));
        // Leaves room for the terminator: a 20-character name in a 16-byte buffer keeps 15
        // characters, and the zero goes to buf[15].
        const size_t keep = n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1;
        memcpy(buf, m.user_name, keep);
        buf[keep] = '\0';
      }
      text = buf;
    }
    gen_virtkb(sd, 0);
    OsdClearScreen(mon, 1, 0, 0, 0, 0);
    char title[128];
    RecodeOptLabel(language(sd), item, title);
    // The length limit excludes the terminator, and is 0 when the item has no buffer.
    set_virtkb_text(title, text, static_cast<int>(strlen(text)), size > 0 ? size - 1 : 0);
    set_virtkb_passwd_mask(0);
    draw_virtkb(mon, 1, 1);
    m.passwd.ret_node = item;
    m.passwd.next = &StateFunc_PasswdVerify;
    m.passwd.done = EnterPasswdMenu;
    m.passwd.cancel = CancelPasswdMenu;
    m.passwd.active = 1;
    // Saved before the next line overwrites cur_state.
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_VirtKb;
    return kStateBoxShown;
  }
  OptDesc* page = FindOptByName("Password Verification");
  m.cur_node = page;
  m.cur_state = &StateFunc_PasswdVerify;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  OptCall(page, mon, kOptEvEnter, sd, 0);
  // Cleared so that the next login starts at the user name again.
  m.passwd.active = 0;
  return kStateBoxShown;
}

// Ends the login from either step. cur_state tells them apart: on the password page a message box
// follows, otherwise the monitor is just redrawn.
int32_t CancelPasswdMenu(int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  m.passwd.active = 0;
  m.redraw = 3;
  m.cur_node = nullptr;
  Playback_IssueCommand("CancelPasswdMenu", kPbCmdIpLive, 1000, 0, nullptr, mon);
  fpga_set_led_menu(mon, 0);
  DVR_ClrOsdBusyBit(mon > 0 ? 2 : 0);
  DVR_ClrOsdBusyBit(5);
  if (live::keys_locked(sd)) OsdShowKeyLockIcon(sd, 1);
  *UI_PendingCallRequest() = tCallMonRequest{};
  // Only a proc_disk of exactly 6 moves on to 7, in one atomic step; the redraw requested above is
  // then withdrawn.
  int32_t waiting = 6;
  if (sd->proc_disk.compare_exchange_strong(waiting, 7)) m.redraw = 0;
  if (m.cur_state.load() != &StateFunc_PasswdVerify) return kStateRedrawAll;
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", MsgTable[language(sd)][kMsgPasswordMismatch]);
  m.prev_state = &StateFunc_Live;
  m.cur_state = &StateFunc_AnyKeyReturn;
  return kStateBoxShown;
}
