/*
 * Turns camera records, event state and status texts into character cells pushed onto monitor
 * overlays, or into indicators and event bits when the front end owns the monitor. OsdChInfoInit
 * has to run first, because window places are looked up in tables it fills from the video standard
 * and the title-position flag. Channel drawing remembers the last channel list per monitor, so a
 * later redraw can pass none. Status texts go to numbered slots whose last length is kept, so that
 * clearing erases as much as was drawn. Overlay pushes and the remembered state are mostly guarded
 * by gOsdMutex, which is not recursive; the playback time adds a second lock taken before it.
 */
#include "ui/ch_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "ui/live_ops.h"
#include "core/config_accessors.h"
#include "ui/gui_presence.h"
#include "ui/gui_shm.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"
#include "ui/virt_kb.h"

namespace {

// The position of a window count here is the first index of g_title and g_mark, so the order must
// match the grid sizes in fill_tables.
constexpr int kLayouts[4] = {1, 4, 9, 16};
constexpr uint32_t kSysFlagFitVga = 0x20;  // 'Title Position'
constexpr int kSlotWidth = 14;
constexpr int kSlots = 8;

OsdPos g_title[4][16];
OsdPos g_mark[4][16];
// Length of the text last put in a slot, line breaks included. It is recorded even when the front
// end owns the monitor and no cells are pushed.
int g_slot_len[kMaxMonitors][kSlots];
// Set once a slot 6 or 7 text has been let through on the monitor, so its rows are blanked once
// when the front end takes over and not on each later update.
bool g_clock_shown[kMaxMonitors];
char g_play_state[kMaxMonitors][16];
// Monitor count at the previous icon update; -1 until the first one, so a unit that starts with
// one monitor has no monitor mark to erase.
int g_last_mon_count = -1;

// The playback time sits right of the play state on the bottom row. It shows
// only while the monitor plays back and goes with the play state once
// playback is over; this lock (taken before gOsdMutex) keeps a time read
// just before the stop from landing after that clear.
constexpr int kPbTimeSlot = 7;
std::mutex g_pb_time_mu;

// Play states 2 and 3 count as playback. The atomic load lets the state be read without holding
// either lock of this code.
bool playing_back(int mon) {
  const int ps = __atomic_load_n(&DVR_GetStateDesc()->mon[mon].play_state, __ATOMIC_SEQ_CST);
  return ps == 2 || ps == 3;
}
int g_limit_row = 0;

int layout_index(int count) {
  for (int i = 0; i < 4; ++i)
    if (kLayouts[i] == count) return i;
  // An unlisted count falls back to the one-window layout, which keeps the result a valid table
  // index.
  return 0;
}

// Rows come from the window boundaries; NTSC's quarter and three-quarter
// boundaries leave one row less room under the marks.
void fill_tables(bool pal, int shift) {
  const int h = pal ? 576 : 480;
  for (int li = 0; li < 4; ++li) {
    const int n = li == 0 ? 1 : li == 1 ? 2 : li == 2 ? 3 : 4;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Cells are 16 pixels wide and high. In a 2x2 PAL grid the second window starts at column
        // 360/16+1 = 23 and the lower row at 288/16+1 = 19.
        const int col = x == 0 ? 2 + shift : (x * 720 / n) / 16 + 1;
        const int top = (y * h / n) / 16 + 1;
        // The lowest windows have no boundary beneath them and use gOsdBottomRow, so that must
        // hold its final value before the tables are filled.
        int mark_row = gOsdBottomRow;
        if (y + 1 < n) {
          const int b = ((y + 1) * h / n) / 16;
          // Compared in multiples of 4 to stay in integers. For NTSC with n = 4 the first boundary
          // is 120/16 = 7 after truncation and the marks go to row 6; the middle one is 240/16 =
          // 15 and gives row 13.
          const bool quarter = !pal && (4 * (y + 1) == n || 4 * (y + 1) == 3 * n);
          mark_row = b - (quarter ? 1 : 2);
        }
        g_title[li][y * n + x] = {col, top};
        g_mark[li][y * n + x] = {x == 0 ? 3 + shift : col, mark_row};
      }
  }
}

