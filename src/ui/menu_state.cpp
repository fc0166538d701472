// The menu pages: the cursor walk, entering pages and value edits, and the
// way back out, saving the configuration when the menu is left.
#include <cstring>

#include "board/audio_route.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/osd_text_rec.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/shell_runner.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "ui/arg_kinds.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_states.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"
#include "ui/value_change.h"
#include "ui/virt_kb.h"

namespace {

// Runs the menu pages as a state: MenuState_Menu reads keys and pointer for one monitor, acts on
// its current page and returns a code saying what to redraw. The position lives in MonDesc:
// cur_node is the page, the page's own cursor is the selected row, and cur_state names the routine
// that takes over next. Enter leads to enter_page or enter_value, which may hand over to the list,
// keyboard or value edit states, while Esc leads to escape, which climbs a page or returns to live
// view. Page callbacks are told of entering and leaving and may change the state themselves, so it
// is read again after them.
constexpr uint32_t kSysFlagOpLog = 0x8000;  // "Operation Log"
constexpr int kMsgBuildingLists = 59;
constexpr int kMsgNoItems = 60;
constexpr int kMsgUpgradeWarning = 152;
constexpr uint32_t kBrandLoginEachVisit = 0xF9;
constexpr int kRingLimit = 1024;  // a page never has this many rows

constexpr tMenuStateOps kOps = {CheckAllCurrentConfig, SaveAllCurrentConfig};
// The working copy that escape calls through; UI_MenuStateOps hands it out for replacement.
tMenuStateOps g_ops = kOps;

int language(const StateDesc* sd) {
  const int l = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  // A language without a message table falls back to 0, since the result indexes MsgTable.
  return l < kMsgLanguages ? l : 0;
}
uint32_t sys_flags(const StateDesc* sd) { return sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgSysFlags) : 0; }
bool op_log_on(const StateDesc* sd) { return sys_flags(sd) & kSysFlagOpLog; }
bool password_check(const StateDesc* sd) { return sd->pCfg && (sd->pCfg->raw[kCfgPassword] & 1); }
bool named(const OptDesc* o, const char* name) { return o && !strcmp(OptName(o), name); }

// Decides where the cursor may rest. Rank counts on the Main Menu alone: there a row of level 5 is
// passed over at login 0, while elsewhere the level is ignored.
bool enabled(const OptDesc* o, const MonDesc& m, bool main_menu) {
  if (!o || o->disabled || o->readonly) return false;
  return !main_menu || static_cast<uint32_t>(o->level) <= static_cast<uint32_t>(m.login);
}

int full_channel(const MonDesc& m) { return m.ch_list[0] ? *m.ch_list[0] : 0; }
// Analog channels come first in the numbering: of 16 channels with 4 IP cameras, 0 to 11 are
// analog and 12 upward are IP.
int analog_count(const StateDesc* sd) {
  const int n = sd->total_chnr - sd->total_ipcam;
  return n < 0 ? 0 : n;
}

// A logged-out monitor after the login settings changed, or the unit's
// every-visit login.
void reapply_login(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  // With the check on, the rank drops to 0 and Main Menu rows of a higher level are closed until
  // the rank is raised; with it off, rank 99 opens rows up to that level.
  if (password_check(sd)) {
    m.login = 0;
    m.auth_level = 0;
    m.passwd.active = 0;
  } else {
    m.login = 99;
    m.auth_level = 8;
  }
}

// Moves the state without drawing. With cur_node null, MenuState_Menu has no page to act on.
void to_live(MonDesc& m, int mon) {
  m.cur_node = nullptr;
  m.redraw = 3;
  m.prev_state = &StateFunc_Menu;
  m.cur_state = &StateFunc_Live;
  Playback_IssueCommand("StateFunc_Menu", kPbCmdIpLive, 1000, 0, nullptr, mon);
}

void clear_busy(int mon) {
  DVR_ClrOsdBusyBit(mon > 0 ? 2 : 0);
  DVR_ClrOsdBusyBit(5);
}

int32_t live_again(StateDesc* sd, int mon) {
  MonDesc& m = sd->mon[mon];
  // The layout index selects a channel list, so one out of range is replaced by layout 0.
  const int sp = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
  OsdShowChInfo(mon, sd, m.ch_list[sp]);
  platform_split_disp(sd, mon);
  return kStateRedrawAll;
}

