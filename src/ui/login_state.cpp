// The password page of the login (state 16) and the notice states that
// wait for a key (0, 1 and 6).
#include <cstring>

#include "board/fpga.h"
#include "board/platform.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "core/user_priv.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"
#include "ui/opt_index.h"

using namespace live;

namespace {

// Limits the digits accepted by PasswdAppendDigit; pw_text needs one byte more for the terminator.
constexpr int kMaxDigits = 8;
constexpr int kReqCovertView = 10;
constexpr uint8_t kKbBackspace = 129;

const char* const kCaller = "StateFunc_PasswdVerify";

tLiveOps& ops() { return *UI_LiveOps(); }

// Points straight into the configuration block, so pCfg must be set and i must stay below
// kCfgUserCount.
const tUserRecord* user(const StateDesc* sd, int i) {
  return reinterpret_cast<const tUserRecord*>(sd->pCfg->raw + kCfgUsers + sizeof(tUserRecord) * i);
}
// Stored texts may fill their field without a terminator.
bool text_equals(const char* stored, size_t field, const char* typed) {
  // The lengths must agree before the bytes are compared, so a prefix never matches: stored "1234"
  // against typed "123" fails on 4 != 3.
  const size_t n = strnlen(stored, field);
  return n == strlen(typed) && memcmp(stored, typed, n) == 0;
}

// Keeps both forms of the rank: login holds the converted privilege that menu items are compared
// with, auth_level the raw level from the user record.
void grant(MonDesc& m, int i, int level) {
  m.login = DVR_LevelToPriv(level);
  m.auth_level = level;
  m.login_user = static_cast<uint8_t>(i);
  m.login_fails = 0;
}

// A failed verification: logged out, counted, nothing replayed.
int32_t mismatch(MonDesc& m, int mon, StateDesc* sd) {
  // Going back to 0 also makes the next attempt start with the first password again, even if the
  // second one failed.
  m.passwd.active = 0;
  m.login = 0;
  m.auth_level = 0;
  ++m.login_fails;
  sd->live_request = 0;
  PasswdClearDigits(m);
  return CancelPasswdMenu(mon, sd);
}

// After the check: what asked for the login goes on.
int32_t carry_on(MonDesc& m, int mon, StateDesc* sd) {
  // A login also lifts the key lock, ahead of the branches below, so playback, menu and live view
  // are all entered unlocked.
  if (keys_locked(sd)) {
    sd->pCfg->raw[kCfgPassword] = 0x81;
    fpga_set_led_menu(mon, 0);
    sd->pCfg->raw[kCfgPassword] &= static_cast<uint8_t>(~0x40);
    set_keys_locked(sd, false);
    OsdShowKeyLockIcon(sd, 0);
  }
  // Playback is settled first and leaves live_request and proc_disk as they are.
  if (m.prev_state.load() == &StateFunc_Playback) {
    m.cur_state = &StateFunc_Playback;
    m.cur_node = nullptr;
    m.redraw = 5;
    return kStateRedrawAll;
  }
  // A disk job waiting for this login shows as 6; it is answered below with 5 to go ahead or 7 to
  // refuse.
  const bool disk_job = sd->proc_disk.load() == 6;
  if (!sd->live_request && !disk_job) {
    DVR_KeyBeep();
    OptDesc* page = FindOptByName("Main Menu");
    m.cur_node = page;
    SetMonPalette(mon, sd, GetOptPalette(mon, sd));
    m.cur_state = &StateFunc_Menu;
    // Puts the cursor on the first entry this user can select. The children form a ring, so the
    // walk ends on returning to the head; if nothing qualifies, the old cursor stays. The unsigned
    // comparison ranks a negative level above any non-negative login.
    if (OptIsPage(page) && page->p.child_head) {
      OptDesc* c = page->p.child_head;
      do {
        if (!c->disabled && !c->readonly && !c->vis_hidden && static_cast<unsigned>(c->level) <= static_cast<unsigned>(m.login)) {
          page->p.cursor = c;
          break;
        }
        c = c->next;
      } while (c && c != page->p.child_head);
    }
    return kStateRedrawAll;
  }
  m.redraw = 3;
  m.cur_state = &StateFunc_Live;
  ops().Playback_IssueCommand(kCaller, kPbCmdIpLive, 1000, 0, nullptr, mon);
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  // A layout index outside 0 to kMaxLayouts - 1 falls back to the first channel list entry.
  if (sd->live_request == kReqCovertView) {
    ops().platform_split_disp(sd, mon);
    OsdShowChInfo(mon, sd, m.ch_list[m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0]);
  }
  if (!disk_job) {
    // Live view replays its request on a map with the fake flag.
    Keymap replay = RELEASE_KEYMAP;
    // Keymap bits are active low: clearing a bit sets the flag or presses the key, here as in the
    // click handling further down. live_request stays set on this path.
    replay.w1 &= ~kKm1Fake;
    ops().DVR_PutKeymap(sd, replay);
    return kStateRedrawNone;
  }
  m.redraw = 0;
  // Without the "Internal Disks" item only the top rank may run the job.
  const OptDesc* disks = GetOptPtr(kOptInternalDisks);
  if (m.login >= (disks ? DVR_GetMenuItemPriv(disks) : kPrivRankMax)) {
    sd->proc_disk = 5;
  } else {
    // A user ranked too low for the job is logged out again, so the refusal leaves nobody logged
    // in on this monitor.
    m.passwd.active = 0;
    m.login = 0;
    m.auth_level = 0;
    sd->proc_disk = 7;
  }
  return kStateRedrawAll;
}

// Checks the typed name and digits against the user records. The loop goes on after a hit, so
// names must be unique: a later record with the same name is checked too and can still turn the
// login down.
int32_t verify(MonDesc& m, int mon, StateDesc* sd) {
  OsdResetKeypad();
  if (!sd->pCfg) return mismatch(m, mon, sd);
  bool accepted = false;
  for (int i = 0; i < kCfgUserCount; ++i) {
    const tUserRecord* u = user(sd, i);
    // Level 0 marks a record that cannot log in; it is passed over even if its name matches.
    if (u->level == 0 || !text_equals(u->name, sizeof u->name, m.user_name)) continue;
    // Second round of a two-password login. The second passwords lie apart from the user records
    // in 16-byte slots, so user 3 starts at offset 48.
    if (m.passwd.active == 2) {
      const char* second = reinterpret_cast<const char*>(sd->pCfg->raw + kCfgSecondPasswords + 16 * i);
      if (!text_equals(second, 16, m.pw_text)) return mismatch(m, mon, sd);
      grant(m, i, u->level);
      COM_DBG("Mon%02d Login : (id, pwd, priv, idx) = (%s, %s, %d/%d, %d)\n", mon, m.user_name, "***", m.login,
              m.auth_level, i);
      m.passwd.active = 0;
      accepted = true;
      continue;
    }
    if (!text_equals(u->password, sizeof u->password, m.pw_text)) return mismatch(m, mon, sd);
    // Flag bit 0 asks for a second password. Nothing is granted yet: the digits are cleared,
    // user_name stays for the next round, and active = 2 sends that round to the branch above.
    if (m.passwd.active == 0 && (u->flags & 1)) {
      m.passwd.active = 2;
      PasswdClearDigits(m);
      OsdClearScreen(mon, 1, 0, 0, 0, 0);
      OptDesc* page = FindOptByName("Password Verification");
      OptCall(page, mon, kOptEvEnter, sd, 0);
      return kStateBoxShown;
    }
    grant(m, i, u->level);
    COM_DBG("Mon%02d Login : [%d](id, pwd, priv, idx) = (%s, %s, %d/%d, %d)\n", mon, sd->live_request, m.user_name,
            "***", m.login, m.auth_level, i);
    ops().platform_split_disp(sd, mon);
    accepted = true;
  }
  PasswdClearDigits(m);
  // A name no record knows is a failed login like a wrong password.
  if (!accepted) return mismatch(m, mon, sd);
  return carry_on(m, mon, sd);
}

}  // namespace

