// The pointer's on-screen controls: the icon toolbar, the channel grid and
// the zoom pad. Each is drawn while the cursor is over it and pushed only
// when what is under the cursor changed.
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/ch_info.h"
#include "ui/mouse_ctl.h"
#include "ui/osd_text.h"
#include "ui/state_table.h"

using namespace live;

namespace {

constexpr int kCell = 16;  // a text cell is 16 x 16 pixels in both video standards
// kGrey also serves as the "hidden" value of g_bar_state, which works because item ids stop at 30.
constexpr uint8_t kNormal = 3, kGrey = 31, kHigh = 14, kHidden = 0;

int state_id(const MonDesc& m) { return m.cur_state.load() ? m.cur_state.load()->sfidx : -1; }
bool in_playback(const MonDesc& m) { return state_id(m) == kStatePlaybackIdx || state_id(m) == kStatePbPauseIdx; }
bool paused(const MonDesc& m) { return state_id(m) == kStatePbPauseIdx; }
bool enabled(const StateDesc* sd, int mon) { return sd->monbits_on >> mon & 1; }
int cur(const StateDesc* sd) { return sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0; }
// True for the change to pressed, not for a button that is merely held, so one click acts once.
bool left_pressed(const MonDesc& m) { return left_change(m.mouse.load()) == 1; }

// ---- toolbar ----

using DrawFn = uint8_t (*)(const StateDesc* sd, const MonDesc& m);
using ActFn = int (*)(int id, StateDesc* sd, Keymap* map);

// One toolbar icon. draw returns its present colour, and an icon can be hit only when that is
// kNormal; act then turns the click into key bits or a layout request.
struct VirtualMenuItem {
  int32_t id;
  int row;  // 1 or 2
  int32_t col;  // -1 until laid out
  const char* label;
  DrawFn draw;
  ActFn act;
};

// The menu is greyed while another of the first six monitors has one open.
uint8_t c_menu(const StateDesc* sd, const MonDesc& m) {
  if (in_playback(m)) return kGrey;
  for (int i = 0; i < 6; ++i)
    if (&sd->mon[i] != &m && enabled(sd, i) && sd->mon[i].cur_node) return kGrey;
  return kNormal;
}
uint8_t c_mode(const StateDesc*, const MonDesc& m) { return paused(m) ? kGrey : kNormal; }
uint8_t c_seq(const StateDesc* sd, const MonDesc& m) {
  const uint32_t model = sd->model_id;
  if (in_playback(m)) return (model == 4 || model == 6 || model == 7) && !paused(m) ? kNormal : kGrey;
  // In live view the icon greys on the last layout: with 5 layouts, indexes 0 to 3 are normal and
  // 4 is grey.
  return m.sp_mode_idx < m.layout_cnt - 1 ? kNormal : kGrey;
}
uint8_t c_enter(const StateDesc* sd, const MonDesc& m) {
  if (sd->brand_id == 254 || sd->brand_id == 5) return kHidden;
  if (paused(m)) return kGrey;
  const uint32_t model = sd->model_id;
  if (in_playback(m)) return model == 32 || model == 4 || model == 6 || model == 7 ? kNormal : kGrey;
  return kNormal;
}
uint8_t c_call(const StateDesc* sd, const MonDesc& m) {
  // Mask 0xFC0 covers bits 6 to 11, so at least one monitor of that range must be enabled.
  if (!(sd->monbits_on & 0xFC0)) return kGrey;
  for (int i = 0; i < 6; ++i)
    if (&sd->mon[i] != &m && enabled(sd, i) && state_id(sd->mon[i]) == kStateCallIdx) return kGrey;
  return kNormal;
}
uint8_t c_pb(const StateDesc* sd, const MonDesc& m) { return &m == &sd->mon[0] && !paused(m) ? kNormal : kGrey; }
uint8_t c_always(const StateDesc*, const MonDesc&) { return kNormal; }
uint8_t c_goto(const StateDesc* sd, const MonDesc& m) { return &m == &sd->mon[0] ? kNormal : kGrey; }
uint8_t c_2x2(const StateDesc*, const MonDesc& m) { return paused(m) ? kGrey : kNormal; }
uint8_t c_3x3(const StateDesc* sd, const MonDesc& m) { return paused(m) || sd->total_chnr <= 7 ? kGrey : kNormal; }
uint8_t c_4x4(const StateDesc* sd, const MonDesc& m) { return paused(m) || sd->total_chnr <= 15 ? kGrey : kNormal; }
uint8_t c_switch(const StateDesc* sd, const MonDesc&) {
  // With a single monitor enabled among bits 0 to 5 there is nothing to switch to.
  return std::popcount(sd->monbits_on & 0x3Fu) == 1 ? kGrey : kNormal;
}

// Key maps are active low: clearing a bit presses the key. map must not be null here;
// DrawVirtualMenu checks it before it calls an action.
int press_key(uint32_t key, StateDesc* sd, Keymap* map) {
  if (!left_pressed(sd->mon[cur(sd)])) return -1;
  map->w0 &= ~key;
  return 0;
}
int a_menu(int, StateDesc* sd, Keymap* map) { return press_key(kKeyMenu, sd, map); }
int a_mode(int, StateDesc* sd, Keymap* map) { return press_key(kKeyMode, sd, map); }
int a_seq(int, StateDesc* sd, Keymap* map) { return press_key(kKeySeq, sd, map); }
int a_enter(int, StateDesc* sd, Keymap* map) { return press_key(kKeyEnter, sd, map); }
int a_call(int, StateDesc* sd, Keymap* map) { return press_key(kKeyCall, sd, map); }
int a_pb(int, StateDesc* sd, Keymap* map) { return press_key(kKeyPb, sd, map); }
int a_pause(int, StateDesc* sd, Keymap* map) { return press_key(kKeyPause, sd, map); }
int a_goto(int, StateDesc* sd, Keymap* map) { return press_key(kKeyGoto, sd, map); }

// idx is a copy, so a_prev may pass prev_sp_mode_idx although it is overwritten here: with layout
// 2 current and 5 previous, 5 is requested and 2 becomes the previous one.
void ask_layout(MonDesc& m, int idx, Keymap* map, StateDesc* sd, int mon) {
  OsdClearChInfo(mon, sd);
  m.req_sp_mode = idx;
  m.prev_sp_mode_idx = m.sp_mode_idx;
  map->w0 &= ~kKeyMode;
  map->w1 &= ~kKm1Toolbar;
}
// The next layout with the item's window count, searched after the current one.
int a_layout(int id, StateDesc* sd, Keymap* map) {
  const int mon = cur(sd);
  MonDesc& m = sd->mon[mon];
  if (!left_pressed(m)) return -1;
  const int want = id == 9 ? 4 : id == 10 ? 9 : 16;
  // Starts after the current layout and wraps round to it last: with 5 layouts and 3 current, the
  // order is 4, 0, 1, 2, 3. Layouts of equal window count are thus stepped through by repeated
  // clicks.
  for (int i = 1; i <= m.layout_cnt; ++i) {
    const int idx = (m.sp_mode_idx + i) % m.layout_cnt;
    if (win_count(m, idx) == want) {
      ask_layout(m, idx, map, sd, mon);
      return 0;
    }
  }
  return -1;
}
int a_prev(int, StateDesc* sd, Keymap* map) {
  const int mon = cur(sd);
  MonDesc& m = sd->mon[mon];
  if (!left_pressed(m)) return -1;
  ask_layout(m, m.prev_sp_mode_idx, map, sd, mon);
  return 0;
}
// The main-monitor switch is the command thread's CALL hold; a long CALL
// does the same.
int a_switch(int, StateDesc* sd, Keymap* map) { return press_key(kKeyCall, sd, map); }

// Unfilled slots are zero, and counts() skips them by their id 0. DrawVirtualMenu fills in col.
VirtualMenuItem g_items[30] = {
    {1, 1, -1, "{", c_menu, a_menu},        {2, 1, -1, "]", c_mode, a_mode},
    {3, 1, -1, "[", c_seq, a_seq},          {4, 1, -1, "\x0B", c_enter, a_enter},
    {5, 1, -1, ";", c_call, a_call},        {6, 1, -1, ">", c_pb, a_pb},
    {7, 1, -1, "\x07", c_always, a_pause},  {8, 1, -1, "}", c_goto, a_goto},
    {9, 2, -1, "2x2", c_2x2, a_layout},     {10, 2, -1, "3x3", c_3x3, a_layout},
    {11, 2, -1, "4x4", c_4x4, a_layout},    {12, 2, -1, "P", c_always, a_prev},
    {13, 2, -1, "S", c_switch, a_switch},
};

// The toolbar's cells, line after line, g_bar_w to a line. RedrawVirtualMenu and ClearVirtualMenu
// reuse the contents and size left by the last DrawVirtualMenu.
std::vector<OsdCell> g_bar;
int g_bar_w = 0, g_bar_lines = 0;
int g_bar_state = -1;  // last drawn: 31 hidden, 0 none under the cursor, else an item

bool counts(const VirtualMenuItem& it) { return it.id >= 1 && it.id <= 30 && it.label; }

// ---- channel grid and zoom pad ----
int g_grid_hover = -2;
// 0 to 3 is an arrow, -1 none. -2 equals no computed hover, so it forces a draw on the next call;
// g_grid_hover uses it the same way.
int g_pad_hover = -2;
// Kept between calls because the mouse word reports changes, not a held button.
bool g_pad_held = false;

// Takes gOsdMutex itself, so a caller must not already hold it.
void push(int mon, const OsdCell* cells, int n, int col, int row) {
  std::lock_guard<std::mutex> lk(gOsdMutex);
  OsdPush(mon, cells, n, col, row);
}

}  // namespace