// Blocks the calling thread for 100 ms before the picture and its LED are frozen together.
void freeze_paused(int mon) {
  CLK_SleepMs(100);
  fpga_set_disp_freeze(mon, 1);
  fpga_set_led_freeze(mon, 1);
}

// Returns the first match in ring order, or null. The walk ends at the head or a null link, with
// kRingLimit as a stop for a ring that never leads back to its head.
OptDesc* child_named(OptDesc* page, const char* name) {
  OptDesc* head = page->p.child_head;
  OptDesc* c = head;
  for (int i = 0; c && i < kRingLimit; ++i) {
    if (named(c, name)) return c;
    c = c->next;
    if (c == head) break;
  }
  return nullptr;
}

// The value item that picks the page's channel.
bool picks_channel(const OptDesc* c) {
  // The argument type is looked up for value items alone.
  const ArgKind* kind = c->kind == kOptValue ? ArgKindOf(c->v.argtype) : nullptr;
  return kind && kind->channel;
}

OptDesc* first_camsel(OptDesc* page) {
  OptDesc* head = page->p.child_head;
  OptDesc* c = head;
  for (int i = 0; c && i < kRingLimit; ++i) {
    if (picks_channel(c)) return c;
    c = c->next;
    if (c == head) break;
  }
  return nullptr;
}

// Leaving a page toward a parent stops playback unless the parent shows a
// channel pick while an IP camera is on screen.
bool stops_playback(const StateDesc* sd, const MonDesc& m, OptDesc* parent) {
  OptDesc* head = parent->p.child_head;
  if (!head) return false;
  bool camsel = false;
  OptDesc* c = head;
  for (int i = 0;; ++i) {
    // A broken or endless ring counts as no reason to stop playback.
    if (!c || i >= kRingLimit) return false;
    if (picks_channel(c)) camsel = true;
    c = c->next;
    if (c == head) break;
  }
  // With 12 analog channels, a parent with a channel pick stops playback on channel 5 but not on
  // channel 13.
  return !camsel || full_channel(m) < analog_count(sd);
}

