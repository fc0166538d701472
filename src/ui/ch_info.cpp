#include "ui/ch_info.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/gui_shm.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"
#include "ui/virt_kb.h"

namespace {

constexpr int kLayouts[4] = {1, 4, 9, 16};
constexpr uint32_t kSysFlagFitVga = 0x20;  // 'Title Position'
constexpr int kSlotWidth = 14;
constexpr int kSlots = 8;

OsdPos g_title[4][16];
OsdPos g_mark[4][16];
int g_slot_len[kMaxMonitors][kSlots];
bool g_clock_shown[kMaxMonitors];
char g_play_state[kMaxMonitors][16];
int g_last_mon_count = -1;
int g_limit_row = 0;

int layout_index(int count) {
  for (int i = 0; i < 4; ++i)
    if (kLayouts[i] == count) return i;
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
        const int col = x == 0 ? 2 + shift : (x * 720 / n) / 16 + 1;
        const int top = (y * h / n) / 16 + 1;
        int mark_row = gOsdBottomRow;
        if (y + 1 < n) {
          const int b = ((y + 1) * h / n) / 16;
          const bool quarter = !pal && (4 * (y + 1) == n || 4 * (y + 1) == 3 * n);
          mark_row = b - (quarter ? 1 : 2);
        }
        g_title[li][y * n + x] = {col, top};
        g_mark[li][y * n + x] = {x == 0 ? 3 + shift : col, mark_row};
      }
  }
}

bool owns(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }

void push_cell(int mon, OsdCell c, int col, int row) { OsdPush(mon, &c, 1, col, row); }

void key_lock_icon(StateDesc* sd, int locked) {
  const bool key_brand = sd->brand_id == 254 || sd->brand_id == 5;
  const uint8_t prot = sd->pCfg ? sd->pCfg->raw[kCfgPassword] : 0;
  OsdCell cell{0, ' '};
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

OsdPos OsdWindowPos(int count, int win, bool marks) {
  const int li = layout_index(count);
  if (li == 0 || win < 0 || win >= kLayouts[li]) return (marks ? g_mark : g_title)[0][0];
  return (marks ? g_mark : g_title)[li][win];
}

int OsdChInfoInit(StateDesc* sd, int pal) {
  gen_virtkb(sd, 0);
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
    case 3: case 4: case 5: case 6: case 7:
      *col = 41 - len, *row = gOsdBottomRow + slot - 5;
      return 0;
    default: *col = 3, *row = gOsdBottomRow + 2; return -1;
  }
}

int OsdShowStateInfo(int mon, const char* text, int attr, int slot) {
  if (mon < 0 || mon >= kMaxMonitors || !text) return 0;
  const bool clock = slot == 6 || slot == 7;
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
  if (slot > 7) COM_DebugPrint(COM_FILE_TAG, __LINE__, __func__, "[%s() %d] Warning! Wrong info_type(%d)!!!\n",
                               "OsdShowStateInfo", __LINE__, slot);
  char buf[256];
  snprintf(buf, sizeof buf, "%s", text);
  if (!clock && strlen(buf) > kSlotWidth) buf[kSlotWidth] = 0;
  const int len = static_cast<int>(strlen(buf));
  int lines = 0, longest = 0;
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
  if (right) col += len - width;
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
      const int at = clock ? k - pad : k;  // clock texts are right-aligned
      cells[k] = at >= 0 && at < n ? OsdCell{static_cast<uint8_t>(attr), static_cast<uint8_t>(p[at])}
                                   : OsdCell{static_cast<uint8_t>(attr), ' '};
    }
    OsdPush(mon, cells, width, col, row + i);
    p = nl ? nl + 1 : p + n;
  }
  return 0;
}

int OsdClearStatusSlot(int mon, int slot) {
  int col, row;
  OsdGetStatusSlotPos(slot, kSlotWidth, &col, &row);
  std::lock_guard<std::mutex> hold(gOsdMutex);
  OsdPush(mon, OsdBlankCells, kSlotWidth, col, row);
  return 0;
}

int OsdStatusSlotLen(int mon, int slot) {
  return mon >= 0 && mon < kMaxMonitors && slot >= 0 && slot < kSlots ? g_slot_len[mon][slot] : 0;
}

int OsdShowPlayState(int mon, const char* text) {
  if (mon < 0 || mon >= kMaxMonitors) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  if (text) snprintf(g_play_state[mon], sizeof g_play_state[mon], "%.15s", text);
  if (sd->model_id != 6 && sd->model_id != 8 && sd->model_id != 128) {
    const int p = GetOptPalette(mon, sd);
    if (p != sd->mon[mon].palette) SetMonPalette(mon, sd, p);
  }
  OsdShowStateInfo(mon, g_play_state[mon], gOsdStateAttr, 0);
  return text ? 0 : 1;
}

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
      if (sd->brand_id == 243) mark = cls == 0 ? 'N' : cls == 1 ? 'U' : cls == 2 ? 'M' : 'A';
      else mark = cls == 0 ? 'N' : static_cast<char>('0' + cls);
      if (!owns(m)) push_cell(m, {attr, static_cast<uint8_t>(mark)}, 24, gOsdBottomRow + 1);
      SetGuiStatusIcon(m, 1, cls);
    } else {
      ClearGuiStatusIcon(m, 1);
    }
  }
  g_last_mon_count = count;
  // The byte after the protection flags: bit 0 keys locked.
  key_lock_icon(sd, sd->pCfg ? sd->pCfg->raw[kCfgPassword + 1] & 1 : 0);
  return 0;
}
