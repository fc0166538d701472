/*
 * Handles the motion items of the detection page and runs the editor for the detection grid. Menu
 * events arrive through MENU_MotionEvent, which moves values between the items, the camera
 * configuration and the board. In the editor state Routine_SetMotionArea takes the keys and
 * changes the grid in the configuration and on the board together. One cursor and one fill toggle
 * serve all monitors. Opening the page turns the level bar on, the editor turns it off, and
 * leaving the editor turns it on again.
 */
#include "menu/motion_setup.h"

#include "board/fpga_inputs.h"
#include "board/hx320_wrap.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/board_requests.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "ui/opt_index.h"
#include "menu/menu_records.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

// Sixteen columns of 45 make 720 pixels; twelve rows make 480 lines at 40 or 576 at 48.
constexpr int kCellW = 45, kCellHNtsc = 40, kCellHPal = 48;
constexpr int kBarRows = 4;       // rows under the page the level bar takes
constexpr int kAreaWords = 16;    // channels with an area word

uint32_t g_area_word[kAreaWords];  // never written: see Get_MotionAreaEntry
MotionCursor g_cur{0, 0};
int g_fill_all = 1;               // 1: the next whole-grid action sets every cell

bool is(const OptDesc* opt, int id) { return opt && opt == MENU_Rec(id); }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool gui(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }
// A monitor without a channel list counts as showing channel 0.
int shown_channel(const MonDesc& m) { return m.ch_list[0] ? *m.ch_list[0] : 0; }

tCamCfg* cam_of(int ch) { return ch >= 0 ? reinterpret_cast<tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(ch))) : nullptr; }

void write_threshold(const StateDesc* sd, int ch, int sensitivity) {
  fpga_set_motion_threshold(ch, CFG_MotionThreshold(sensitivity, sd->brand_id));
}

// Without a camera record the rows are written as 0, so no earlier grid stays on the board.
void write_rows(int mon, const tCamCfg* cam) {
  for (int r = 0; r < kCamAreaRows; ++r) fpga_set_grid_row(mon, r, cam ? static_cast<uint32_t>(cam->area[r]) : 0);
}

// Clamps the count to the configuration's size; a negative count gives 0 and the loops over it do
// nothing.
int channels(const StateDesc* sd) {
  const int n = sd->total_chnr;
  return n < 0 ? 0 : (n > kCfgChannels ? kCfgChannels : n);
}

// The channel the per-channel items act on: their current element.
int item_channel(const OptDesc* opt) { return opt->v.arg_idx; }

// Fills one array element per channel, bounded by both the channel count and the item's own size.
// The area and block threshold items read the same configuration byte.
int32_t load(StateDesc* sd, OptDesc* opt) {
  const int n = channels(sd);
  for (int ch = 0; ch < n && ch < opt->v.count; ++ch) {
    const tCamCfg* cam = cam_of(ch);
    if (!cam) continue;
    opt->v.arg_vec[ch] = is(opt, kOptSensitivity) ? cam->sensitivity : cam->area_threshold;
  }
  return 2;
}

// Stores the current element in the configuration and passes it on to the board. Sensitivity goes
// out as a converted threshold; an area threshold also redraws the level bar if one is up.
int32_t changed(int mon, StateDesc* sd, OptDesc* opt) {
  const int ch = item_channel(opt);
  tCamCfg* cam = cam_of(ch);
  if (!cam || ch >= opt->v.count) return 2;
  const int v = opt->v.arg_vec[ch];
  if (is(opt, kOptSensitivity)) {
    cam->sensitivity = static_cast<uint8_t>(v);
    write_threshold(sd, ch, v);
  } else {
    cam->area_threshold = static_cast<uint8_t>(v);
    if (!is(opt, kOptAreaThreshold)) return 2;
    const int word = static_cast<int>(Get_MotionAreaEntry(ch));
    // Mode 1 is the bar under the open page, placed at the page's first free row. Mode -2 is a bar
    // outside the page, drawn at -10 on monitor 0.
    if (sd->motion_bar_mode == 1) {
      const OptDesc* page = MENU_Rec(kOptDetectConfig);
      HX320_SetMotionBar(ch, word, v, page ? page->p.free_row : 0, mon);
    } else if (sd->motion_bar_mode == -2) {
      HX320_SetMotionBar(ch, word, v, -10, 0);
    }
  }
  return 2;
}

