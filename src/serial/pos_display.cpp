// The POS text overlay: up to 14 rows of the latest lines of one channel,
// shown while a monitor shows that channel alone, live or played back, or
// handed to the graphical front end when it owns the display.
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "common/state/state_ids.h"
#include "serial/pos.h"
#include "serial/pos_internal.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/pos_text.h"
#include "ui/state_table.h"

namespace {

// Keeps the latest text lines of each monitor and redraws them as one string whenever a line is
// added. POS_chk_routine tells its caller whether a channel's text belongs on a monitor, and
// clears the overlay of monitor 0 when the mode changes between live and playback. POS_DrawOSD
// takes the line itself, fits it to the width, drops old lines until it has room and draws. With
// the graphical front end configured, the text goes there instead and nothing is stored.
constexpr int kLines = 30;

// Lines are held oldest first. rows is the sum of rows_of[0] to rows_of[count - 1], so whatever
// changes count must change rows with it.
struct MonText {
  char lines[kLines][kPosTextLen];
  int rows_of[kLines];
  int count;
  int rows;
  char disp[2048];
};

// Used by the text thread and the playback threads without a lock, as the
// overlay is only ever redrawn whole.
MonText g_mon[kPosMonitors];
tPosMonShow g_show[kPosMonitors];
std::atomic<bool> g_preview{false};
std::atomic<bool> g_font_loaded{false};
// -1 until a first mode is known, then 0 for live on monitor 0 and 1 for playback or preview.
std::atomic<int> g_mode{-1};

bool is(const MonDesc& m, const StateRoutine& s) { return m.cur_state == &s; }
bool live(const MonDesc& m) { return is(m, StateFunc_Live); }
bool played(const MonDesc& m) { return is(m, StateFunc_Playback) || is(m, StateFunc_PbPause); }
bool gui_preview(const MonDesc& m, int mon) {
  const StateRoutine* s = m.cur_state;
  return s && s->sfidx == kStatePreviewIdx && DVR_IsGuiMode(mon, kGuiConfigured) != 0;
}
bool valid_layout(const MonDesc& m) { return m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts; }
bool split(const MonDesc& m) { return valid_layout(m) && m.win_cnt[m.sp_mode_idx] > 1; }
int shown_ch(const MonDesc& m) {
  if (!valid_layout(m) || !m.ch_list[m.sp_mode_idx]) return -1;
  return m.ch_list[m.sp_mode_idx][0];
}

int palette_for(const StateDesc* sd) {
  const uint8_t lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  return lang == 2 ? 1 : lang == 15 ? 2 : 0;
}

void join_lines(MonText& t) {
  size_t at = 0;
  t.disp[0] = 0;
  for (int i = 0; i < t.count; ++i) {
    const size_t n = strnlen(t.lines[i], kPosTextLen);
    // Only whole lines are joined: the first one that would not fit with its closing NUL ends the
    // text.
    if (at + n + 1 > sizeof t.disp) break;
    memcpy(t.disp + at, t.lines[i], n);
    at += n;
    t.disp[at] = 0;
  }
}

void drop_oldest(MonText& t) {
  // Needs a count of at least 1. With a single line both moves have length zero.
  t.rows -= t.rows_of[0];
  memmove(t.lines[0], t.lines[1], sizeof t.lines[0] * static_cast<size_t>(t.count - 1));
  memmove(t.rows_of, t.rows_of + 1, sizeof t.rows_of[0] * static_cast<size_t>(t.count - 1));
  --t.count;
}

}  // namespace

void pos_clear_monitor(int mon) {
  if (mon < 0 || mon >= kPosMonitors) return;
  MonText& t = g_mon[mon];
  t.count = t.rows = 0;
  t.disp[0] = 0;
}

const char* POS_OsdText(int mon) { return mon >= 0 && mon < kPosMonitors ? g_mon[mon].disp : ""; }
tPosMonShow* POS_MonShow(int mon) { return mon >= 0 && mon < kPosMonitors ? &g_show[mon] : nullptr; }
void POS_ClearFontLoaded() { g_font_loaded = false; }

void POS_ShowOSD() {
  g_preview = true;
  POS_DrawOSD(0, 0, nullptr, 1);
}

void POS_HideOSD() { g_preview = false; }