bool owns(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }

// Display flags of a monitor's redraw-request word.
constexpr int32_t kShowTitles = 1 << 0;
constexpr int32_t kShowMarks = 1 << 1;
constexpr int32_t kTitlesInStateAttr = 1 << 2;
constexpr uint32_t kSysFlagTitles = 0x10;    // 'Show Camera Title'
constexpr uint32_t kSysFlagUnitName = 0x40;  // 'Show Unit Name'
constexpr uint32_t kEvtFlagMarks = 0x2;      // status display on
constexpr int kMarkCells = 6;
constexpr int kMarkEraseCells = 4;
constexpr int kTitleBytes = 12;

uint8_t g_last_list[kMaxMonitors][kMaxChannels];
bool g_has_last[kMaxMonitors];

// Without a configuration the word reads as 0, so the display flags taken from it count as off.
uint32_t cfg_word(const StateDesc* sd, size_t off) { return sd->pCfg ? rd_be32(sd->pCfg->raw, off) : 0; }

// Windows of the current layout that have a place; other layouts show
// their first window only.
int placed_windows(const MonDesc& md, int* count) {
  const int sp = md.sp_mode_idx;
  int n = sp >= 0 && sp < kMaxLayouts ? md.win_cnt[sp] : 1;
  if (n < 1) n = 1;
  *count = n;
  // The caller gets both numbers: count is the layout's real window count and sizes the channel
  // list copy, the result is how many windows are drawn. A layout of 6 windows gives count 6 and
  // result 1.
  return n == 4 || n == 9 || n == 16 ? n : 1;
}

// A channel shows nothing past the channel count, without a camera record,
// or when covert or hidden from the monitor's user.
const uint8_t* visible_cam(const StateDesc* sd, int mon, int ch) {
  // The range test comes before the record lookup, so list entries beyond the unit's channels
  // never reach it.
  if (ch >= sd->total_chnr) return nullptr;
  const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
  if (!cam) return nullptr;
  if ((rd_be32(cam, 0) & (kCamFlagCovert | kCamFlagHidden)) && !DVR_CovertAuthorized(mon)) return nullptr;
  return cam;
}

// The marks in their fixed order; returns the count and the block's bits.
int build_marks(const StateDesc* sd, const uint8_t* cam, int ch, OsdCell* cells, uint32_t* bits) {
  const tEvtState& ev = sd->evt_state;
  const uint32_t b = 1u << ch;
  const struct {
    bool on;
    char mark;
    uint32_t bit;
  } marks[] = {
      {(ev.vloss_det & b) != 0, 'L', 4},
      {(ev.motion & b) && !(rd_be32(cam, 0) & kCamFlagBlockOut), 'M', 2},
      {(ev.alarm & b) != 0, 'A', 1},
      {(ev.speed & b) != 0, 'S', 8},
      {ev.exception[ch] != 0, 'E', 16},
      {(ev.blockout & b) != 0, 'B', 0x100000},
  };
  // Active marks are packed to the left while bits collects their codes. Video loss with an alarm
  // gives "LA" followed by four blanks, and bits 4 + 1 = 5. Motion is left out for a camera with
  // the block-out flag.
  int n = 0;
  *bits = 0;
  for (const auto& m : marks) {
    if (!m.on) continue;
    cells[n++] = {10, static_cast<uint8_t>(m.mark)};
    *bits |= m.bit;
  }
  for (int k = n; k < kMarkCells; ++k) cells[k] = {0, ' '};  // a mark that went leaves no trace
  return n;
}