// At eight digits further input is dropped without a beep. The text is terminated after each
// digit, so it can be compared at any moment.
void PasswdAppendDigit(MonDesc& m, int mon, StateDesc* sd, int digit) {
  if (m.pw_digits >= kMaxDigits) return;
  DVR_KeyBeep();
  m.pw_text[m.pw_digits++] = static_cast<char>('0' + digit);
  m.pw_text[m.pw_digits] = '\0';
  OsdDrawPasswdField(mon, sd);
}
void PasswdEraseDigit(MonDesc& m, int mon, StateDesc* sd) {
  if (!m.pw_digits) return;
  DVR_KeyBeep();
  m.pw_text[--m.pw_digits] = '\0';
  OsdDrawPasswdField(mon, sd);
}
// Wipes the whole buffer, not just the count, so no typed digits stay behind.
void PasswdClearDigits(MonDesc& m) {
  m.pw_digits = 0;
  memset(m.pw_text, 0, sizeof m.pw_text);
}

// Handles the pointer before the keys. A result of 0 or more is final for the caller; -1 means go
// on with n, in which OK (12) has become Enter and a right click Esc. right_ends_event decides
// whether a right click also uses up the pointer event.
int32_t PasswdKeypadClick(MonDesc& m, int mon, StateDesc* sd, Keymap& n, bool right_ends_event) {
  if (!m.ptr_evt.load()) return -1;
  const uint32_t w = m.mouse.load();
  const int key = OsdDrawKeypad(mon, sd);
  if (left_change(w) == 1) {
    if (key >= 1 && key <= 9) {
      PasswdAppendDigit(m, mon, sd, key);
      return kStateBoxShown;
    }
    if (key == 10) {
      PasswdEraseDigit(m, mon, sd);
      return kStateBoxShown;
    }
    if (key != 12) return kStateRedrawNone;
    m.ptr_evt = 0;
    n.w0 &= ~kKeyEnter;
  } else if (right_change(w) == 1) {
    if (right_ends_event) m.ptr_evt = 0;
    n.w0 &= ~kKeyEsc;
  } else {
    m.ptr_evt = 0;
  }
  return -1;
}

