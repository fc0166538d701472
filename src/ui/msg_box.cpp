/*
 * Formats a message, cuts it into lines and shows it through the front end or as a centred band on
 * the text display. OsdShowMessageBox tries the front end first when that owns the monitor, and
 * draws the band itself if the sending fails or flags bit 0 asks for both. draw_band paints the
 * lines and can copy the same cells into a record for the board.
 */
#include "ui/msg_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/hx320_wrap.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "ui/gui_presence.h"
#include "ui/osd_text.h"

namespace {

constexpr int kLangPersian = 18;
constexpr int kMaxBoxLines = 64;

int language() { return pCfg ? pCfg->raw[kCfgLanguage] : 0; }
bool cjk(int lang) { return lang == 1 || lang == 2 || lang == 19; }

// Draws the lines as a band from first_row, rows step apart; when rec is
// given the first six lines are recorded for the board.
void draw_band(int mon, int attr, const MsgLine* lines, int n, int first_row, int step, int left_bias,
               tOsdTextRec* rec) {
  OsdCell band[kOsdBandCells];
  for (OsdCell& c : band) c = {static_cast<uint8_t>(attr), ' '};
  // The blank row above the first line; the loop adds one below each line, which with a step of 2
  // closes the band without gaps.
  OsdPush(mon, band, kOsdBandCells, kOsdBandCol, first_row - 1);
  int recorded = 0;
  for (int i = 0; i < n; ++i) {
    const int row = first_row + step * i, len = lines[i].len;
    OsdCell cells[kOsdBandCells];
    for (int k = 0; k < kOsdBandCells; ++k)
      cells[k] = {static_cast<uint8_t>(attr), static_cast<uint8_t>(k < len ? lines[i].text[k] : ' ')};
    // A bias of 39 rounds an odd remainder up, 38 rounds it down: 9 characters start at cell 15 or
    // 14.
    const int left = (left_bias - len) / 2;
    OsdPush(mon, band, left, kOsdBandCol, row);
    OsdPush(mon, cells, kOsdBandCells - left, kOsdBandCol + left, row);
    OsdPush(mon, band, kOsdBandCells, kOsdBandCol, row + 1);
    // Lines past kOsdTextRuns are still drawn, just not recorded.
    if (rec && recorded < kOsdTextRuns) {
      rec->col[recorded] = static_cast<uint16_t>(kOsdBandCol + left);
      rec->row[recorded] = static_cast<uint16_t>(row);
      rec->len[recorded] = static_cast<uint32_t>(2 * (kOsdBandCells - left));
      memcpy(rec->run[recorded], cells, 2 * (kOsdBandCells - left));
      ++recorded;
    }
  }
  if (rec) rec->lines = static_cast<uint16_t>(recorded);
}

}  // namespace

// The lines point into text, which must outlive them. Lines beyond cap are counted but not stored,
// and the result is limited to cap.
int OsdSplitBoxLines(const char* text, MsgLine* out, int cap) {
  int n = 0;
  const char* start = text;
  auto push = [&](const char* end) {
    if (n < cap) out[n] = {start, static_cast<int>(end - start)};
    ++n;
  };
  const char* p = text;
  for (; *p; ++p) {
    // The character at p opens the next line, so 38 characters and then a newline give a full line
    // and an empty one.
    if (p - start == kOsdBandCells) {  // a full line ends before the next character
      push(p);
      start = p;
    }
    if (*p == '\n') {
      push(p);
      start = p + 1;
    }
  }
  // A trailing newline adds no line, while an empty text still yields one empty line.
  if (p > start || n == 0) push(p);
  return n < cap ? n : cap;
}

int OsdShowMessageBox(int mon, int clear, int colour, int buttons, int flags, const char* fmt, ...) {
  if (!fmt) return -1;
  const int lang = language();
  char line[kTransDstLine];
  va_list ap;
  va_start(ap, fmt);
  if (cjk(lang)) {
    static char src[kTransSrcLine];
    std::lock_guard<std::mutex> hold(gOsdMutex);  // src and the run-time slots are shared
    vsnprintf(src, sizeof src, fmt, ap);
    trans_buf_func(mon, src, line, 1, lang);
  } else {
    vsnprintf(line, sizeof line, fmt, ap);
  }
  va_end(ap);
  if (clear) OsdClearScreen(mon, 1, 0, 0, 0, 0);

  StateDesc* sd = DVR_GetStateDesc();
  if (DVR_IsGuiMode(mon, kGuiOwns)) {
    tIPC* ep = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].ipc : nullptr;
    const int rc = ep ? UI_GuiLinkOps()->IPC_SendShowMessage(ep, line, colour, buttons, flags, 1) : -1;
    // A failed send, or a missing link, falls through to the text display so the message is not
    // lost.
    if (rc == 0 && !(flags & 1)) return 0;
  }

  tOsdTextRec rec{};
  const bool record = colour == 10;
  if (!record) DVR_OsdClearAll(mon);
  MsgLine lines[kMaxBoxLines];
  const int n = OsdSplitBoxLines(line, lines, kMaxBoxLines);
  const int middle = (gOsdTopRow + gOsdBottomRow) / 2;
  const bool persian = lang == kLangPersian;
  // Lines stand two rows apart around the middle. With middle 14 and 3 lines the rows are 11, 13,
  // 15; for Persian the first line is at 17 and the next go up to 15 and 13.
  draw_band(mon, colour, lines, n, persian ? middle + n : middle - n, persian ? -2 : 2, 39,
            record ? &rec : nullptr);
  if (record && rec.lines > 0) {
    rec.mon = static_cast<uint16_t>(mon);
    rec.palette = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].palette : 0;
    HX320_Request(kReqOsdText, &rec);
  }
  return 0;
}

int OsdClearRows(StateDesc* sd, int first_row, int rows) {
  const int mon = sd->cur_mon;
  if (DVR_IsGuiMode(mon, kGuiOwns)) return 0;
  for (int r = first_row; r < first_row + rows; ++r) OsdPush(mon, OsdBlankRow3, kOsdBandCells, kOsdBandCol, r);
  return 0;
}

// Text past 127 characters is cut. The screen is cleared before the ownership test, so a monitor
// the front end owns is cleared but gets no band.
int OsdShowTestMsg(int mon, const char* fmt, ...) {
  if (!fmt) return 0;
  char text[128];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  OsdClearScreen(mon, 1, 0, 0, 0, 0);
  if (DVR_IsGuiMode(mon, kGuiOwns)) return 0;
  StateDesc* sd = DVR_GetStateDesc();
  const OptDesc* page = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].cur_node : nullptr;
  const bool panel = page && sd->ui_style == 3 && strcmp(OptName(page), "Front Panel Test") == 0;
  MsgLine lines[16];
  const int n = OsdSplitBoxLines(text, lines, 16);
  draw_band(mon, 3, lines, n, gOsdTopRow - (panel ? 4 : 2), 2, 38, nullptr);
  return 0;
}