// Chinese titles are six UTF-16LE code units; all of a page's titles go
// through one conversion so that they share the run-time glyph slots.
void chinese_titles(int mon, const StateDesc* sd, const uint8_t* list, int n, char titles[][kTitleBytes + 1]) {
  // Zero-filled lines keep windows and text aligned: a window that is skipped leaves an empty
  // line, and the others stay at their own index.
  std::vector<char> src(static_cast<size_t>(n) * kTransSrcLine, 0);
  std::vector<char> dst(static_cast<size_t>(n) * kTransDstLine, 0);
  for (int w = 0; w < n; ++w) {
    const uint8_t* cam = list[w] < 16 ? visible_cam(sd, mon, list[w]) : nullptr;
    if (!cam) continue;
    char* s = &src[static_cast<size_t>(w) * kTransSrcLine];
    for (int u = 0; u < kTitleBytes / 2; ++u) {
      const uint8_t lo = cam[4 + 2 * u], hi = cam[5 + 2 * u];
      if (!lo && !hi) break;
      // Each unit becomes eight characters, low byte first: the letter A, stored as 41 00, is
      // written as 0x410x00. A zero unit ends the title early.
      s += snprintf(s, 16, "0x%02x0x%02x", lo, hi);
    }
  }
  trans_buf_func(mon, src.data(), dst.data(), n, sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0);
  for (int w = 0; w < n; ++w)
    if (list[w] < 16) snprintf(titles[w], kTitleBytes + 1, "%s", &dst[static_cast<size_t>(w) * kTransDstLine]);
}

void push_cell(int mon, OsdCell c, int col, int row) { OsdPush(mon, &c, 1, col, row); }

// The caller must hold gOsdMutex, since cells are pushed here without locking.
void key_lock_icon(StateDesc* sd, int locked) {
  const bool key_brand = sd->brand_id == 254 || sd->brand_id == 5;
  const uint8_t prot = sd->pCfg ? sd->pCfg->raw[kCfgPassword] : 0;
  OsdCell cell{0, ' '};
  // A locked keypad shows the key in attribute 11. Otherwise brands 254 and 5 still show it, in
  // attribute 3, while bit 0x40 of the password byte is set; in the remaining case a blank erases
  // it.
  if (locked) cell = {11, kGlyphKey};
  else if (key_brand && (prot & 0x40)) cell = {3, kGlyphKey};
  for (int m = 0; m < 6; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    if (!owns(m)) push_cell(m, cell, 17, gOsdBottomRow + 2);
    if (cell.glyph == kGlyphKey) SetGuiStatusIcon(m, 6, 1);
    else ClearGuiStatusIcon(m, 6);
  }
}

}  // namespace