int32_t Routine_PasswdVerify(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  // Digits are typed with the channel keys, so a 4-channel unit offers 1 to 4 and a 16-channel
  // unit 1 to 9.
  const int digits = sd->total_chnr < 9 ? (sd->total_chnr > 0 ? sd->total_chnr : 0) : 9;

  const int32_t click = PasswdKeypadClick(m, mon, sd, n, false);
  if (click >= 0) return click;

  if (pressed(n, p, kKeyEsc)) {
    PasswdClearDigits(m);
    if (m.prev_state.load() == &StateFunc_Playback) {
      m.cur_state = &StateFunc_Playback;
      m.redraw = 5;
      m.cur_node = nullptr;
      sd->live_request = 0;
      OsdResetKeypad();
      return kStateRedrawAll;
    }
    DVR_KeyBeep();
    m.cur_node = nullptr;
    m.redraw = 3;
    m.passwd.active = 0;
    m.cur_state = &StateFunc_Live;
    ops().Playback_IssueCommand(kCaller, kPbCmdIpLive, 1000, 0, nullptr, mon);
    fpga_set_led_menu(mon, 0);
    OsdResetKeypad();
    DVR_ClrOsdBusyBit(mon != 0 ? 2 : 0);
    DVR_ClrOsdBusyBit(5);
    // Cancelling does not unlock the keys, so the lock icon is shown again.
    if (keys_locked(sd)) OsdShowKeyLockIcon(sd, 1);
    sd->live_request = 0;
    int32_t waiting = 6;
    // Only a job still waiting at 6 is refused; the exchange leaves any other value alone.
    sd->proc_disk.compare_exchange_strong(waiting, 7);
    return kStateRedrawAll;
  }
  if (pressed(n, p, kKeyEnter)) return verify(m, mon, sd);
  // Left counts as long as it is down, so each call erases another digit; backspace needs a fresh
  // press.
  if (down(n, kKeyLeft) || (KM_Char(n) == kKbBackspace && KM_Char(p) != kKbBackspace)) {
    PasswdEraseDigit(m, mon, sd);
    return kStateBoxShown;
  }
  for (int k = 1; k <= digits; ++k) {
    if (ch_pressed(sd, n, p, k)) {
      PasswdAppendDigit(m, mon, sd, k);
      return kStateBoxShown;
    }
  }
  return kStateRedrawNone;
}

