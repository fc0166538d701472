/*
 * Searches one camera's recordings for hits in a marked area of the picture and plays the chosen
 * one. Opening the page takes over the time span of the "Search" page, and Routine_SearchArea
 * edits the area as a bit grid kept per monitor. Entering the list item runs the search with that
 * grid and fills the rows; confirming a row starts playback at its time. The rows, the list, the
 * cursor and the fill switch are single objects shared by the monitors. Menu times include the
 * time zone offset, which is taken off before searching or playing.
 */
#include "menu/smart_search_page.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "board/fpga_inputs.h"
#include "board/smart_search.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/board_requests.h"
#include "core/buzzer.h"
#include "core/data_lifetime.h"
#include "menu/callback_search.h"
#include "menu/menu_records.h"
#include "ui/opt_index.h"
#include "ui/opt_index.h"
#include "ui/gui_presence.h"
#include "ui/ipc_command.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr int kRowsLocal = 120, kRowsGui = 96;
constexpr int kAreaWords = 18;
constexpr int kMsgEndBeforeStart = 231;

std::vector<ListItem> g_rows;
std::vector<uint8_t> g_slots;
ListDesc g_list;
MotionCursor g_cur{0, 0};
int g_fill_all = 1;  // 1: the next MODE sets every cell

using namespace menu_rec;
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool gui(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }

// The monitor's area: 18 words, rows 0-11 first.
uint32_t* area_of(int mon) { return reinterpret_cast<uint32_t*>(IPC_SearchGrid(mon)); }

// Word r of the area is grid row r and its bits are the columns.
void draw_rows(int mon) {
  const uint32_t* a = area_of(mon);
  if (!a) return;
  for (int r = 0; r < kSmartAreaRows; ++r) fpga_set_grid_row(mon, r, a[r]);
}

int32_t enter_page() {
  int32_t from = value(kOptSearchFrom), end = value(kOptSearchEnd);
  // A span that is too long keeps its end and loses its oldest part.
  if (end - from > kSmartSpanMax) from = end - kSmartSpanMax;
  set_value(kOptSsFrom, from);
  set_value(kOptSsEnd, end);
  return 2;
}

// A camera that is not one of the board's own inputs cannot be searched.
int32_t channel_chosen(const StateDesc* sd) {
  const int ch = value(kOptSsChannel);
  // The range test comes first, so the shift never goes beyond the 32 channels of the mask.
  const bool analog = ch >= 0 && ch < 32 && (sd->analog_mask >> ch) & 1u;
  for (int id : {kOptSsFrom, kOptSsEnd, kOptSearchArea, kOptSsSensitivity, kOptSsThreshold, kOptSsInterval, kOptSsList})
    if (OptDesc* o = rec(id)) o->disabled = analog ? 0 : 1;
  return 1;
}

int32_t enter_area(int mon) {
  if (!valid_mon(mon)) return 99;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  // The grid is drawn here only for a monitor that the GUI does not own. Clearing comes first,
  // then the marked rows, then the cursor, so that no earlier step wipes a later one.
  if (!gui(mon)) {
    fpga_show_grid(mon, 1);
    fpga_clear_grid(mon);
    draw_rows(mon);
    fpga_set_grid_cell(mon, g_cur.col, g_cur.row);
  }
  return 99;
}

void list_frame(const StateDesc* sd, int rows) {
  g_list.items = g_rows.data();
  g_list.col_cnt = 3;
  g_list.no_edit = 1;
  // The column title follows the date and time order of the configuration, as a change there swaps
  // the two parts.
  const bool time_first = rd_be32(sd->pCfg->raw, kCfgDateTime) & kDtwTimeFirst;
  g_list.header[0] = time_first ? "Time      Date    " : "Date      Time   ";
  g_list.header[1] = "Ch";
  g_list.header[2] = "   Type";
  g_list.width[0] = 22;
  g_list.width[1] = 5;
  g_list.width[2] = 9;
  g_list.kind[0] = kListColTime;
  g_list.kind[1] = kListColNumber;
  g_list.kind[2] = kListColFixedText;
  g_list.sel = 0;
  g_list.page_pos = 1;
  g_list.page_req = 1;
  g_list.paged = 0;
  g_list.count = rows;
}

int32_t search(int mon, StateDesc* sd) {
  const uint32_t* a = area_of(mon);
  bool any = false;
  // With no cell marked the search is skipped and an empty list is shown.
  for (int i = 0; a && i < kAreaWords; ++i) any = any || a[i] != 0;
  const int cap = valid_mon(mon) && gui(mon) ? kRowsGui : kRowsLocal;
  g_rows.assign(static_cast<size_t>(cap), ListItem{});
  // The assignment above may move the storage, so the list must be pointed at it again. The count
  // of 0 keeps old hits from being played if the search stops early.
  g_list.items = g_rows.data();
  g_list.count = 0;

  const int32_t tz = DVR_TimeZoneOffset();
  int32_t start = value(kOptSsFrom) - tz, end = value(kOptSsEnd) - tz;
  const int sens = value(kOptSsSensitivity);
  const int level = MENU_SmartLevel(sens);
  COM_DBG("Map %d%% to %d\n", sens, level);
  if (end < start) {
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", UI_Msg(sd, kMsgEndBeforeStart));
    return 99;
  }
  // A lifetime start of 0 means no limit. Otherwise both ends are raised to it, so a span that
  // lies wholly before it shrinks to that single moment.
  if (const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart()); lt != 0) {
    start = std::max(start, lt);
    end = std::max(end, lt);
  }
  int rows = 0;
  if (any) {
    tSmartSearchReq req{static_cast<uint32_t>(start), static_cast<uint32_t>(end), value(kOptSsChannel), a, level,
                        value(kOptSsThreshold), value(kOptSsInterval)};
    g_slots.assign(static_cast<size_t>(cap) * kSmartResultSize, 0);
    // Limits the result to the rows and slots allocated; a negative return becomes an empty list.
    rows = std::clamp(DVR_SmartSearch(&req, cap, g_slots.data(), sd, mon), 0, cap);
    for (int i = 0; i < rows; ++i) {
      const uint8_t* slot = &g_slots[static_cast<size_t>(i) * kSmartResultSize];
      uint32_t t = 0, ch = 0;
      // Copied bytewise, since a slot in a byte buffer need not be aligned for a 32-bit read.
      memcpy(&t, slot + kSmartResultTime, sizeof t);
      memcpy(&ch, slot + kSmartResultCh, sizeof ch);
      ListItem& it = g_rows[static_cast<size_t>(i)];
      it.value[1] = static_cast<int32_t>(ch);
      // A slot without a time keeps its channel number, while its time and type stay blank.
      if (t == 0) continue;
      it.value[0] = static_cast<int32_t>(t) + tz;
      it.text[2] = "-----";
    }
  }
  list_frame(sd, rows);
  UpdateCurrList(sd, &g_list);
  return 2;
}