// Runs the action without asking the item's draw function, so a greyed icon acts too. Pass a real
// map: the actions write through it.
int VirtualMenuAction(int id, StateDesc* sd, Keymap* map) {
  for (const VirtualMenuItem& it : g_items)
    if (counts(it) && it.id == id && it.act) return it.act(id, sd, map);
  return -1;
}

// Lays out the icons, finds the one under the pointer, pushes the bar if that changed, and lets
// the hit icon act. The action itself tests for the left press, so 0 means the pointer is on the
// bar, not that something was clicked.
int DrawVirtualMenu(int mon, StateDesc* sd, Keymap* map) {
  if (mon < 0 || mon >= kMaxMonitors || DVR_IsGuiMode(mon, kGuiOwns) || sd->ui_style != 0) return -1;
  MonDesc& m = sd->mon[mon];
  int rows = 0, widths[3] = {0, 0, 0};
  for (VirtualMenuItem& it : g_items) {
    if (!counts(it)) continue;
    if (it.row > rows) rows = it.row;
    // Labels follow each other with one blank between. Row 2 gives columns 0, 4, 8, 12 and 14, and
    // both rows come to 16 cells.
    it.col = widths[it.row];
    widths[it.row] += static_cast<int>(strlen(it.label)) + 1;
  }
  const int width = widths[1] > widths[2] ? widths[1] : widths[2];
  // A blank line separates the icon rows: 2 rows take 3 lines.
  const int lines = 2 * rows - 1;
  g_bar.assign(static_cast<size_t>(lines * width), OsdCell{kHidden, ' '});
  g_bar_w = width, g_bar_lines = lines;
  // The sensitive area starts half a cell before the drawn bar, which begins at column 3: x0 is 40
  // while the first glyph covers pixels 48 to 63. Together with the inclusive end in the hit test,
  // that icon reacts from 40 to 71, 8 pixels to either side.
  const float x0 = 3 * kCell - kCell / 2, y0 = (gOsdTopRow - 1) * kCell - kCell / 2;
  const bool inside = m.ptr_x >= x0 && m.ptr_x < x0 + width * kCell && m.ptr_y >= y0 && m.ptr_y < y0 + 2 * rows * kCell;
  int state = kGrey;
  const VirtualMenuItem* hit = nullptr;
  if (inside) {
    for (OsdCell& c : g_bar) c.attr = kNormal;
    const int ccol = static_cast<int>((m.ptr_x - x0) / kCell), crow = static_cast<int>((m.ptr_y - y0) / kCell);
    state = 0;
    for (const VirtualMenuItem& it : g_items) {
      if (!counts(it) || !it.draw) continue;
      const uint8_t colour = it.draw(sd, m);
      const int len = static_cast<int>(strlen(it.label));
      const int line = 2 * (it.row - 1);
      // Halving crow gives an icon row two cell heights, so the half cell above and below the
      // glyph counts as well.
      const bool under = colour == kNormal && crow / 2 == it.row - 1 && ccol >= it.col && ccol <= it.col + len;
      for (int i = 0; i < len; ++i)
        g_bar[static_cast<size_t>(line * width + it.col + i)] = {under ? kHigh : colour,
                                                                  static_cast<uint8_t>(it.label[i])};
      if (under) {
        hit = &it;
        state = it.id;
      }
    }
  }
  // Pointer moves within the same icon stop here and cost no display traffic.
  if (state != g_bar_state) {
    g_bar_state = state;
    for (int l = 0; l < lines; ++l) push(mon, &g_bar[static_cast<size_t>(l * width)], width, 3, gOsdTopRow - 1 + l);
  }
  if (!inside) return -1;
  if (hit && map) hit->act(hit->id, sd, map);
  return 0;
}