int OsdShowChInfo(int mon, StateDesc* sd, const uint8_t* chlist) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  MonDesc& md = sd->mon[mon];
  std::lock_guard<std::mutex> hold(gOsdMutex);
  int count;
  const int n = placed_windows(md, &count);
  const int sp = md.sp_mode_idx;
  // A given list replaces the remembered one. Without one the last list is reused, and only a
  // monitor that has none yet takes the list of its current layout; if that is missing too,
  // nothing is drawn.
  if (chlist) {
    memcpy(g_last_list[mon], chlist, static_cast<size_t>(count < kMaxChannels ? count : kMaxChannels));
    g_has_last[mon] = true;
  } else if (!g_has_last[mon]) {
    if (sp < 0 || sp >= kMaxLayouts || !md.ch_list[sp]) return 0;
    memcpy(g_last_list[mon], md.ch_list[sp], static_cast<size_t>(count < kMaxChannels ? count : kMaxChannels));
    g_has_last[mon] = true;
  }
  const uint8_t* list = g_last_list[mon];
  const bool gui = owns(mon);
  const int32_t flags = md.redraw;
  const uint32_t sys = cfg_word(sd, kCfgSysFlags);

  // For the front end a title request refreshes the marks as well, as it receives them through the
  // status block. Either way the configuration must have the status display on.
  const bool marks = ((flags & kShowMarks) || (gui && (flags & (kShowTitles | kTitlesInStateAttr)))) &&
                     (cfg_word(sd, kCfgWord2104) & kEvtFlagMarks);
  if (marks) {
    for (int w = 0; w < n; ++w) {
      const uint8_t* cam = visible_cam(sd, mon, list[w]);
      if (!cam) continue;
      OsdCell cells[kMarkCells];
      uint32_t bits;
      build_marks(sd, cam, list[w], cells, &bits);
      if (gui) {
        DVR_LockGuiStatus();
        DVR_SetGuiStatusChEvent(list[w], bits);
        DVR_UnlockGuiStatus();
      } else {
        const OsdPos p = OsdWindowPos(n, w, true);
        OsdPush(mon, cells, kMarkCells, p.col, p.row);
      }
    }
  }

  const uint8_t title_attr = static_cast<uint8_t>(flags & kTitlesInStateAttr ? gOsdStateAttr : 3);
  if ((flags & kShowTitles) && (sys & kSysFlagTitles) && !gui) {
    char titles[16][kTitleBytes + 1] = {};
    if (DVR_IsLangChinese()) chinese_titles(mon, sd, list, n, titles);
    // A window of the 16 layout is 180 pixels, about 11 cells, so a 12-character title would run
    // into its neighbour and is cut to 8.
    const int width = n == 16 ? 8 : kTitleBytes;
    for (int w = 0; w < n; ++w) {
      const uint8_t* cam = visible_cam(sd, mon, list[w]);
      if (!cam) continue;
      // Chinese titles of channels below 16 stay empty if the conversion gave nothing, because
      // their record holds 16-bit units that would not read as single bytes. The precision limits
      // the read to the field, which need not end in a zero.
      if (!titles[w][0] && !(DVR_IsLangChinese() && list[w] < 16))
        snprintf(titles[w], sizeof titles[w], "%.*s", kTitleBytes, reinterpret_cast<const char*>(cam + 4));
      const int len = static_cast<int>(strnlen(titles[w], static_cast<size_t>(width)));
      OsdCell cells[kTitleBytes];
      for (int k = 0; k < len; ++k) cells[k] = {title_attr, static_cast<uint8_t>(titles[w][k])};
      const OsdPos p = OsdWindowPos(n, w, false);
      OsdPush(mon, cells, len, p.col, p.row);
    }
  }
  // Sent after the loop above has stored the event bits, so the update does not run ahead of the
  // marks it announces.
  if (gui) DVR_SendGuiDisplayUpdate(mon, flags);

  if ((flags & kShowTitles) && (sys & kSysFlagUnitName) && sd->pCfg && !gui) {
    const char* name = reinterpret_cast<const char*>(sd->pCfg->raw + kCfgUnitName);
    const int len = static_cast<int>(strnlen(name, 16));
    OsdCell cells[16];
    for (int k = 0; k < len; ++k) cells[k] = {title_attr, static_cast<uint8_t>(name[k])};
    // Centres the name on the line: 11 characters start at column (41-11)/2 = 15.
    OsdPush(mon, cells, len, (41 - len) / 2, gOsdTopRow - 1);
  }
  return 0;
}

int OsdClearChInfo(int mon, StateDesc* sd) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  MonDesc& md = sd->mon[mon];
  int count;
  const int n = placed_windows(md, &count);
  if (count == 1 && DVR_IsGuiMode(mon, kGuiConfigured)) return 0;
  std::lock_guard<std::mutex> hold(gOsdMutex);
  // What is erased follows the monitor's current redraw flags, so call this before those flags are
  // changed for the next display.
  if (md.redraw & kShowMarks)
    for (int w = 0; w < n; ++w) {
      const OsdPos p = OsdWindowPos(n, w, true);
      OsdPush(mon, OsdBlankCells, kMarkEraseCells, p.col, p.row);
    }
  if (md.redraw & kShowTitles)
    for (int w = 0; w < n; ++w) {
      const OsdPos p = OsdWindowPos(n, w, false);
      OsdPush(mon, OsdBlankCells, n == 16 ? 8 : kTitleBytes, p.col, p.row);
    }
  // The request bit belongs to one monitor and is dropped once served, leaving the other monitors'
  // requests pending.
  if (sd->unit_name_req & (1u << mon)) {
    OsdPush(mon, OsdBlankCells, 11, 15, gOsdTopRow - 1);
    sd->unit_name_req &= ~(1u << mon);
  }
  return 0;
}