int32_t play_hit(int mon, StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  int32_t t = g_rows[static_cast<size_t>(g_list.sel)].value[0] - DVR_TimeZoneOffset();
  // The lifetime start may have moved on since the search ran, so it is applied again to the
  // chosen hit.
  if (const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart()); lt != 0) t = std::max(t, lt);
  return MENU_PreviewHit(mon, sd, t, -1);
}

// Undoes enter_area: the previous state and the parent of the edited item come back, the screen is
// cleared and redrawn, and the grid is hidden on monitors the GUI does not own. Without an item
// the "Smart Search" record is used.
int32_t leave_editor(int mon, StateDesc* sd, OptDesc* item) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  CLK_SleepMs(100);
  m.cur_state = m.prev_state.load();
  m.cur_node = item ? item->parent : rec(kOptSmartSearch);
  DVR_SetOsdDateTime(rd_be32(sd->pCfg->raw, kCfgDateTime));
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  OsdRedrawMenu(mon, sd);
  if (!gui(mon)) fpga_show_grid(mon, 0);
  return kStateBoxShown;
}

}  // namespace

// Six points of sensitivity make one level, and a higher sensitivity gives a lower level: 11 gives
// 15, the default 77 gives 15 - 66 / 6 = 4, and 100 gives 15 - 14 = 1.
int MENU_SmartLevel(int sensitivity) { return 15 - (sensitivity - 11) / 6; }
ListDesc* MENU_SmartSearchList() { return &g_list; }
MotionCursor MENU_SearchAreaCursor() { return g_cur; }

// Returns -1 for a record that is not handled here, so the caller can tell it from a real result.
int32_t MENU_SmartSearchEvent(int mon, int event, StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptSmartSearch)) return event == kOptEvEnter ? enter_page() : 2;
  if (is(opt, kOptSearchArea)) {
    if (event == kOptEvEnter) return enter_area(mon);
    if (event == kOptEvChanged || event == kOptEvApply) draw_rows(mon);
    return 2;
  }
  if (is(opt, kOptSsChannel))
    return event == kOptEvChanged || event == kOptEvApply ? channel_chosen(sd) : 2;
  const int defaults[][2] = {{kOptSsInterval, 60}, {kOptSsSensitivity, 77}, {kOptSsThreshold, 50}};
  for (const auto& [id, v] : defaults) {
    if (!is(opt, id)) continue;
    // The defaults are set on each load, so earlier choices for these three items do not last.
    if (event == kOptEvLoad) set_value(id, v);
    return 2;
  }
  if (is(opt, kOptSsFrom) || is(opt, kOptSsEnd)) return 2;
  return -1;
}

int32_t Callback_SSSearch(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !is(opt, kOptSsList)) return 2;
  if (event == kOptEvEnter) return search(mon, sd);
  if (event == kOptEvListConfirm) return play_hit(mon, sd);
  return event == kOptEvApply ? 1 : 2;
}

int32_t Routine_SearchArea(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (!sd || !valid_mon(mon)) return kStateBoxShown;
  MonDesc& m = sd->mon[mon];
  OptDesc* item = m.cur_node;
  uint32_t* a = area_of(mon);
  // The pointer is handled before the buttons, so a left click below acts on the cell the pointer
  // picked.
  MENU_GridPointerPick(mon, sd, &g_cur);
  const uint32_t ptr = m.mouse.load();
  if (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m)) return leave_editor(mon, sd, item);
  // A cursor move ends this pass; ENTER or MODE pressed with it is not looked at.
  if (MENU_GridCursorKeys(mon, nk, &g_cur)) return kStateBoxShown;
  if (keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m)) {
    DVR_KeyBeep();
    // Flips one cell: column 3 is mask 0x8. The apply event that follows redraws the rows.
    a[g_cur.row] ^= 1u << g_cur.col;
    OptCall(rec(kOptSearchArea), mon, kOptEvApply, sd, 0);
    return kStateBoxShown;
  }
  // A value of 1 in bits 14-19 of the mouse word works like the MODE key.
  if (keys::pressed(nk, ok, kKeyMode) || ((ptr >> 14) & 0x3F) == 1) {
    DVR_KeyBeep();
    // Presses alternate between marking the whole area and clearing it, whatever cells were set by
    // hand in between.
    for (int i = 0; i < kAreaWords; ++i) a[i] = g_fill_all ? 0xFFFFFFFFu : 0u;
    g_fill_all = !g_fill_all;
    OptCall(rec(kOptSearchArea), mon, kOptEvApply, sd, 0);
  }
  return kStateBoxShown;
}