// The cases are tested from special to general: a page without a parent, the Main Menu, Search,
// the page the menu was opened on, and last the plain climb to the parent. Main Menu and Search
// have to come before the climb, or they would be left like ordinary pages, without saving or
// returning to playback.
int32_t escape(int mon, StateDesc* sd, MonDesc& m, OptDesc* node) {
  DVR_KeyBeep();
  if (!node->parent) {
    to_live(m, mon);
    clear_busy(mon);
    return live_again(sd, mon);
  }
  if (named(node, "Main Menu")) {
    // The comparison is made first and its result kept; the configuration is written only when it
    // reports a change.
    const int changed = g_ops.CheckAllCurrentConfig();
    to_live(m, mon);
    if (changed) g_ops.SaveAllCurrentConfig();
    // Output 4 was switched on by MenuState_Menu while this page was current.
    DVR_SetExtIOOutput(4, 0);
    DVR_SetExtIOOutput(2, 0);
    fpga_set_led_menu(mon, 0);
    clear_busy(mon);
    // Changed login settings reach the monitors in monbits_on: a mask of 5 means monitors 0 and 2.
    // The flag is then cleared so this happens once. The every-visit login touches this monitor
    // alone.
    if (sd->login_changed) {
      for (int i = 0; i < 6; ++i)
        if (sd->monbits_on & (1u << i)) reapply_login(sd, i);
      sd->login_changed = 0;
    } else if (sd->brand_id == kBrandLoginEachVisit) {
      reapply_login(sd, mon);
    }
    return live_again(sd, mon);
  }
  if (named(node, "Search")) {
    m.cur_node = nullptr;
    fpga_set_led_search(mon, 0);
    OptCall(node, mon, kOptEvLeave, sd, 0);
    // Search opened from playback goes back to the playback state it came from, with the freeze
    // put back if that was paused; otherwise it ends in live view.
    if (keys::prev_is(m, kStatePlaybackIdx) || keys::prev_is(m, kStatePbZoomIdx) ||
        keys::prev_is(m, kStatePbPauseIdx)) {
      if (keys::prev_is(m, kStatePbPauseIdx)) freeze_paused(mon);
      m.cur_state = m.prev_state.load();
      m.redraw = 5;
    } else {
      to_live(m, mon);
      if (sd->brand_id == kBrandLoginEachVisit) reapply_login(sd, mon);
    }
    return kStateRedrawAll;
  }
  if (node == m.entry_node) {
    OptCall(node, mon, kOptEvLeave, sd, 0);
    to_live(m, mon);
    clear_busy(mon);
    return kStateRedrawAll;
  }
  // Taken before the leave callback, which may itself move cur_node.
  OptDesc* parent = node->parent;
  COM_DBG("[%s() %d] [%s] ESC to parent menu: \"%s\"\n", "StateFunc_Menu", __LINE__, OptName(node),
          OptName(parent));
  OptCall(node, mon, kOptEvLeave, sd, 0);
  // A leave that put up a question or a notice keeps the page.
  if (keys::in_state(m, kStateAnyKeyReturnIdx) || keys::in_state(m, kStateConfirmRecModeIdx))
    return kStateRedrawNone;
  // A leave that moved the monitor up to its page's parent goes on from there:
  // a page entered on its own (the camera sub-pages) is left with it.
  if (m.cur_node && m.cur_node == parent && parent->parent) parent = parent->parent;
  m.cur_node = parent;
  if (sd->total_ipcam > 0) {
    if (named(parent, "Search")) {
      COM_DBG("!!!!If PbState is wrong..fix here!!!!\n");
      CLK_SleepMs(100);
      if (keys::prev_is(m, kStatePbPauseIdx)) {
        fpga_set_disp_freeze(mon, 1);
        fpga_set_led_freeze(mon, 1);
      }
      m.redraw = 4;
    } else if (stops_playback(sd, m, parent)) {
      Playback_IssueCommand("StateFunc_Menu", kPbCmdStop, 1000, 0, nullptr, mon);
    }
  }
  // A parent with its own routine gets control; otherwise the current state stays in charge.
  if (parent->p.routine) {
    m.prev_state = &StateFunc_Menu;
    m.cur_state = parent->p.routine;
  }
  return kStateRedrawAll;
}

// A page with a channel pick starts full screen on the channel shown.
void enter_channel_page(int mon, StateDesc* sd, MonDesc& m, OptDesc* page) {
  OptDesc* cam = first_camsel(page);
  // Pages without a channel pick are left as they are.
  if (!cam || !cam->v.arg_vec) return;
  const int ch = full_channel(m);
  cam->v.arg_vec[0] = ch;
  OptFollowColumn(page, sd, ch);
  const int old = m.sp_mode_idx;
  // The layout in use is remembered before the switch to layout 0, and the display is divided anew
  // only if it was showing another one.
  m.prev_sp_mode_idx = old;
  m.sp_mode_idx = 0;
  // The mask has 32 bits: channel 5 gives 0x20, while channel 32 and above give 0 because the
  // shift would be undefined.
  m.chbits_live = ch < 32 ? 1u << ch : 0;
  if (old != 0) platform_split_disp(sd, mon);
  sd->audio.dsp_mode = 0;
  sd->audio.route = kAudioLiveSingle;
  sd->audio.ach = static_cast<uint8_t>(ch);
  DVR_SetAudioState("StateFunc_Menu", 0, &sd->audio);
  // Monitor 0 alone drives playback here, and not when the query answers 1. An IP channel is
  // switched to live; an analog one stops playback if the unit has IP cameras.
  if (mon == 0 && Playback_IssueCommand("StateFunc_Menu", kPbCmdQuery, 1000, 0, nullptr, mon) != 1) {
    if (ch >= analog_count(sd)) Playback_IssueCommand("StateFunc_Menu", kPbCmdIpLive, 1000, 0, nullptr, mon);
    else if (sd->total_ipcam > 0) Playback_IssueCommand("StateFunc_Menu", kPbCmdStop, 1000, 0, nullptr, mon);
  }
  // Comes last, so the callback finds the value, layout and audio already set for the channel.
  OptCall(cam, mon, kOptEvChanged, sd, 0);
}

bool upgrade_page(const OptDesc* o) {
  return named(o, "Software Upgrade Via Local Device") || named(o, "Software Upgrade Via Internet") ||
         named(o, "FPGA Upgrade Via Local Device");
}