OsdPos OsdWindowPos(int count, int win, bool marks) {
  const int li = layout_index(count);
  // A window number outside the layout also gets the one-window place, so the table is not read
  // past its filled part.
  if (li == 0 || win < 0 || win >= kLayouts[li]) return (marks ? g_mark : g_title)[0][0];
  return (marks ? g_mark : g_title)[li][win];
}

int OsdChInfoInit(StateDesc* sd, int pal) {
  gen_virtkb(sd, 0);  // the on-screen keyboard is laid out again with the grid
  // NTSC leaves the menu rows as they are. For PAL they are set before fill_tables, which reads
  // gOsdBottomRow; ui_style 3, for example, gives a shift of 3 and top row 8.
  if (pal) {
    switch (sd->ui_style) {
      case 0: case 1: case 2: gOsdRowShift = 0; break;
      case 3: gOsdRowShift = 3; break;
      case 4: gOsdRowShift = 1; break;
      default:
        COM_DBG("Unknow ui_style=%d\n", static_cast<int>(sd->ui_style));
        gOsdRowShift = 0;
    }
    gOsdTopRow = 5 + gOsdRowShift;
    gOsdBottomRow = 29;
  }
  const bool fit = sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgSysFlags) & kSysFlagFitVga);
  fill_tables(pal != 0, fit ? -1 : 0);
  g_limit_row = gOsdBottomRow;
  return 0;
}

int OsdPosLimitRow() { return g_limit_row; }

int OsdGetStatusSlotPos(int slot, int len, int* col, int* row) {
  switch (slot) {
    case 1: *col = 31, *row = g_title[0][0].row + 1; return 0;
    case 2: *col = 3, *row = gOsdBottomRow + 1; return 0;
    // These slots end at column 40 whatever the length, and stack downwards from two rows above
    // gOsdBottomRow for slot 3 to two below it for slot 7. A 14-character text starts at column
    // 27.
    case 3: case 4: case 5: case 6: case 7:
      *col = 41 - len, *row = gOsdBottomRow + slot - 5;
      return 0;
    // Slot 0 takes this place as its regular one, so the -1 does not mean that col and row are
    // unset.
    default: *col = 3, *row = gOsdBottomRow + 2; return -1;
  }
}