// Opening "Detection Config": the level bar of the channel shown goes up
// under the page, and the items point at that channel.
int32_t enter_config(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  // A bar left up in mode -2 is closed before the mode changes, because the mode is the only
  // record of it here.
  if (sd->motion_bar_mode == -2) HX320_CloseMotionBar();
  sd->motion_bar_mode = 1;
  const int ch = shown_channel(m);
  for (int id : {kOptSensitivity, kOptAreaThreshold, kOptBlockThreshold})
    if (OptDesc* o = MENU_Rec(id); o && ch < o->v.count) o->v.arg_idx = ch;
  // The menu is drawn before the rows under it are cleared for the bar.
  OsdRedrawMenu(mon, sd);
  const OptDesc* page = MENU_Rec(kOptDetectConfig);
  const int free_row = page ? page->p.free_row : 0;
  OsdClearRows(sd, free_row, kBarRows);
  m.level_bar.ch = ch;
  m.level_bar.on = 1;
  // Without the GUI the bar needs a text row to sit on. With it, the degree item is shown instead,
  // read-only because it only displays a level.
  if (!gui(mon)) {
    m.level_bar.row = static_cast<uint8_t>(free_row);
    m.level_bar.marker_col = 0;
  } else if (OptDesc* deg = MENU_Rec(kOptMotionDegree)) {
    deg->vis_req = 1;
    deg->vis_hidden = 0;
    deg->disabled = 0;
    deg->readonly = 1;
  }
  return 99;
}

int32_t leave_config(int mon, StateDesc* sd) {
  sd->motion_bar_mode = 0;
  if (valid_mon(mon)) sd->mon[mon].level_bar.on = 0;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  return 2;
}

// Prepares the screen for the grid: menu text and level bar go, then the saved grid is drawn. The
// key handling itself is in Routine_SetMotionArea.
int32_t enter_area(int mon, StateDesc* sd) {
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  const int ch = shown_channel(m);
  const tCamCfg* cam = cam_of(ch);
  HX320_SetMotionBar(ch, static_cast<int>(Get_MotionAreaEntry(ch)), cam ? cam->area_threshold : 0, 0, mon);
  DVR_SetOsdDateTime(1);
  OsdClearScreen(mon, 0, 0, 0, 0, 0);
  CLK_SleepMs(100);
  m.level_bar.on = 0;
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  if (!gui(mon)) {
    fpga_show_grid(mon, 1);
    fpga_clear_grid(mon);
    fpga_set_grid_cell(mon, g_cur.col, g_cur.row);
  }
  // Has to follow the clearing of the grid, which would otherwise wipe the saved cells again.
  write_rows(mon, cam);
  return 99;
}

// The old cell is erased while the cursor still holds its position; only then is the new one
// stored and drawn.
void move_to(int mon, MotionCursor* cur, int col, int row) {
  DVR_KeyBeep();
  fpga_set_grid_byte(mon, cur->col, cur->row);
  *cur = {col, row};
  fpga_set_grid_cell(mon, col, row);
}

// Undoes enter_area: the earlier state, the page and its palette, the cleared bar rows and the
// level bar all come back.
int32_t leave_editor(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  CLK_SleepMs(100);
  m.cur_node = MENU_Rec(kOptDetectConfig);
  m.cur_state = m.prev_state.load();
  // The editor forced this setting to 1 on entry; the user's choice is read back from the
  // configuration.
  DVR_SetOsdDateTime(rd_be32(sd->pCfg->raw, kCfgDateTime));
  OsdClearScreen(mon, 0, 0, 0, 0, 0);
  menudraw::LoadPagePalette(mon, sd);
  OsdRedrawMenu(mon, sd);
  const OptDesc* page = MENU_Rec(kOptDetectConfig);
  OsdClearRows(sd, page ? page->p.free_row : 0, kBarRows);
  if (!gui(mon)) fpga_show_grid(mon, 0);
  m.level_bar.on = 1;
  return 99;
}

}  // namespace

uint32_t Get_MotionAreaEntry(int ch) { return ch >= 0 && ch < kAreaWords ? g_area_word[ch] : 0; }

MotionCursor MENU_MotionCursor() { return g_cur; }

void MENU_GridPointerPick(int mon, StateDesc* sd, MotionCursor* cur) {
  MonDesc& m = sd->mon[mon];
  if (m.ptr_evt.load()) {
    // The event is used up even when it falls outside the grid, so one pointer move is handled
    // once.
    m.ptr_evt = 0;
    // A pointer at (100, 90) gives column 100 / 45 = 2, and row 90 / 40 = 2 in NTSC or 90 / 48 = 1
    // in PAL.
    const int col = static_cast<int>(m.ptr_x) / kCellW;
    const int row = static_cast<int>(m.ptr_y) / (sd->vstd ? kCellHPal : kCellHNtsc);
    if (col >= 0 && col < kCamAreaCols && row >= 0 && row < kCamAreaRows && (col != cur->col || row != cur->row))
      move_to(mon, cur, col, row);
  }
}