int32_t Routine_AnyKeyReturn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  Keymap n = KM_FromU64(keymap);
  const Keymap p = KM_FromU64(prev_keymap);
  MonDesc& m = sd->mon[mon];
  bool click = false;
  if (m.ptr_evt.load()) {
    const uint32_t w = m.mouse.load();
    if (left_change(w) == 1) n.w0 &= ~kKeyEnter, click = true;
    if (right_change(w) == 1) n.w0 &= ~kKeyEsc, click = true;
  }
  // Without a click, a released or unchanged keymap is ignored, so a key held since the notice
  // appeared does not dismiss it.
  if (!click && (n == RELEASE_KEYMAP || n == p)) return kStateRedrawNone;
  DVR_KeyBeep();
  const int32_t r = m.cur_node && m.cur_node->callback ? OptCall(m.cur_node, mon, kOptEvEnter, sd, 0) : 1;
  // Read after the callback has run, so a prev_state it may have set decides where to return.
  const StateRoutine* prev = m.prev_state.load();
  const int pid = prev ? prev->sfidx : -1;
  if (pid == kStatePlaybackIdx || pid == kStatePbPauseIdx || pid == kStatePbZoomIdx || pid == kStateFastburnEnterEscIdx) {
    m.redraw = 5;
    UI_ExportOps()->FastBurn_Set_Mode(mon, kFbModeRedisplay, 0);
  }
  // From the virtual keyboard the way leads to the menu, with this notice recorded as the previous
  // state, instead of swapping the two states.
  if (pid == kStateVirtKbIdx) {
    m.prev_state = &StateFunc_AnyKeyReturn;
    m.cur_state = &StateFunc_Menu;
  } else {
    const StateRoutine* cur = m.cur_state.load();
    m.cur_state = prev ? prev : &StateFunc_Live;
    m.prev_state = cur;
  }
  DVR_ClrOsdBusyBit(4);
  const int now_id = m.cur_state.load()->sfidx;
  if (now_id == kStateLiveIdx) m.redraw = 3;
  if (now_id == kStatePbPauseIdx) fpga_set_led_freeze(mon, 1);
  // If the callback put up a box, a full redraw is withheld so that it does not paint over it.
  return r == kStateBoxShown ? kStateRedrawNone : kStateRedrawAll;
}

int32_t Routine_RemoteBurnNotice(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const uint64_t n = keymap, p = prev_keymap;
  return Routine_AnyKeyReturn(n, p, mon, sd);
}

// Swaps current and previous state on a fresh Enter or Esc. prev_state must be set, as there is no
// fallback to live view here.
int32_t Routine_EnterEscReturn(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const Keymap n = KM_FromU64(keymap), p = KM_FromU64(prev_keymap);
  if (!pressed(n, p, kKeyEnter) && !pressed(n, p, kKeyEsc)) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  return kStateRedrawAll;
}