namespace {

int show_state_info(int mon, const char* text, int attr, int slot, bool whole) {
  if (mon < 0 || mon >= kMaxMonitors || !text) return 0;
  const bool clock = slot == 6 || slot == 7;
  // Slots 6 and 7 share one flag and are blanked together: 24 cells from column 18 on the two rows
  // they occupy.
  if (clock) {
    if (DVR_IsGuiMode(mon, kGuiOwns | kGuiReady)) {
      if (g_clock_shown[mon]) {
        std::lock_guard<std::mutex> hold(gOsdMutex);
        OsdPush(mon, OsdBlankCells, 24, 18, gOsdBottomRow + 1);
        OsdPush(mon, OsdBlankCells, 24, 18, gOsdBottomRow + 2);
      }
      g_clock_shown[mon] = false;
      return 0;
    }
    g_clock_shown[mon] = true;
  }
  std::lock_guard<std::mutex> hold(gOsdMutex);
  // The warning does not stop the text; it is still drawn at the default place.
  if (slot > 7) COM_DebugPrint(COM_FILE_TAG, __LINE__, __func__, "[%s() %d] Warning! Wrong info_type(%d)!!!\n",
                               "OsdShowStateInfo", __LINE__, slot);
  char buf[256];
  snprintf(buf, sizeof buf, "%s", text);
  if (!clock && !whole && strlen(buf) > kSlotWidth) buf[kSlotWidth] = 0;
  const int len = static_cast<int>(strlen(buf));
  int lines = 0, longest = 0;
  // Measures the text first, since the block's width and top row depend on the longest line and
  // the number of lines.
  for (const char* p = buf; p;) {
    const char* nl = strchr(p, '\n');
    const int n = nl ? static_cast<int>(nl - p) : static_cast<int>(strlen(p));
    if (n > longest) longest = n;
    ++lines;
    p = nl ? nl + 1 : nullptr;
  }
  int col, row;
  OsdGetStatusSlotPos(slot, len, &col, &row);
  const bool right = slot >= 3 && slot <= 7;
  // One line is a 14-wide block; right-hand blocks end at column 40.
  const int width = lines > 1 ? longest : (len > kSlotWidth ? len : kSlotWidth);
  // The place was computed for len characters; this moves the block so that its right edge stays
  // at column 40. In slot 3 a text of 3 starts at 38, and with width 14 the block moves to 27.
  if (right) col += len - width;
  // Several lines grow upwards, so the last one sits on the slot's own row.
  row -= lines - 1;
  if (slot >= 0 && slot < kSlots) g_slot_len[mon][slot] = len;
  if (owns(mon)) return 0;
  const char* p = buf;
  for (int i = 0; i < lines; ++i) {
    const char* nl = strchr(p, '\n');
    const int n = nl ? static_cast<int>(nl - p) : static_cast<int>(strlen(p));
    OsdCell cells[256];
    const int pad = width - n;
    for (int k = 0; k < width; ++k) {
      // With width 14 and 8 characters pad is 6, so a clock text fills cells 6 to 13 and blanks go
      // before it; other texts start at cell 0 and are padded behind, which wipes a longer
      // predecessor within the block.
      const int at = clock ? k - pad : k;  // clock texts are right-aligned
      cells[k] = at >= 0 && at < n ? OsdCell{static_cast<uint8_t>(attr), static_cast<uint8_t>(p[at])}
                                   : OsdCell{static_cast<uint8_t>(attr), ' '};
    }
    OsdPush(mon, cells, width, col, row + i);
    p = nl ? nl + 1 : p + n;
  }
  return 0;
}

}  // namespace

int OsdShowStateInfo(int mon, const char* text, int attr, int slot) {
  return show_state_info(mon, text, attr, slot, false);
}

int OsdShowWholeStateInfo(int mon, const char* text, int attr, int slot) {
  return show_state_info(mon, text, attr, slot, true);
}

namespace {

// The whole text last shown there: a clock's date runs past the slot width.
void clear_slot(int mon, int slot) {
  const int shown = mon >= 0 && mon < kMaxMonitors && slot >= 0 && slot < kSlots ? g_slot_len[mon][slot] : 0;
  // At least the padded block width is erased, matching what show_state_info draws for a short
  // text.
  const int width = shown > kSlotWidth ? shown : kSlotWidth;
  int col, row;
  OsdGetStatusSlotPos(slot, width, &col, &row);
  std::lock_guard<std::mutex> hold(gOsdMutex);
  OsdPush(mon, OsdBlankCells, width, col, row);
}

}  // namespace

int OsdClearStatusSlot(int mon, int slot) {
  // The play state must already have left playback when slot 0 is cleared, or the time stays on
  // screen.
  if (slot == 0 && mon >= 0 && mon < kMaxMonitors && !playing_back(mon)) {
    std::lock_guard<std::mutex> hold(g_pb_time_mu);
    clear_slot(mon, kPbTimeSlot);
  }
  clear_slot(mon, slot);
  return 0;
}

int OsdShowPbTime(int mon, const char* text, int attr) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  std::lock_guard<std::mutex> hold(g_pb_time_mu);
  // Tested under the lock: if playback ends after this test, the clearing call waits and then
  // erases the time; if the clear came first, the test fails and nothing is drawn.
  if (!playing_back(mon)) return 0;
  return OsdShowStateInfo(mon, text, attr, kPbTimeSlot);
}