// Makes item the current page, runs its enter callback and selects the state that follows. A
// callback result of 99 suppresses the empty-list notice and, in the ordinary case, the redraw; a
// page without a callback counts as 1.
int32_t enter_page(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item, bool gui) {
  if (op_log_on(sd)) system_log_add(0x08000003, static_cast<uint32_t>(item->id));
  COM_DBG("[%s() %d] [%s] Enter submenu: \"%s\"\n", "StateFunc_Menu", __LINE__, OptName(node), OptName(item));
  m.cur_node = item;
  // The shared column carries over when both pages keep one; -1 marks a page without.
  if (item->p.col_cur != -1 && node->p.col_cur != -1) item->p.col_cur = node->p.col_cur;
  UI_SettleCursor(item, m);
  if (item->kind == kOptSubmenu) enter_channel_page(mon, sd, m, item);
  if (item->kind == kOptListPage) {
    // Upgrade pages stop at the warning: the enter callback is not run here, and
    // StateFunc_EnterListPage takes over.
    if (upgrade_page(item)) {
      OsdShowMessageBox(mon, 1, 14, 0x1080000, 0, "%s", MsgTable[language(sd)][kMsgUpgradeWarning]);
      m.prev_state = &StateFunc_Menu;
      m.cur_state = &StateFunc_EnterListPage;
      return kStateBoxShown;
    }
    // Put up before the callback prepares the list; DVR_OsdClearAll removes it afterwards.
    OsdShowMessageBox(mon, gui ? 0 : 1, 10, 0x40000, 0x100, "%s", MsgTable[language(sd)][kMsgBuildingLists]);
  }
  const int32_t r = item->callback ? OptCall(item, mon, kOptEvEnter, sd, 0) : 1;
  DVR_OsdClearAll(mon);
  if (item->kind == kOptListPage) {
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ListMenu;
    // Read after the callback, which is expected to have installed the list. The list state is
    // already set, so it also receives the keys that follow an empty-list notice.
    ListDesc* list = sd->curr_list;
    if (!list) {
      if (r == 99) {
        if (item->p.routine) m.cur_state = item->p.routine;
      } else {
        OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", MsgTable[language(sd)][kMsgNoItems]);
      }
      COM_DBG("Warning [%s][%p/%p] !curr_list [try UpdateCurrList()]\n", OptName(item), static_cast<void*>(item),
              static_cast<void*>(list));
      return kStateBoxShown;
    }
    if (list->count <= 0) {
      list->sel = 0;
      if (r != 99) OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", MsgTable[language(sd)][kMsgNoItems]);
      return kStateBoxShown;
    }
    // The list may have shrunk since the last visit: with 5 entries a selection of 9 becomes 4,
    // and a negative one becomes 0.
    if (list->sel >= list->count) list->sel = list->count - 1;
    if (list->sel < 0) list->sel = 0;
  } else if (item->p.routine) {
    m.prev_state = &StateFunc_Menu;
    m.cur_state = item->p.routine;
  }
  return r == 99 ? kStateRedrawNone : kStateRedrawAll;
}

// The page itself counts, then its parents up to the root.
bool under(const OptDesc* page, const char* name) {
  for (const OptDesc* o = page; o; o = o->parent)
    if (named(o, name)) return true;
  return false;
}