// Pushes the stored cells again without judging colours or pointer; there is nothing to push
// before the first DrawVirtualMenu.
int RedrawVirtualMenu(StateDesc* sd) {
  const int mon = cur(sd);
  if (DVR_IsGuiMode(mon, kGuiOwns) || g_bar.empty()) return 0;
  for (int l = 0; l < g_bar_lines; ++l) push(mon, &g_bar[static_cast<size_t>(l * g_bar_w)], g_bar_w, 3, gOsdTopRow - 1 + l);
  return 0;
}

// Blanks the stored cells as well as the screen, so a later RedrawVirtualMenu does not bring the
// icons back.
int ClearVirtualMenu(int mon) {
  for (OsdCell& c : g_bar) c = {kHidden, ' '};
  for (int l = 0; l < g_bar_lines; ++l) push(mon, &g_bar[static_cast<size_t>(l * g_bar_w)], g_bar_w, 3, gOsdTopRow - 1 + l);
  g_bar_state = kGrey;
  return 0;
}

void UI_ToolbarErased(int, int col, int row, int cols, int rows) {
  const int top = gOsdTopRow - 1;
  // Leaves when the rectangles do not overlap. A 16-cell bar covers columns 3 to 18, so an erase
  // starting at column 19 misses it.
  if (g_bar_lines == 0 || row >= top + g_bar_lines || row + rows <= top || col >= 3 + g_bar_w || col + cols <= 3)
    return;
  g_bar_state = kGrey;
}