// One direction is taken per call, with UP tested first. A direction key that is down gives true
// even at an edge where the cursor cannot move, so the caller does not go on to its other keys.
bool MENU_GridCursorKeys(int mon, uint64_t nk, MotionCursor* cur) {
  if (keys::down(nk, kKeyUp)) {
    if (cur->row > 0) move_to(mon, cur, cur->col, cur->row - 1);
  } else if (keys::down(nk, kKeyDown)) {
    if (cur->row < kCamAreaRows - 1) move_to(mon, cur, cur->col, cur->row + 1);
  } else if (keys::down(nk, kKeyLeft)) {
    // From column 0 of row 3 the cursor goes to column 15 of row 2; at column 0 of row 0 it stays.
    if (cur->col > 0) move_to(mon, cur, cur->col - 1, cur->row);
    else if (cur->row > 0) move_to(mon, cur, kCamAreaCols - 1, cur->row - 1);
  } else if (keys::down(nk, kKeyRight)) {
    if (cur->col < kCamAreaCols - 1) move_to(mon, cur, cur->col + 1, cur->row);
    else if (cur->row < kCamAreaRows - 1) move_to(mon, cur, 0, cur->row + 1);
  } else {
    return false;
  }
  return true;
}

// Compares the record with the motion items one by one. An item that is known but has no use for
// the event answers 2, which keeps it apart from the -1 for foreign records.
int32_t MENU_MotionEvent(int mon, int event, StateDesc* sd, OptDesc* opt) {
  const bool item = is(opt, kOptSensitivity) || is(opt, kOptAreaThreshold) || is(opt, kOptBlockThreshold);
  if (item) {
    if (!opt->v.arg_vec) return 2;
    if (event == kOptEvLoad) return load(sd, opt);
    if (event == kOptEvChanged || event == kOptEvRestore) return changed(mon, sd, opt);
    return 2;
  }
  if (is(opt, kOptDetectArea)) {
    if (event == kOptEvBuild) {
      g_cur = {0, 0};
      // Building the item also loads the stored sensitivity of all channels into the board, not
      // just that of the channel shown.
      for (int ch = 0, n = channels(sd); ch < n; ++ch)
        if (const tCamCfg* cam = cam_of(ch)) write_threshold(sd, ch, cam->sensitivity);
      return 2;
    }
    return event == kOptEvEnter ? enter_area(mon, sd) : 2;
  }
  if (is(opt, kOptDetectConfig)) {
    if (event == kOptEvEnter) return enter_config(mon, sd);
    if (event == kOptEvLeave) return leave_config(mon, sd);
    return 2;
  }
  return -1;
}

int32_t Routine_SetMotionArea(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (!sd || !valid_mon(mon)) return kStateBoxShown;
  MonDesc& m = sd->mon[mon];
  tCamCfg* cam = cam_of(shown_channel(m));
  // Comes before the click test, so a click toggles the cell under the pointer and not the one the
  // cursor was on.
  MENU_GridPointerPick(mon, sd, &g_cur);
  const uint32_t ptr = m.mouse.load();
  if (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m)) return leave_editor(mon, sd);
  if (keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m)) {
    DVR_KeyBeep();
    if (cam) {
      // Bit n of a row word is column n. At column 3 the mask is 8, so a row of 0 becomes 8 and
      // the next press makes it 0 again.
      const uint32_t bits = cam->area[g_cur.row] ^ (1u << g_cur.col);
      cam->area[g_cur.row] = bits;
      fpga_set_grid_row(mon, g_cur.row, bits);
    }
    return kStateBoxShown;
  }
  if (MENU_GridCursorKeys(mon, nk, &g_cur)) return kStateBoxShown;
  // A value of 1 in bits 14 to 19 of the mouse word acts like the MODE key.
  if (keys::pressed(nk, ok, kKeyMode) || ((ptr >> 14) & 0x3F) == 1) {
    DVR_KeyBeep();
    if (cam) {
      for (auto& row : cam->area) row = g_fill_all ? 0xFFFFFFFFu : 0u;
      write_rows(mon, cam);
    }
    // Whole-grid actions alternate between setting and clearing, whatever the cells held before.
    g_fill_all = !g_fill_all;
  }
  return kStateBoxShown;
}