// Returns -1 when the monitor shows neither live, playback nor preview. For live it is 2 if the
// monitor shows ch alone and 3 if not; for playback or preview it is 0 and 1 in the same way.
int POS_chk_routine(int mon, int ch) {
  StateDesc* sd = DVR_GetStateDesc();
  if (mon < 0 || mon >= kPosMonitors) return -1;
  const MonDesc& m0 = sd->mon[0];
  if (live(m0) && !g_font_loaded && !split(m0)) {
    SetMonPalette(mon, sd, palette_for(sd));
    COM_DBG("[%s() %d] POS FONT RELOAD\n", __func__, __LINE__);
    g_font_loaded = true;
  }
  const MonDesc& m = sd->mon[mon];
  // A state that is neither live nor playback keeps the former mode, so passing through a menu
  // does not count as a change.
  int mode = g_mode;
  if (live(m0)) mode = 0;
  else if (played(m0) || gui_preview(m, mon) || g_preview) mode = 1;
  if (g_mode.exchange(mode) != mode) POS_DrawOSD(0, 0, nullptr, 1);
  const bool other = shown_ch(m) != ch;
  if (!(played(m) || gui_preview(m, mon) || g_preview)) {
    if (!live(m)) return -1;
    return split(m) || other ? 3 : 2;
  }
  if (split(m)) return 1;
  return other ? 1 : 0;
}

int POS_FitOsdLine(char* text, int len) {
  int excess = len - kPosOsdCols;
  if (excess <= 0) return len;
  char out[kPosTextLen * 2];
  int n = 0;
  for (int i = 0; i < len;) {
    const char c = text[i];
    int run = 1;
    while (i + run < len && text[i + run] == c) ++run;
    int keep = run;
    if (c == ' ') {
      while (keep > 1 && excess > 0) --keep, --excess;
    } else if (run >= 7 && !isalnum(static_cast<unsigned char>(c))) {
      while (keep > 6 && excess > 0) --keep, --excess;
    }
    memset(out + n, c, static_cast<size_t>(keep));
    n += keep;
    i += run;
  }
  // Squeezing was not enough: text is left as it came, since the work was done in out.
  if (excess > 0) return len;
  memcpy(text, out, static_cast<size_t>(n));
  return n;
}

int POS_DrawOSD(int mon, int ch, const char* text, int clear) {
  if (mon < 0 || mon >= kPosMonitors) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  if (DVR_IsGuiMode(0, kGuiConfigured)) {
    OsdShowMessageBox(mon, 0, 10, 0, 0x40000, "@POS@%s", clear || !text ? "" : text);
    return 0;
  }
  MonText& t = g_mon[mon];
  const MonDesc& m = sd->mon[mon];
  if (clear) {
    pos_clear_monitor(mon);
    OsdClearScreen(mon, 4, 0, 0, 0, 0);
    OsdShowChInfo(mon, sd, valid_layout(m) ? m.ch_list[m.sp_mode_idx] : nullptr);
    return 0;
  }
  if (!text) return -1;
  // Text for a channel not shown alone is not stored either, so the overlay holds only lines that
  // arrived while it was visible.
  if (shown_ch(m) != ch || split(m)) return 0;
  if (!(live(m) || played(m) || gui_preview(m, mon) || g_preview)) return 0;
  char line[kPosTextLen * 2];
  int len = static_cast<int>(strnlen(text, kPosTextLen));
  memcpy(line, text, static_cast<size_t>(len));
  while (len > 0 && line[len - 1] == '\n') --len;
  len = POS_FitOsdLine(line, len);
  // Leaves room in a stored line for the newline and the NUL.
  if (len > kPosTextLen - 2) len = kPosTextLen - 2;
  line[len++] = '\n';
  line[len] = 0;
  // The bound len - 1 keeps the newline just added from being blanked.
  for (int i = 0; i < 4 && i < len - 1; ++i)
    if (iscntrl(static_cast<unsigned char>(line[i]))) line[i] = ' ';
  // Text of exactly kPosOsdCols characters takes one row, one character more takes two.
  const int rows = (len - 1) / (kPosOsdCols + 1) + 1;
  while (t.count > 0 && (t.rows + rows > kPosOsdRows || t.count == kLines)) drop_oldest(t);
  memcpy(t.lines[t.count], line, static_cast<size_t>(len + 1));
  t.rows_of[t.count++] = rows;
  t.rows += rows;
  join_lines(t);
  OsdShowPosText(mon, 0, live(m) ? 3 : 23, "%s", t.disp);
  return 0;
}
