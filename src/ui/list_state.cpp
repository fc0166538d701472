// List pages: the cursor over a list a page callback built (fetching
// further pages of a long one), the in-place edit of one number cell, and
// on the event-log page the clear gesture and the export.
#include <cstdint>
#include <cstring>

#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/system_log.h"
#include "core/buzzer.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "board/osd_text_rec.h"
#include "ui/export_ops.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_states.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

// Counts calls rather than time. Row stepping and the clear gesture share it, so a branch that
// ends one use sets it back to 0.
int gListKeyRepeat = 0;
// Set at the first change to a cell, not on entering the edit state, so ESC without a change
// restores nothing.
int gListCellEditing = 0;
int32_t gListCellSaved = 0;
// The number built from digit keys, kept apart from the cell so that an arrow step can restart
// typing without altering the cell.
int32_t gListCellTyped = 0;

namespace {

// Calls with LEFT and RIGHT both held, after the call that first sees them, before the log is
// cleared.
constexpr int kClearHoldCalls = 36;
constexpr int kMsgClearLogs = 62;
constexpr int kMsgExportOk = 33;
constexpr int kMsgNoDevice = 79;
constexpr int kMsgNothingToExport = 48;
constexpr int kMsgExportFailed = 55;
constexpr uint32_t kLeftRight = kKeyLeft | kKeyRight;

// A missing configuration or an index past the message table gives language 0.
int language(const StateDesc* sd) {
  const int l = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return l < kMsgLanguages ? l : 0;
}
bool named(const OptDesc* o, const char* name) { return o && !strcmp(OptName(o), name); }

// Returns none when there is no page or callback, so each caller chooses the redraw that applies
// then.
int32_t page_call(OptDesc* page, int mon, int event, StateDesc* sd, int32_t none) {
  return page && page->callback ? page->callback(mon, event, sd, page, 0, 0, 0) : none;
}

// Back to the parent page, or out of the menu when the list was its entry.
int32_t leave(int mon, StateDesc* sd, MonDesc& m, bool entry_case) {
  OptDesc* node = m.cur_node;
  COM_DBG("[%s() %d] [%s] ESC to parent menu: \"%s\"\n", "StateFunc_ListMenu", __LINE__, OptName(node),
          node && node->parent ? OptName(node->parent) : "");
  SetMonPalette(mon, sd, GetOptPalette(mon, sd));
  // The page gets its leave event while it is still cur_node; the node and state change only
  // afterwards.
  page_call(node, mon, kOptEvLeave, sd, 0);
  gListKeyRepeat = 0;
  // Only a caller passing entry_case can drop to live view here. After a log clear it is false, so
  // the list goes to its parent even if it was the entry.
  if (entry_case && node && node == m.entry_node) {
    m.redraw = 3;
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_Live;
    m.cur_node = nullptr;
    Playback_IssueCommand("StateFunc_ListMenu", kPbCmdIpLive, 1000, 0, nullptr, mon);
    DVR_ClrOsdBusyBit(mon > 0 ? 2 : 0);
    DVR_ClrOsdBusyBit(5);
    return kStateRedrawAll;
  }
  if (!node || !node->parent) return kStateRedrawAll;
  OptDesc* parent = node->parent;
  m.cur_node = parent;
  // A parent with its own routine runs that; the others use the general menu state.
  m.cur_state = parent->p.routine ? parent->p.routine : &StateFunc_Menu;
  return kStateRedrawAll;
}

// The column LEFT or RIGHT lands on, passing over columns that cannot be
// selected; -1 when every other column is marked.
int next_column(const ListDesc* l, int dir) {
  // The count is capped so no_select is never read past its end. Adding n before the second modulo
  // keeps the index positive: column 0 of 4 with LEFT gives -1, then 3. With one column or none
  // the loop is skipped and -1 returned.
  const int n = l->col_cnt > 0 ? (l->col_cnt > kListMaxCols ? kListMaxCols : l->col_cnt) : 0;
  for (int k = 1; k < n; ++k) {
    const int c = ((l->col_sel + dir * k) % n + n) % n;
    if (!l->no_select[c]) return c;
  }
  return -1;
}

// A fresh press moves one row and may wrap; a held key speeds up and stops at the ends. page_pos 1
// means no earlier page and 2 no later one.
int32_t move_rows(int mon, StateDesc* sd, MonDesc& m, ListDesc* l, bool up, bool held) {
  const int last = l->count - 1;
  int step = 1;
  if (held) {
    const bool edge = up ? l->sel <= 0 : l->sel >= last;
    if (edge) {
      const bool more = l->paged && (up ? l->page_pos != 1 : l->page_pos != 2);
      // Tested before the beep, so holding a key at the very end stays silent.
      if (!more) return kStateRedrawNone;
    } else if (gListKeyRepeat > 20 && l->count >= 500) {
      // With 600 rows, a key held for 21 counted calls goes from row 120 to 220; with 100 rows it
      // steps by 10 instead.
      step = 100;
    } else if (gListKeyRepeat > 10 && l->count >= 50) {
      step = 10;
    }
  }
  DVR_KeyBeep();
  const int sel = l->sel + (up ? -step : step);
  OptDesc* page = m.cur_node;
  if (sel < 0 && l->paged) {
    // A held step can overshoot on the first page: row 5 minus 10 stops at row 0 instead of asking
    // for another page.
    if (held && l->page_pos == 1) {
      l->sel = 0;
      return kStateRedrawAll;
    }
    l->page_req = 0;
    page_call(page, mon, kOptEvListPage, sd, 0);
    // The count is read again because the callback may have changed it; last still belongs to the
    // earlier page.
    l->sel = l->count > 0 ? l->count - 1 : 0;
  } else if (sel > last && l->paged) {
    if (held && l->page_pos == 2) {
      l->sel = last;
      return kStateRedrawAll;
    }
    l->page_req = 1;
    page_call(page, mon, kOptEvListPage, sd, 0);
    l->sel = 0;
  } else if (sel < 0) {
    // Row 0 with a fresh UP wraps to the last row, while a held step from row 3 by 10 gives -7 and
    // stops at 0.
    l->sel = held ? 0 : last;
  } else if (sel > last) {
    l->sel = held ? last : 0;
  } else {
    l->sel = sel;
  }
  return kStateRedrawAll;
}

// Codes 0, 4 and 7 show a box and wait for any key, 1 goes to the retry state, and any other code
// leaves the state alone.
void export_log(int mon, StateDesc* sd, MonDesc& m) {
  const int r = UI_ExportOps()->SyslogExport_Set_tExpInfo(mon, sd);
  COM_DBG("[%s() %d] Set FastBurn tExport --> %d\n", "StateFunc_ListMenu", __LINE__, r);
  const char* const* msgs = MsgTable[language(sd)];
  switch (r) {
    case 0:
      OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", msgs[kMsgExportOk]);
      system_log_add(0x09000003, 0);
      break;
    case 1:
      OsdShowMessageBox(mon, 1, 2, 0x1010000, 0, "%s", msgs[kMsgNoDevice]);
      // prev_state has to be taken before cur_state is overwritten, or it would name the message
      // state.
      m.prev_state = m.cur_state.load();
      m.cur_state = &StateFunc_ExportBootLogRetry;
      return;
    case 4: OsdShowMessageBox(mon, 1, 2, 0x1010000, 0, "%s", msgs[kMsgNothingToExport]); break;
    case 7: {
      // The table's text is the format; the reason goes in as its argument.
      char text[512];
      snprintf(text, sizeof(text), msgs[kMsgExportFailed], "Signature fail!");
      OsdShowMessageBox(mon, 1, 2, 0x1010000, 0, "%s", text);
      break;
    }
    default: return;
  }
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
}

}  // namespace