// The text of a keyboard item goes to the keyboard; Chinese camera titles
// are kept as 16-bit units and shown narrowed while they are plain ASCII.
int32_t open_keyboard(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item) {
  OptValueFields& v = item->v;
  // An index outside the item's values falls back to the first.
  const int idx = v.arg_idx >= 0 && v.arg_idx < v.count ? v.arg_idx : 0;
  const int len = v.arg_vec ? v.arg_vec[idx] : 0;
  if (!v.optlist || len <= 0) return kStateRedrawNone;
  // Texts lie end to end in slots of len bytes: text 2 with slots of 16 starts at byte 32. One
  // byte of a slot is kept for the terminator, so 15 characters may be typed.
  const char* stored = v.optlist + static_cast<size_t>(idx) * static_cast<size_t>(len);
  const int lang = language(sd);
  int mode = 0;
  char text[kVirtKbText + 1] = {};
  int longest = len - 1;
  if (lang == 2) {
    if (under(node, "POS Setup") || under(node, "Text Query Page")) mode = 1;
    snprintf(text, sizeof(text), "%.*s", len, stored);
  } else if (DVR_IsLangChinese() && (named(item, "Camera Title") || named(item, "IP Camera Title"))) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(stored);
    const int units = len / 2;
    int n = 0;
    for (int i = 0; i < units && n < kVirtKbText; ++i) {
      // Units are stored low byte first: bytes 0x43 0x00 give the letter C.
      const uint16_t u = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
      COM_DBG("[0x%04x]\n", u);
      if (u == 0) break;
      const bool alnum = u < 0x80 && ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'));
      // One unit other than a letter or digit, even a space, empties the whole text, so the
      // keyboard opens blank rather than with part of a title.
      if (!alnum) {
        n = 0;
        break;
      }
      text[n++] = static_cast<char>(u);
    }
    text[n] = '\0';
    // Counted in 16-bit units with one kept for the end: 24 bytes allow 11 characters.
    longest = units - 1;
  } else {
    snprintf(text, sizeof(text), "%.*s", len, stored);
  }
  gen_virtkb(sd, mode);
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  char title[128];
  RecodeOptLabel(lang, item, title);
  set_virtkb_text(title, text, static_cast<int>(strlen(text)), longest);
  set_virtkb_passwd_mask(item->password ? 1 : 0);
  // The layout, text and mask are set before this draws them. Nothing is left for the caller to
  // redraw.
  draw_virtkb(mon, 1, 1);
  m.prev_state = &StateFunc_Menu;
  m.cur_state = &StateFunc_VirtKb;
  return kStateRedrawNone;
}

bool picture_item(const OptDesc* o) {
  static const char* const kItems[] = {"Monitor Brightness", "Monitor Contrast", "Monitor Chrominance", "Termination",
                                       "Brightness", "Contrast", "Saturation", "Hue"};
  for (const char* s : kItems)
    if (named(o, s)) return true;
  return false;
}

int32_t enter_value(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item) {
  // Digits and counts from the previous edit would otherwise run into this one.
  memset(gOptEdit.digits, 0, sizeof(gOptEdit.digits));
  gOptEdit.digit_cnt = 0;
  gOptEdit.typed = 0;
  gOptEdit.deletions = 0;
  gOptEdit.repeat = 0;
  const ArgKind* kind = ArgKindOf(item->v.argtype);
  // A kind with its own enter routine decides the next state and the redraw itself.
  if (kind && kind->enter) return kind->enter(mon, sd, m, node, item);
  // The leading space is part of these labels, and the comparison is exact.
  if (named(node, "Search") && (named(item, " From:") || named(item, " End:")))
    return OptCall(item, mon, kOptEvApply, sd, 0);
  m.cur_state = &StateFunc_ValueChange;
  // The picture shows through while it is adjusted.
  if (picture_item(item)) OsdClearScreen(mon, 1, 0, 0, 0, 0);
  return kStateRedrawCursor;
}

int ring_size(OptDesc* page) {
  OptDesc* head = page->p.child_head;
  int n = 0;
  for (OptDesc* c = head; c && n < kRingLimit;) {
    ++n;
    c = c->next;
    if (c == head) break;
  }
  return n;
}

// UP (dir -1) and DOWN (dir 1) over the rows the user may select.
int32_t walk(StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item, int dir) {
  const bool main_menu = named(node, "Main Menu");
  auto step = [dir](OptDesc* o) { return o ? (dir < 0 ? o->prev : o->next) : nullptr; };
  OptDesc* cand = step(item);
  if (!cand) return -1;
  int stride = 1;
  if (main_menu && sd->ui_style == 2) return kStateRedrawNone;
  // This style moves three items at a time, as in a grid three wide: among 9 items, DOWN from item
  // 1 tries 4, then 7, and stops on coming back to 1.
  if (main_menu && sd->ui_style == 4) {
    stride = 3;
    cand = step(step(cand));
  } else if (ring_size(node) < 2) {
    return kStateRedrawNone;
  }
  for (int i = 0; cand && i < kRingLimit; ++i) {
    if (cand == item) return kStateRedrawCursor;
    if (enabled(cand, m, main_menu)) {
      DVR_KeyBeep();
      COM_DBG("[%s() %d] [%s] Change option to \"%s\"\n", "StateFunc_Menu", __LINE__, OptName(node), OptName(cand));
      node->p.cursor = cand;
      return kStateRedrawCursor;
    }
    for (int s = 0; s < stride && cand; ++s) cand = step(cand);
  }
  return kStateRedrawCursor;
}