int OsdStatusSlotLen(int mon, int slot) {
  return mon >= 0 && mon < kMaxMonitors && slot >= 0 && slot < kSlots ? g_slot_len[mon][slot] : 0;
}

int OsdShowPlayState(int mon, const char* text) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  // Keeps at most 15 characters for later calls with null, which draw this copy again.
  if (text) snprintf(g_play_state[mon], sizeof g_play_state[mon], "%.15s", text);
  if (sd->model_id != 6 && sd->model_id != 8 && sd->model_id != 128) {
    // The palette is brought up to date before the text is drawn, and set only when it differs
    // from the monitor's current one. Models 6, 8 and 128 skip this.
    const int p = GetOptPalette(mon, sd);
    if (p != sd->mon[mon].palette) SetMonPalette(mon, sd, p);
  }
  OsdShowStateInfo(mon, g_play_state[mon], gOsdStateAttr, 0);
  return text ? 0 : 1;
}

// The monitor argument is unused: indicators are common to the whole front end, so calls for
// different monitors overwrite the same one.
int SetGuiStatusIcon(int, int indicator, int bit) {
  DVR_LockGuiStatus();
  DVR_SetGuiStatusIndicator(indicator, bit);
  DVR_UnlockGuiStatus();
  return 0;
}

int ClearGuiStatusIcon(int, int indicator) {
  DVR_LockGuiStatus();
  DVR_ClearGuiStatusIndicator(indicator);
  DVR_UnlockGuiStatus();
  return 0;
}

int OsdShowKeyLockIcon(StateDesc* sd, int locked) {
  std::lock_guard<std::mutex> hold(gOsdMutex);
  key_lock_icon(sd, locked);
  return 0;
}

int OsdUpdateStatusIcons(StateDesc* sd) {
  std::lock_guard<std::mutex> hold(gOsdMutex);
  const int count = sd->active_mon_cnt;
  const bool icons = sd->brand_id != 14 && sd->brand_id != 2;
  const uint8_t prot = sd->pCfg ? sd->pCfg->raw[kCfgPassword] : 0;
  for (int m = 0; m < 6; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    const uint8_t attr = m == sd->cur_mon ? 23 : 31;
    // With several monitors the mark is drawn on each one that is on, attribute 23 marking the
    // current one. When the count drops to one, the mark is erased once.
    if (count > 1) {
      if (!owns(m)) push_cell(m, {attr, kGlyphMonitor}, 22, gOsdBottomRow + 1);
      if (m == 0 && icons) SetGuiStatusIcon(m, 4, sd->cur_mon == 0 ? 4 : 5);
    } else if (g_last_mon_count > 1) {
      push_cell(m, {0, ' '}, 22, gOsdBottomRow + 1);
      if (icons) SetGuiStatusIcon(m, 4, 0);
    }
    if (prot) {
      const int cls = sd->mon[m].auth_level;
      char mark;
      // Level 2 shows as M for brand 243 and as the digit 2 for others; level 0 is N for both.
      if (sd->brand_id == 243) mark = cls == 0 ? 'N' : cls == 1 ? 'U' : cls == 2 ? 'M' : 'A';
      else mark = cls == 0 ? 'N' : static_cast<char>('0' + cls);
      if (!owns(m)) push_cell(m, {attr, static_cast<uint8_t>(mark)}, 24, gOsdBottomRow + 1);
      SetGuiStatusIcon(m, 1, cls);
    } else {
      ClearGuiStatusIcon(m, 1);
    }
  }
  // Updated only after the loop, which compares against the previous count for every monitor.
  g_last_mon_count = count;
  // Calls the helper directly because gOsdMutex is already held; going through OsdShowKeyLockIcon
  // would lock it a second time and hang.
  key_lock_icon(sd, live::keys_locked(sd) ? 1 : 0);
  return 0;
}