// Handles one thing per call, in order: leaving, ENTER, mouse scroll, rows, the clear gesture,
// columns, export. The early returns keep a later action from running on the same keys. nk and ok
// are the new and the previous key maps, with a clear bit meaning down.
int32_t MenuState_ListMenu(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  ListDesc* l = sd->curr_list;
  if (l) l->recenter = m.ptr_evt.load() == 1 ? 0 : 1;
  const bool any_down = keys::w0(nk) != 0xFFFFFFFFu;
  // Without a list any word-0 key leaves, so the user is not stuck on an empty page.
  if (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m) || (!l && any_down)) {
    DVR_KeyBeep();
    return leave(mon, sd, m, true);
  }
  if (!l || l->count <= 0) return kStateRedrawNone;
  OptDesc* page = m.cur_node;
  const bool syslog = named(page, "System Log");

  if (keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m)) {
    if (named(page, "System Information")) return kStateRedrawNone;
    DVR_KeyBeep();
    gListKeyRepeat = 0;
    const int col = l->col_sel < kListMaxCols ? l->col_sel : 0;
    // An editable cell opens the edit state and the page hears nothing yet; its confirm event
    // comes when the edit ends.
    if (!l->no_edit && l->kind[col] != kListColFixedText) {
      m.prev_state = m.cur_state.load();
      m.cur_state = &StateFunc_ListMenuItem;
      l->hl_mode = 1;
      return kStateRedrawAll;
    }
    return page_call(page, mon, kOptEvListConfirm, sd, kStateRedrawAll);
  }
  if (const int r = OsdListMouseScroll(mon, sd)) {
    gListKeyRepeat = 0;
    return r;
  }
  const bool up = keys::down(nk, kKeyUp), dn = keys::down(nk, kKeyDown);
  if (up || dn) {
    const uint32_t key = up ? kKeyUp : kKeyDown;
    const bool held = keys::down(ok, key);
    gListKeyRepeat = held ? gListKeyRepeat + 1 : 0;
    return move_rows(mon, sd, m, l, up, held);
  }

  if (syslog && m.login >= 99 && sd->pCfg && sd->pCfg->raw[kCfgPassword] != 0) {
    // Exact equality means no other word-0 key is down; lr_old below only asks that both were
    // held.
    const bool only_lr_now = (~keys::w0(nk)) == kLeftRight;
    const bool only_lr_old = (~keys::w0(ok)) == kLeftRight;
    const bool lr_old = (keys::w0(ok) & kLeftRight) == 0;
    if (only_lr_now && only_lr_old) {
      if (++gListKeyRepeat < kClearHoldCalls) return kStateRedrawNone;
      gListKeyRepeat = 0;
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", MsgTable[language(sd)][kMsgClearLogs]);
      system_log_clear();
      COM_LogSleep(3, 0, COM_FILE_TAG, __LINE__);
      if (DVR_IsGuiMode(mon, kGuiOwns)) {
        // On the GUI the page stays open, so the list is emptied here to match the cleared log.
        l->count = 0;
        l->sel = 0;
        return kStateRedrawAll;
      }
      return leave(mon, sd, m, false);
    }
    // Letting go of either restarts the count; another key held with them
    // only pauses it.
    if (!lr_old) gListKeyRepeat = 0;
    else if ((keys::w0(nk) & kLeftRight) == 0) return kStateRedrawNone;
  }

  // LEFT is tried first, so with both keys down it wins whenever a selectable column exists.
  for (int dir : {-1, 1}) {
    if (!keys::down(nk, dir < 0 ? kKeyLeft : kKeyRight)) continue;
    const int c = next_column(l, dir);
    if (c < 0) continue;
    l->col_sel = static_cast<uint8_t>(c);
    gListKeyRepeat = 0;
    DVR_KeyBeep();
    return kStateRedrawCursor;
  }

  if (syslog && (keys::pressed(nk, ok, kKeyCopy) || keys::pressed(nk, ok, kKeyCall))) export_log(mon, sd, m);
  return kStateRedrawNone;
}