// LEFT (dir -1) and RIGHT (dir 1) over the elements of a row or the
// columns of a channel's group.
int32_t column(OptDesc* node, OptDesc* item, int dir) {
  OptValueFields& v = item->v;
  // Steps within range. At the end a row that shows all its values wraps, so with 4 of 4 shown,
  // RIGHT from 3 gives 0; a longer row stays at its end without a beep, so with 16 values and 8
  // shown, 15 remains 15.
  auto bump = [&](int32_t& at) {
    const int n = at + dir;
    if (n >= 0 && n < v.count) {
      at = n;
      DVR_KeyBeep();
      return kStateRedrawCursor;
    }
    if (v.count == v.per_row) {
      at = n < 0 ? v.count - 1 : 0;
      DVR_KeyBeep();
      return kStateRedrawCursor;
    }
    at = n < 0 ? 0 : v.count - 1;
    return kStateRedrawNone;
  };
  if (node->p.col_cur == -1) return bump(v.arg_idx);
  const int cc = node->p.col_count;
  if (cc > 0 && cc != v.count) {
    int32_t& cur = node->p.col_cur;
    const int group = cur / cc * cc;
    // Wraps inside the channel's group: with 3 columns, RIGHT from 5 gives 3 and LEFT from 3 gives
    // 5. Adding cc is needed because the remainder of a negative number is negative in C++.
    cur = group + ((cur - group + dir) % cc + cc) % cc;
    DVR_KeyBeep();
    return kStateRedrawCursor;
  }
  return bump(node->p.col_cur);
}

// Lets a channel key change the page's channel directly. Key numbers start at 1 and channels at 0,
// and at most 16 keys are looked at.
int32_t channel_keys(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, uint64_t nk, uint64_t ok) {
  OptDesc* head = node->p.child_head;
  const int keys_n = sd->total_chnr < 16 ? sd->total_chnr : 16;
  OptDesc* c = head;
  for (int i = 0; c && i < kRingLimit; ++i) {
    if (picks_channel(c) && c->v.arg_vec) {
      for (int k = 0; k < keys_n; ++k) {
        if (!keys::ch_pressed(sd, nk, ok, k + 1)) continue;
        uint8_t ch = static_cast<uint8_t>(k);
        // The mapping may replace ch; a negative result drops the key for this item.
        if (DVR_MapChKeyToIPCam(&m, &ch) < 0) break;
        DVR_KeyBeep();
        // Value, column and display are brought up to date before the callback hears of the
        // change.
        c->v.arg_vec[0] = ch;
        OptFollowColumn(node, sd, ch);
        OptShowChannelFull(mon, sd, ch);
        OptCall(c, mon, kOptEvChanged, sd, 0);
        return kStateRedrawAll;
      }
    }
    c = c->next;
    if (c == head) break;
  }
  return kStateRedrawNone;
}

}  // namespace

void UI_SettleCursor(OptDesc* page, const MonDesc& m) {
  OptDesc* start = page->p.cursor;
  if (!start) return;
  const bool main_menu = named(page, "Main Menu");
  OptDesc* c = start;
  for (int i = 0; c && i < kRingLimit; ++i) {
    // A cursor that may stay is left alone; otherwise the next selectable row in ring order gets
    // it. With none, the cursor remains on a row that Enter will refuse.
    if (enabled(c, m, main_menu)) {
      if (c != start) {
        COM_DBG("[%s() %d] [%s] Change option to \"%s\"\n", "StateFunc_Menu", __LINE__, OptName(page), OptName(c));
        page->p.cursor = c;
      }
      return;
    }
    c = c->next;
    if (c == start) return;
  }
}

// Changes the value at once through opt_arg_change and passes its redraw code on, without setting
// another state here.
int32_t ArgEnterStep(int mon, StateDesc* sd, MonDesc&, OptDesc*, OptDesc* item) {
  return opt_arg_change(mon, sd, item, nullptr, nullptr, 1, 0);
}