int OsdDrawChannelGrid(int mon, StateDesc* sd, Keymap* map, int layout) {
  if (mon < 0 || mon >= kMaxMonitors || DVR_IsGuiMode(mon, kGuiOwns)) return 0;
  MonDesc& m = sd->mon[mon];
  const Keymap k = map ? *map : RELEASE_KEYMAP;
  // These keys suppress the grid for this call; the reset hover makes the next call draw it
  // afresh.
  if ((layout == 1 && (down(k, kKeyEsc) || down(k, kKeyEnter))) || (layout == 0 && (down(k, kKeyEsc) || down(k, kKeyCall)))) {
    g_grid_hover = -2;
    return 0;
  }
  const int row0 = layout == 1 ? (gOsdTopRow + gOsdBottomRow + 1) / 2 : gOsdBottomRow - 4;
  constexpr int kCol = 10;
  const int chans = sd->total_chnr <= 4 ? 4 : sd->total_chnr <= 8 ? 8 : 16;
  // Three cells a channel plus five for the tail: 4 * 3 + 5 = 17, 8 * 3 + 5 = 29.
  const int cells = chans == 4 ? 17 : 29;
  const char* tail = layout == 1 ? "< " : "Seq ";
  // Cell texts per row: channel n at 3 cells each, then the tail on the last row.
  const int rows = chans == 16 ? 2 : 1;
  const int ccol = static_cast<int>(m.ptr_x) / kCell - kCol, crow = static_cast<int>(m.ptr_y) / kCell - row0;
  const bool on_rows = crow >= 0 && crow < rows && ccol >= 0 && ccol < cells;
  int hover = -1;
  const int per_row = chans == 4 ? 4 : 8;
  if (on_rows) {
    const int slot = ccol / 3;
    // The second row starts at channel 9: crow 1, slot 2 gives channel 11. Hover 0 is left for the
    // tail.
    if (slot < per_row) hover = crow * 8 + slot + 1;
    else if (crow == rows - 1 && ccol < per_row * 3 + static_cast<int>(strlen(tail))) hover = 0;
  }
  if (hover != g_grid_hover) {
    g_grid_hover = hover;
    for (int r = 0; r < rows; ++r) {
      std::vector<OsdCell> line(static_cast<size_t>(cells), OsdCell{kNormal, ' '});
      for (int s = 0; s < per_row; ++s) {
        const int n = r * 8 + s + 1;  // 1-16
        // Right-aligned number in three cells: 7 becomes " 7 ", 12 becomes "12 ".
        const char t[3] = {n < 10 ? ' ' : '1', static_cast<char>('0' + n % 10), ' '};
        const uint8_t a = hover == r * 8 + s + 1 ? kHigh : kNormal;
        for (int i = 0; i < 3; ++i) line[static_cast<size_t>(3 * s + i)] = {a, static_cast<uint8_t>(t[i])};
      }
      if (r == rows - 1)
        for (size_t i = 0; tail[i]; ++i)
          line[static_cast<size_t>(3 * per_row) + i] = {hover == 0 ? kHigh : kNormal, static_cast<uint8_t>(tail[i])};
      push(mon, line.data(), cells, kCol, row0 + r);
    }
  }
  if (!on_rows) return -1;
  if (map && left_pressed(m) && hover >= 0) {
    if (hover == 0) map->w0 &= ~(layout == 1 ? kKeyLeft : kKeySeq);
    else if (hover <= 16) {
      // The XOR flips the channel key's bits, which presses a key that is released in the map; on
      // a bit already cleared it would release it.
      map->w0 ^= sd->chkey_mask[hover - 1].w0;
      map->w1 ^= sd->chkey_mask[hover - 1].w1;
    }
  }
  return 1;
}