int32_t MenuState_ListMenuItem(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  ListDesc* l = sd->curr_list;
  OptDesc* page = m.cur_node;
  // The list can have changed since the edit state was entered, so the row is checked before it is
  // referenced.
  if (!l || l->sel < 0 || l->sel >= l->count || !l->items) {
    m.cur_state = &StateFunc_ListMenu;
    return kStateRedrawAll;
  }
  const int col = l->col_sel < kListMaxCols ? l->col_sel : 0;
  ListItem& row = l->items[l->sel];
  int32_t& cell = row.value[col];
  const int32_t lo = row.range[col].min, hi = row.range[col].max;
  // Equal bounds mean the cell has no range, and neither wrapping nor capping applies.
  const bool limited = lo != hi;
  const bool enter = keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m);
  const bool esc = !enter && (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m));
  const bool up = keys::down(nk, kKeyUp) || keys::wheel_up(m);
  const bool dn = !up && (keys::down(nk, kKeyDown) || keys::wheel_down(m));

  if (enter || esc) {
    DVR_KeyBeep();
    // Restored before the page callback, so the page sees the old value again.
    if (esc && gListCellEditing) cell = gListCellSaved;
    gListCellEditing = 0;
    m.cur_state = &StateFunc_ListMenu;
    l->hl_mode = 0;
    DVR_OsdClearAll(mon);
    return page_call(page, mon, enter ? kOptEvListConfirm : kOptEvListDown, sd, kStateRedrawCursor);
  }
  // Saves the value only once, so ESC undoes the whole series of steps and digits, not just the
  // last.
  auto begin_edit = [&] {
    if (gListCellEditing) return;
    gListCellSaved = cell;
    gListCellEditing = 1;
  };
  if (up || dn) {
    sd->vc_dir = up ? 1 : -1;
    DVR_KeyBeep();
    begin_edit();
    cell += up ? 1 : -1;
    // The value wraps within its range: with 1 to 16, UP on 16 gives 17 and then 1, DOWN on 1
    // gives 0 and then 16.
    if (limited && cell > hi) cell = lo;
    if (limited && cell < lo) cell = hi;
    // The next digit starts a new number instead of extending the one typed before the step.
    gListCellTyped = 0;
    return page_call(page, mon, kOptEvListUp, sd, kStateRedrawCursor);
  }
  // Reached on the first call after the arrow is released: the direction goes back to 0 and the
  // page is told once more.
  if (keys::down(ok, kKeyUp) || keys::down(ok, kKeyDown)) {
    sd->vc_dir = 0;
    CLK_SleepMs(200);
    return page_call(page, mon, kOptEvListUp, sd, kStateRedrawNone);
  }
  for (int key = 1; key <= 10; ++key) {
    if (!keys::ch_pressed(sd, nk, ok, key)) continue;
    // Channel key 10 serves as digit 0.
    const int digit = key == 10 ? 0 : key;
    if (!gListCellEditing) {
      begin_edit();
      gListCellTyped = digit;
    } else if (gListCellTyped > (INT32_MAX - 9) / 10) {
      gListCellTyped = digit;  // a number that no longer fits starts again
    } else {
      gListCellTyped = gListCellTyped * 10 + digit;
    }
    // With a range of 1 to 16, typing 1 then 7 gives 17, which becomes 1; a following 2 then gives
    // 12.
    if (limited && gListCellTyped > hi) gListCellTyped = lo;
    cell = gListCellTyped;
    return page_call(page, mon, kOptEvListUp, sd, kStateRedrawCursor);
  }
  return kStateRedrawNone;
}