int32_t ArgEnterApply(int mon, StateDesc* sd, MonDesc&, OptDesc*, OptDesc* item) {
  // A row with no callback has nothing to apply, so just the cursor is redrawn.
  return item->callback ? OptCall(item, mon, kOptEvApply, sd, 0) : kStateRedrawCursor;
}

// Gives open_keyboard, private to this file, the signature that enter_value calls.
int32_t ArgEnterKeyboard(int mon, StateDesc* sd, MonDesc& m, OptDesc* node, OptDesc* item) {
  return open_keyboard(mon, sd, m, node, item);
}

// This is the live table: a function stored in it is used the next time Esc leaves the Main Menu.
tMenuStateOps* UI_MenuStateOps() { return &g_ops; }
void UI_ResetMenuStateOps() { g_ops = kOps; }

// Handles one input at a time and returns at the first that applies. Esc and Enter compare nk with
// ok, while the arrow keys look at nk alone and so act again on a later call if still held.
int32_t MenuState_Menu(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const bool gui = DVR_IsGuiMode(mon, kGuiOwns);
  OptDesc* node = m.cur_node;
  bool click_enter = false;
  if (m.ptr_evt.load()) {
    int moved = 0;
    // Done before the page check, so a click is consumed even when no page is current. The cursor
    // moves only to a direct child of this page.
    OptDesc* hit = OsdPickMenuItem(sd, &moved);
    if (hit && node && OptIsPage(node) && hit->parent == node) node->p.cursor = hit;
    click_enter = hit && keys::left_click(m);
  }
  if (!node || !OptIsPage(node)) return kStateRedrawNone;

  // Both keys held together on this page delete the files in that directory.
  if (named(node, "Configuration") && keys::down(nk, kKeyPause) && keys::down(nk, kKeyDd)) {
    DVR_KeyBeep();
    syscall_inhibitfd("rm -f /mtd0/digital_deterrent/*");
    COM_DBG("Clean all DD file!!\n");
  }
  if (named(node, "Main Menu")) DVR_SetExtIOOutput(4, 1);
  // Goto hands the page's callback the End row with the apply event, without moving the cursor
  // there.
  if (named(node, "Search") && keys::pressed(nk, ok, kKeyGoto) && node->callback)
    return node->callback(mon, kOptEvApply, sd, child_named(node, " End:"), 0, 0, 0);
  // Comes before the cursor checks, so a page with nothing to select can still be left.
  if (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m)) return escape(mon, sd, m, node);
  if (keys::pressed(nk, ok, kKeyCopy)) DVR_ChKeyNop(&m, mon);

  OptDesc* item = node->p.cursor;
  if (!item || item->readonly) return kStateRedrawNone;
  if (keys::pressed(nk, ok, kKeyEnter) || click_enter) {
    // Tested again here because the cursor can rest on a barred row when the page has no
    // selectable one.
    if (item->disabled) return kStateRedrawNone;
    if (named(node, "Main Menu") && static_cast<uint32_t>(item->level) > static_cast<uint32_t>(m.login))
      return kStateRedrawNone;
    DVR_KeyBeep();
    if (OptIsPage(item)) return enter_page(mon, sd, m, node, item, gui);
    if (item->kind == kOptValue) return enter_value(mon, sd, m, node, item);
    return kStateRedrawNone;
  }
  if (keys::down(nk, kKeyUp)) {
    const int32_t r = walk(sd, m, node, item, -1);
    if (r >= 0) return r;
  }
  if (keys::down(nk, kKeyDown)) {
    const int32_t r = walk(sd, m, node, item, 1);
    if (r >= 0) return r;
  }
  // A row showing a single value has no element to move to, so LEFT and RIGHT merely beep and
  // redraw the cursor.
  const bool row_values = item->kind == kOptValue && item->v.per_row > 1;
  if (keys::down(nk, kKeyLeft) && row_values) return column(node, item, -1);
  if (keys::down(nk, kKeyRight) && row_values) return column(node, item, 1);
  if (keys::down(nk, kKeyLeft) || keys::down(nk, kKeyRight)) {
    DVR_KeyBeep();
    return kStateRedrawCursor;
  }
  return channel_keys(mon, sd, m, node, nk, ok);
}