int OsdDrawZoomPad(int mon, StateDesc* sd, Keymap* map) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  MonDesc& m = sd->mon[mon];
  const int last = gOsdBottomRow;
  const Keymap k = map ? *map : RELEASE_KEYMAP;
  const OsdCell blank[3] = {{kHidden, ' '}, {kHidden, ' '}, {kHidden, ' '}};
  // The closing keys erase the cross of arrows and drop the held button, so a reopened pad does
  // not start by repeating a key.
  if (down(k, kKeyEsc) || down(k, kKeyEnter) || down(k, kKeyPause)) {
    push(mon, blank, 1, 22, last - 1);
    push(mon, blank, 3, 21, last);
    push(mon, blank, 1, 22, last + 1);
    g_pad_hover = -2;
    g_pad_held = false;
    return 0;
  }
  const int col = static_cast<int>(m.ptr_x) / kCell, row = static_cast<int>(m.ptr_y) / kCell;
  int hover = -1;
  if (col == 22 && row == last - 1) hover = 0;
  else if (col == 21 && row == last) hover = 1;
  else if (col == 23 && row == last) hover = 2;
  else if (col == 22 && row == last + 1) hover = 3;
  // Tracked before the hover is judged, so a press or release off the pad counts too: dragging
  // onto an arrow with the button down works it.
  const uint32_t lc = left_change(m.mouse.load());
  if (lc == 1) g_pad_held = true;
  else if (lc == 0x3F) g_pad_held = false;
  auto draw = [&](int h) {
    const OsdCell up = {h == 0 ? kHigh : kNormal, '^'};
    const OsdCell mid[3] = {{h == 1 ? kHigh : kNormal, '<'}, {kNormal, ' '}, {h == 2 ? kHigh : kNormal, '>'}};
    const OsdCell dn = {h == 3 ? kHigh : kNormal, 0x60};
    push(mon, &up, 1, 22, last - 1);
    push(mon, mid, 3, 21, last);
    push(mon, &dn, 1, 22, last + 1);
  };
  if (hover != g_pad_hover) {
    const int was = g_pad_hover;
    g_pad_hover = hover;
    if (hover >= 0 || was >= 0 || was == -2) draw(hover);
  }
  if (hover < 0) return -1;
  // Pressed again on each call while the button is held over an arrow, which gives continuous
  // movement from one press.
  if (map && g_pad_held) {
    static const uint32_t kKeys[4] = {kKeyUp, kKeyLeft, kKeyRight, kKeyDown};
    map->w0 &= ~kKeys[hover];
  }
  return 0;
}

// -1 equals no state DrawVirtualMenu computes, so its next drawing call pushes even a hidden bar;
// kGrey, set by ClearVirtualMenu, would not.
void UI_ResetMouseControls() {
  g_bar_state = -1;
  g_grid_hover = -2;
  g_pad_hover = -2;
  g_pad_held = false;
  MOUSE_ResetState();
}
