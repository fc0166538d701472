/*
 * Draws the values of menu options into the cells of a menu line and also gives them as plain
 * text. update_opt_args picks the elements that fit, then lets the option's ArgKind draw either
 * the whole value (clocks, daylight-saving rules) or one element at a time through an ArgCell.
 * Along the way it records the element columns in the item. While a value is being edited, the
 * cells of the current element also go to the board through a record kept per monitor.
 */
#include "ui/opt_args.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "ui/arg_kinds.h"
#include "ui/menu_tables.h"

namespace {

constexpr int kCells = 64;
constexpr uint8_t kAttrCursorRow = 2;
constexpr uint8_t kAttrElemCursor = 0x0E;
constexpr uint8_t kAttrElemEdit = 0x8E;

// The latest edited cells of each monitor, overwritten by the next hand_to_board for it;
// OptEditRecord returns pointers into this array.
tOsdTextRec g_edit_rec[kMaxMonitors];

int menu_lang() {
  const int l = pCfg->raw[kCfgLanguage];
  return l < kOptNameLanguages ? l : 0;
}

// Cells outside the line are dropped, so callers may work with columns that run past either end.
void put(MenuLine* l, int c, uint8_t attr, uint8_t g) {
  if (c >= 0 && c < kCells) l->cells[c] = OsdCell{attr, g};
}

// Writes at most n characters of s from cell c, padding with blanks.
void put_text(MenuLine* l, int c, uint8_t attr, const char* s, int n) {
  int i = 0;
  for (; s && s[i] && i < n; ++i) put(l, c + i, attr, static_cast<uint8_t>(s[i]));
  // The blanks wipe what a longer earlier value left; a null s blanks the whole field.
  for (; i < n; ++i) put(l, c + i, attr, ' ');
}

bool editing(const StateDesc* sd) {
  const int m = sd->cur_mon;
  if (m < 0 || m >= kMaxMonitors) return false;
  const StateRoutine* st = sd->mon[m].cur_state;
  return st && st->sfidx == kStateValueChangeIdx;
}

// Just the current element of the cursor row changes colour. It gets the edit attribute while a
// value is edited with vc_dir at 0, else the cursor attribute.
uint8_t elem_attr(const StateDesc* sd, const OptDesc* item, int i, int attr) {
  if (i != item->v.arg_idx || attr != kAttrCursorRow) return static_cast<uint8_t>(attr);
  if (editing(sd)) return sd->vc_dir == 0 ? kAttrElemEdit : kAttrElemCursor;
  return kAttrElemCursor;
}

// The edited element's cells go to the board as well: stepping values blink.
void hand_to_board(const StateDesc* sd, const MenuLine* l, int first, int n, uint8_t a) {
  const int m = sd->cur_mon;
  // Does nothing unless a value is being edited and the cells carry one of the two element
  // attributes, so ordinary drawing can call it freely.
  if (m < 0 || m >= kMaxMonitors || n <= 0 || !editing(sd) || (a != kAttrElemEdit && a != kAttrElemCursor)) return;
  tOsdTextRec& r = g_edit_rec[m];
  memset(&r, 0, sizeof(r));
  if (n > static_cast<int>(kOsdTextRunBytes / 2)) n = kOsdTextRunBytes / 2;
  if (first < 0) first = 0;
  if (first + n > kCells) n = kCells - first;
  r.col[0] = static_cast<uint16_t>(l->col + first);
  r.row[0] = static_cast<uint16_t>(l->row);
  // Two bytes a cell, attribute and glyph.
  r.len[0] = static_cast<uint32_t>(2 * n);
  memcpy(r.run[0], &l->cells[first], static_cast<size_t>(2 * n));
  r.mon = static_cast<uint16_t>(m);
  r.lines = 1;
  if (a == kAttrElemEdit)
    HX320_ShowOsdText(&r);
  else
    DVR_ShowOsdTextMarked(&r);
}

// Option text k of a table of equal-width texts, n texts per language block.
const char* opt_text(const char* table, int lang, int n, int width, int k) {
  if (!table || k < 0 || k >= n || width < 0) return "";
  // Each text takes width + 1 bytes with its terminator. For language 2, 7 texts of width 3 and k
  // = 4 the offset is (2 * 7 + 4) * 4 = 72.
  return table + (static_cast<size_t>(lang) * n + k) * (width + 1);
}

int value_of(const OptValueFields& v, int i) { return v.arg_vec ? v.arg_vec[i] : 0; }

void write_int(MenuLine* l, int c, uint8_t a, const OptValueFields& v, int val) {
  if (v.off_flag && val == 0) {
    // At least four cells, ending where the element ends.
    const int end = c + (v.width > 0 ? v.width : 1) - 1;
    put_text(l, end - 3, a, " OFF", 4);
    return;
  }
  char buf[16];
  snprintf(buf, sizeof(buf), "%8d", val);
  const int len = static_cast<int>(strlen(buf));
  // Takes the last w characters of the padded number: with width 3, 42 shows as " 42" and 1234 as
  // "234".
  const int w = v.width < len ? v.width : len;
  put_text(l, c, a, buf + len - w, w);
}

void write_virtkb(MenuLine* l, int c, uint8_t a, const OptDesc* item, int i) {
  const OptValueFields& v = item->v;
  // For this kind the first value is the size in bytes of one entry in optlist, not something to
  // show.
  const int L = value_of(v, 0);
  if (!v.optlist || L <= 0 || v.width <= 0) return;
  const char* s = v.optlist + static_cast<size_t>(i) * L;
  const int len = static_cast<int>(strnlen(s, static_cast<size_t>(L)));
  char buf[kCells + 1];
  const int w = v.width > kCells ? kCells : v.width;
  memset(buf, ' ', sizeof(buf));
  // A long text keeps its start: in 10 cells the first 7 characters and three dots. A shorter one
  // is right-aligned.
  if (len > w) {
    memcpy(buf, s, static_cast<size_t>(w));
    for (int k = w - 3; k < w; ++k)
      if (k >= 0) buf[k] = '.';
  } else {
    memcpy(buf + w - len, s, static_cast<size_t>(len));
  }
  // Masked after alignment, so the padding stays blank; blanks inside the text stay visible as
  // well.
  if (item->password)
    for (int k = 0; k < w; ++k)
      if (buf[k] != ' ') buf[k] = '*';
  buf[w] = '\0';
  put_text(l, c, a, buf, w);
}

// The parts a clock kind's text is made of.
struct ClockParts {
  const char* tt;      // time with seconds and a trailing blank
  const char* dt;      // date with a trailing blank
  const char* prefix;  // "AM"/"PM" or empty
  int hour;            // as shown
  const struct tm* tm;
  uint32_t fmt;  // the date word
};

// How a clock kind shows its value: twelve-hour times when the date word
// asks (lead -2 then), and whether the daylight-saving mark stands before it.
struct ClockForm {
  bool twelve_hour;
  bool mark;
  void (*text)(char* out, size_t size, const ClockParts& p, int* lead);
};

void text_hour_min(char* out, size_t size, const ClockParts& p, int*) {
  snprintf(out, size, "%s%02d:%02d ", p.prefix, p.hour, p.tm->tm_min);
}
void text_time_only(char* out, size_t size, const ClockParts& p, int*) { snprintf(out, size, "%s", p.tt); }
void text_week_time(char* out, size_t size, const ClockParts& p, int* lead) {
  // The weekday starts at the value column and the AM/PM mark follows inside the text, so the
  // shift to the left is cancelled.
  snprintf(out, size, "%.3s %s%02d:%02d ", opt_text(g_WeekdayOpts, menu_lang(), 7, 3, p.tm->tm_wday), p.prefix,
           p.hour, p.tm->tm_min);
  *lead = 0;
}
void text_date_only(char* out, size_t size, const ClockParts& p, int*) { snprintf(out, size, "%s", p.dt); }
void text_date_time(char* out, size_t size, const ClockParts& p, int* lead) {
  *lead = 0;
  // Both parts end in a blank, so they join in either order without a separator.
  const bool time_first = p.fmt & kDtwTimeFirst;
  snprintf(out, size, "%s%s", time_first ? p.tt : p.dt, time_first ? p.dt : p.tt);
}

constexpr ClockForm kHourMinForm{true, false, text_hour_min};
constexpr ClockForm kTimeOnlyForm{true, false, text_time_only};
constexpr ClockForm kWeekTimeForm{true, false, text_week_time};
constexpr ClockForm kDateOnlyForm{false, false, text_date_only};
constexpr ClockForm kDateTimeForm{true, true, text_date_time};

// The date and time texts of one value; returns the text and where it starts
// relative to the value cell.
int time_text(const ClockForm& form, time_t t, char* out, size_t size, int* lead, char* mark) {
  const uint32_t fmt = rd_be32(pCfg->raw, kCfgDateTime);
  struct tm tm {};
  *mark = OptShownTime(t, &tm);
  // Needs both the bit in the date word and a form that shows a time.
  const bool h12 = (fmt & 0x100) && form.twelve_hour;
  char prefix[3] = "";
  int hour = tm.tm_hour;
  if (h12) {
    snprintf(prefix, sizeof(prefix), "%s", hour < 12 ? "AM" : "PM");
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3 PM.
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  char tt[32], dt[32];
  snprintf(tt, sizeof(tt), "%s%02d:%02d:%02d ", prefix, hour, tm.tm_min, tm.tm_sec);
  OptDateText(dt, sizeof(dt), fmt, tm);
  *lead = h12 ? -2 : 0;
  // Runs after the default lead is set, because the weekday and date-time forms replace it with 0.
  form.text(out, size, ClockParts{tt, dt, prefix, hour, &tm, fmt}, lead);
  return h12 ? 1 : 0;
}

// Fields end at one of these. The AM/PM mark has none after it, so "PM03" is a single field,
// selected and coloured as the hour.
bool delim(char ch) { return ch == ' ' || ch == ':' || ch == '/'; }

// Writes one time value's text from cell c; field k is element first + k.
void write_fields(MenuLine* l, int c, int attr, const char* text, const StateDesc* sd, const OptDesc* item,
                  int first, uint8_t* cols, int* ncols, int shown_from, int shown_to) {
  int field = 0, start = -1;
  bool in_field = false;
  for (int k = 0; text[k]; ++k) {
    const char ch = text[k];
    if (delim(ch)) {
      // A field is closed, and handed to the board, only on reaching a delimiter; the trailing
      // blank of the clock texts is what closes the last one.
      if (in_field) {
        const int i = first + field;
        const uint8_t a = elem_attr(sd, item, i, attr);
        hand_to_board(sd, l, start, c + k - start, a);
        ++field;
      }
      in_field = false;
      put(l, c + k, static_cast<uint8_t>(attr), static_cast<uint8_t>(ch));
      continue;
    }
    if (!in_field) {
      in_field = true;
      start = c + k;
      const int i = first + field;
      // Notes the start column of the fields on show, up to 7, so that the list and its end mark
      // fit the 8 entries draw_clock writes.
      if (i >= shown_from && i < shown_to && *ncols < 7) cols[(*ncols)++] = static_cast<uint8_t>(l->col + start);
    }
    put(l, c + k, elem_attr(sd, item, first + field, attr), static_cast<uint8_t>(ch));
  }
}

// Shows one packed rule word as five elements: month, week, weekday, hour and minute. With
// full-width texts they start at offsets 0, 4, 9, 13 and 16.
void write_dst(MenuLine* l, int c, int attr, const StateDesc* sd, const OptDesc* item) {
  const uint32_t w = static_cast<uint32_t>(value_of(item->v, 0));
  const int lang = menu_lang();
  const int month = static_cast<int>(DST_RuleField(w, kDstMonth));
  const int week = static_cast<int>(DST_RuleField(w, kDstWeek)), wday = static_cast<int>(DST_RuleField(w, kDstWeekday));
  char f[5][8];
  // Rule words are stored as they came: fields past a table show blanks.
  snprintf(f[0], sizeof(f[0]), "%.3s", month < 12 ? opt_text(g_MonthOpts, lang, 12, 3, month) : "   ");
  // Week values above 4 share the last of the five texts.
  snprintf(f[1], sizeof(f[1]), "%.4s", opt_text(g_WeekOpts, lang, 5, 4, week > 4 ? 4 : week));
  snprintf(f[2], sizeof(f[2]), "%.3s", wday < 7 ? opt_text(g_WeekdayOpts, lang, 7, 3, wday) : "   ");
  snprintf(f[3], sizeof(f[3]), "%02u", DST_RuleField(w, kDstHour));
  snprintf(f[4], sizeof(f[4]), "%02u", DST_RuleField(w, kDstMinute));
  const char* after[5] = {",", " ", ",", ":", ""};
  // Drawing stores the element columns in the item, hence the cast.
  OptValueFields& v = const_cast<OptDesc*>(item)->v;
  int k = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t a = elem_attr(sd, item, i, attr);
    const int n = static_cast<int>(strlen(f[i]));
    if (i < 7) v.elem_col[i] = static_cast<uint8_t>(l->col + c + k);
    put_text(l, c + k, a, f[i], n);
    hand_to_board(sd, l, c + k, n, a);
    k += n;
    if (*after[i]) put(l, c + k++, static_cast<uint8_t>(attr), static_cast<uint8_t>(*after[i]));
  }
  // 0xFF ends the column list, and entry 0 is set to 0 in place of the real column. draw_clock and
  // update_opt_args leave the list in the same form, so change them together.
  v.elem_col[5] = 0xFF;
  v.elem_col[0] = 0;
}

// The unit is chosen by the option's exact name, so renaming an option loses its unit without any
// error. Null means the item keeps the separator it has.
const char* unit_for(const OptDesc* item, int lang) {
  const char* n = OptName(item);
  for (const char* s : {"Data Lifetime", "How Many Days To Record"})
    if (!strcmp(n, s)) return g_DaysUnit[lang];
  for (const char* s : {"Dial-out Max Time", "Dial-out Idle Time", "Dial-in Max Time", "Dial-in Idle Time",
                        "PPPoE Max Idle", "DST Bias"})
    if (!strcmp(n, s)) return g_MinUnit[lang];
  for (const char* s : {"Pre-Alarm Recording", "Main Monitor Dwell", "2nd Main Monitor Dwell", "Call Monitor Dwell",
                        "Sec Call Monitor Dwell", "Event Duration", "Duration Threshold"})
    if (!strcmp(n, s)) return g_SecUnit[lang];
  if (!strcmp(n, "Speed Limit")) return g_SpeedUnits[lang][pCfg->raw[kCfgSpeedUnit] ? 1 : 0];
  return nullptr;
}

// A clock kind's value: its text field by field, with blanks or the
// daylight-saving mark before it.
void draw_clock(const ClockForm& form, MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int c, int s,
                int p) {
  OptValueFields& v = item->v;
  int nc = 0;
  uint8_t cols[8];
  // s counts elements while arg_vec counts values: with 5 elements to a value, s from 0 to 4
  // belongs to value 0.
  const int first_val = s / (v.count > 0 ? v.count : 1);
  // The step through uint32_t keeps a word with the top bit set from becoming a negative time
  // where time_t is wider.
  const time_t t = static_cast<time_t>(static_cast<uint32_t>(value_of(v, first_val)));
  char text[64], mark = ' ';
  int lead = 0;
  time_text(form, t, text, sizeof(text), &lead, &mark);
  // A lead of -2 puts AM or PM in the two cells before c, so just the two before those are
  // blanked. Without it all four are, which removes a mark left by an earlier twelve-hour drawing.
  if (lead < 0) {
    put(line, c - 4, static_cast<uint8_t>(attr), ' ');
    put(line, c - 3, static_cast<uint8_t>(attr), ' ');
  } else if (!form.mark) {
    for (int k = 1; k <= 4; ++k) put(line, c - k, static_cast<uint8_t>(attr), ' ');
  }
  if (form.mark) {
    // Written before the fields; the form that has the mark starts its text at c, so the mark is
    // not overwritten.
    put(line, c - 2, static_cast<uint8_t>(attr), static_cast<uint8_t>(mark));
    put(line, c - 1, static_cast<uint8_t>(attr), ' ');
  }
  write_fields(line, c + lead, attr, text, sd, item, first_val * v.count, cols, &nc, s, s + p);
  for (int k = 0; k < nc; ++k) v.elem_col[k] = cols[k];
  if (nc < 8) v.elem_col[nc] = 0xFF;
  v.elem_col[0] = 0;
}

}  // namespace

void ArgDrawHourMin(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown) {
  draw_clock(kHourMinForm, line, item, sd, attr, col, first, shown);
}
void ArgDrawTimeOnly(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown) {
  draw_clock(kTimeOnlyForm, line, item, sd, attr, col, first, shown);
}
void ArgDrawWeekTime(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown) {
  draw_clock(kWeekTimeForm, line, item, sd, attr, col, first, shown);
}
void ArgDrawDateOnly(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown) {
  draw_clock(kDateOnlyForm, line, item, sd, attr, col, first, shown);
}
void ArgDrawDateTime(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int first, int shown) {
  draw_clock(kDateTimeForm, line, item, sd, attr, col, first, shown);
}
// Draws all five elements whatever range is asked for.
void ArgDrawDst(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, int col, int, int) {
  write_dst(line, col, attr, sd, item);
}

// Like the other element drawers, returns the cells used, by which update_opt_args moves on to the
// next element.
int ArgDrawInt(const ArgCell& c) {
  write_int(c.line, c.col, c.attr, c.item->v, c.value);
  return c.item->v.width;
}

int ArgDrawChar(const ArgCell& c) {
  const OptValueFields& v = c.item->v;
  // The vector is read as bytes here, so the index counts characters, not ints.
  put(c.line, c.col, c.attr, v.arg_vec ? reinterpret_cast<const uint8_t*>(v.arg_vec)[c.index] : ' ');
  return 1;
}

int ArgDrawOption(const ArgCell& c) {
  const OptValueFields& v = c.item->v;
  // opt_last, when set, replaces arg_max as the last value with a text. The count must match the
  // table, since it is the distance between languages: arg_min 1 and last 4 make 4 texts, and
  // value 1 takes the first.
  const int texts = (v.opt_last ? v.opt_last : v.arg_max) - v.arg_min + 1;
  put_text(c.line, c.col, c.attr, opt_text(v.optlist, c.lang, texts, v.width, c.value - v.arg_min), v.width);
  return v.width;
}

// Options in one language whose row is cleared from the label on.
int ArgDrawLabelOption(const ArgCell& c) {
  const OptValueFields& v = c.item->v;
  const int texts = (v.opt_last ? v.opt_last : v.arg_max) - v.arg_min + 1;
  const int from = static_cast<int>(strlen(OptName(c.item))) + 4;
  // Wipes the gap between label and value in the row's own attribute, then takes the text from
  // language block 0 whatever the menu language.
  for (int k = from; k < c.col; ++k) put(c.line, k, static_cast<uint8_t>(c.row_attr), ' ');
  put_text(c.line, c.col, c.attr, opt_text(v.optlist, 0, texts, v.width, c.value - v.arg_min), v.width);
  return v.width;
}

int ArgDrawYesNo(const ArgCell& c) {
  put_text(c.line, c.col, c.attr, opt_text(g_YesNoOpts, c.lang, 2, 4, c.value), c.item->v.width);
  return c.item->v.width;
}

int ArgDrawOnOff(const ArgCell& c) {
  put_text(c.line, c.col, c.attr, opt_text(g_OnOffOpts, c.lang, 2, 8, c.value), c.item->v.width);
  return c.item->v.width;
}

int ArgDrawCamSel(const ArgCell& c) {
  put_text(c.line, c.col, c.attr, opt_text(g_ChannelOpts, c.lang, 32, 4, c.value), c.item->v.width);
  return c.item->v.width;
}

// Every channel shows; the chosen ones bright, the others dimmed.
int ArgDrawCamList(const ArgCell& c) {
  const int attr = c.row_attr;
  // A channel left out adds 0x1C to the low two attribute bits: row attribute 3 gives 0x1F, 2
  // gives 0x1E. The text comes from the index, as the value just says whether the channel is
  // chosen.
  uint8_t ca = static_cast<uint8_t>((attr & 3) | (c.value ? 0 : 0x1C));
  if (c.index == c.item->v.arg_idx && attr == kAttrCursorRow) ca = c.value ? 0x0E : 0x1A;
  put_text(c.line, c.col, ca, opt_text(g_ChannelOpts, c.lang, 32, 4, c.index), c.item->v.width);
  return c.item->v.width;
}

int ArgDrawDoit(const ArgCell& c) {
  const OptValueFields& v = c.item->v;
  // An own label list holds one text per language; without it the common label is used.
  const char* t = v.optlist ? v.optlist + static_cast<size_t>(c.lang) * (v.width + 1) : g_ExecuteLabel[c.lang];
  put_text(c.line, c.col, c.row_attr == kAttrCursorRow ? kAttrElemCursor : static_cast<uint8_t>(c.row_attr), t,
           v.width);
  return v.width;
}

int ArgDrawVirtKb(const ArgCell& c) {
  const char* name = OptName(c.item);
  // In Chinese these two titles leave their cells untouched, but the width is still returned so
  // the columns that follow do not move.
  if (!(DVR_IsLangChinese() && (!strcmp(name, "Camera Title") || !strcmp(name, "IP Camera Title"))))
    write_virtkb(c.line, c.col, c.attr, c.item, c.index);
  return c.item->v.width;
}

const tOsdTextRec* OptEditRecord(int mon) { return mon >= 0 && mon < kMaxMonitors ? &g_edit_rec[mon] : nullptr; }

// Redraws one value item: settles the current element, picks the range to show, then draws it
// whole or element by element. Does nothing for other kinds of item, and title_row may be null.
int update_opt_args(MenuLine* line, OptDesc* item, StateDesc* sd, int attr, MenuLine* title_row) {
  if (!line || !item || item->kind != kOptValue) return 0;
  OptValueFields& v = item->v;
  const int lang = menu_lang();
  const OptDesc* page = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->mon[sd->cur_mon].cur_node : nullptr;
  // While a value is open the current node is the item itself, so its parent is the page.
  if (page && !OptIsPage(page)) page = page->parent;
  // On a page with a column cursor, that column selects the element in items that have several.
  if (page && OptIsPage(page) && page->p.col_cur != -1 && v.count > 1) v.arg_idx = page->p.col_cur;
  if (v.arg_idx < 0) v.arg_idx = 0;
  if (v.count > 0 && v.arg_idx >= v.count) v.arg_idx = v.count - 1;

  const int n = v.count, p = v.per_row > 0 && v.per_row <= n ? v.per_row : n;
  const int col_count = page && OptIsPage(page) ? page->p.col_count : 0;
  int s;
  // Keeps the current element near the middle of the window. With 16 elements and 8 shown, element
  // 10 starts it at 6, element 14 at 8 (limited from 10) and element 2 at 0.
  if (p == n || p != col_count) {
    s = v.arg_idx - p / 2;
    if (s > n - p) s = n - p;
    if (s < 0) s = 0;
  } else {
    // When the window equals the page's column count it moves by whole groups, so elements stay
    // under their titles: 4 columns and element 6 start at 4.
    s = p * (v.arg_idx / p);
  }
  int c = v.value_col;
  if (sd->ui_style == 1) --c;
  if (sd->ui_style > 4) COM_DBG("Unknow ui_style=%d\n", static_cast<int>(sd->ui_style));
  int u = 0;
  // Counts the unit's characters up to the first blank, so that a column title can end over the
  // unit rather than the number.
  if (v.unit_flag)
    while (u < 15 && v.sep[u] && v.sep[u] != ' ') ++u;
  const int sl = static_cast<int>(strnlen(v.sep, sizeof(v.sep)));

  const ArgKind* kind = ArgKindOf(v.argtype);
  // Kinds that draw the whole value place their own separators and fill elem_col themselves, so
  // the loop below must not run for them.
  if (kind && kind->draw_value) {
    kind->draw_value(line, item, sd, attr, c, s, p);
    return 0;
  }

  int written = 0;
  for (int i = s; i < s + p && i < n; ++i) {
    if (written < 8) v.elem_col[written] = static_cast<uint8_t>(line->col + c);
    ++written;
    const uint8_t a = elem_attr(sd, item, i, attr);
    const int val = value_of(v, i);
    int w = v.width;
    if (!kind)
      COM_DBG("[%s() %d] Unkown argument type! OptName: %s\n", __func__, __LINE__, OptName(item));
    else if (kind->draw)
      w = kind->draw(ArgCell{line, item, sd, attr, a, c, i, val, lang});
    hand_to_board(sd, line, c, w, a);
    if (title_row && col_count > 0 && page->p.col_titles) {
      // Only the title's last word shows, ending over the element's end.
      const char* titles = page->p.col_titles;
      // The first title's length serves as the width of all, so the table needs texts of equal
      // length.
      const int tw = static_cast<int>(strlen(titles));
      const char* t = titles + static_cast<size_t>(lang * col_count + (i % col_count)) * (tw + 1);
      // Written from right to left: with c = 20, width 3 and a one-letter unit the last letter
      // goes to cell 23.
      int k = tw - 1, cell = c + v.width + u - 1;
      const uint8_t ta = i == v.arg_idx ? 2 : 3;
      for (; k >= 0 && t[k] != ' '; --k, --cell) put(title_row, cell, ta, static_cast<uint8_t>(t[k]));
    }
    c += w;
    // Separators stand between elements; after the last one the text appears only as a unit.
    if (i + 1 < s + p || v.unit_flag) {
      put_text(line, c, static_cast<uint8_t>(attr), v.sep, sl);
      c += sl;
    }
  }
  // With 8 or more elements drawn there is no room for the end mark, so a reader must also stop at
  // 8.
  if (written < 8) v.elem_col[written] = 0xFF;
  v.elem_col[0] = 0;
  return 0;
}

// Looks the unit up without changing the item; an unknown language counts as 0 and an option
// without a named unit returns its separator.
const char* GetOptUnitText(const OptDesc* item, int lang) {
  if (!item) return "";
  if (lang < 0 || lang >= kOptNameLanguages) lang = 0;
  const char* u = unit_for(item, lang);
  return u ? u : item->v.sep;
}

// Copies the units of the current menu language into the items. Drawing reads just sep, so this
// has to run again after a language change.
void UpdateOptUnitText(StateDesc*) {
  const int lang = menu_lang();
  for (OptDesc* o : OptArray) {
    if (!o || o->kind != kOptValue) continue;
    if (const char* u = unit_for(o, lang)) snprintf(o->v.sep, sizeof(o->v.sep), "%.*s", 15, u);
  }
}

// Puts a text at the right end of the item's row, last character in cell 35. Only glyphs change,
// so the row keeps its colours; an item without a row on its page is ignored.
int UpdateOptRowValue(StateDesc*, OptDesc* item, const char* text) {
  if (!item || !text || !item->parent || !OptIsPage(item->parent)) return 0;
  OptDesc* page = item->parent;
  MenuLine* row = nullptr;
  for (int i = 0; page->p.lines && i < page->p.line_count; ++i)
    if (page->p.lines[i].item == item) row = &page->p.lines[i];
  if (!row) return 0;
  // First cell after the label and a blank, with three more for the number on numbered pages.
  int end = static_cast<int>(strlen(OptName(item))) + 1 + (page->p.numbered ? 3 : 0);
  const int len = static_cast<int>(strlen(text));
  for (int c = end; c < 36 - len; ++c) row->cells[c].glyph = ' ';
  // A text too long for the room loses its beginning.
  const int room = 36 - end;
  // With end at 20 there is room for 16, so a 20-character text loses its first 4.
  const char* t = len > room && room > 0 ? text + (len - room) : text;
  const int n = static_cast<int>(strlen(t));
  for (int k = 0; k < n; ++k) {
    const int c = 36 - n + k;
    if (c >= 0 && c < kCells) row->cells[c].glyph = static_cast<uint8_t>(t[k]);
  }
  return 0;
}

char OptShownTime(time_t t, struct tm* tm) {
  char mark = ' ';
  // Times before kTime2000 get neither the daylight-saving shift nor a mark.
  if (t >= kTime2000) {
    const int dst = DVR_ApplyDstShift(&t);
    if (dst == 1) mark = static_cast<char>(kGlyphDstSummer);
    if (dst == 2) mark = static_cast<char>(kGlyphDstWinter);
  }
  // gmtime_r applies no time zone, so the fields show the value as stored plus the shift made
  // above.
  gmtime_r(&t, tm);
  return mark;
}

// Bit 0x20 wins over 0x40 when both are set. Keep the trailing blank: write_fields needs it to
// close the last field.
void OptDateText(char* out, size_t size, uint32_t fmt, const struct tm& tm) {
  const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday;
  if (fmt & 0x20)
    snprintf(out, size, "%02d/%02d/%04d ", mo, d, y);
  else if (fmt & 0x40)
    snprintf(out, size, "%02d/%02d/%04d ", d, mo, y);
  else
    snprintf(out, size, "%04d/%02d/%02d ", y, mo, d);
}

namespace {

// Entry v of a list of count texts, stride bytes apart; "IDX<v>" for an
// entry the list does not hold.
void indexed_text(const OptDesc* item, uint32_t v, int count, int stride, char* out, int size) {
  const char* list = item->v.optlist;
  // The unsigned comparison also rejects negative values, which then print signed: -1 gives
  // "IDX-1".
  if (!list || v >= static_cast<uint32_t>(count < 0 ? 0 : count) || stride <= 1) {
    snprintf(out, static_cast<size_t>(size), "IDX%d", static_cast<int32_t>(v));
    return;
  }
  const char* p = list + static_cast<size_t>(stride) * v;
  snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(strnlen(p, static_cast<size_t>(stride))), p);
}

}  // namespace

void ArgTextInt(const OptDesc*, uint32_t v, char* out, int size) {
  snprintf(out, static_cast<size_t>(size), "%d", static_cast<int32_t>(v));
}

void ArgTextOption(const OptDesc* item, uint32_t v, char* out, int size) {
  const OptValueFields& f = item->v;
  const int last = f.opt_last ? f.opt_last : f.arg_max;
  indexed_text(item, v, last - f.arg_min + 1, f.width + 1, out, size);
}

// Here arg_vec[0] holds the size of an entry; without a vector it is 0 and the result is the "IDX"
// text.
void ArgTextTable(const OptDesc* item, uint32_t v, char* out, int size) {
  const OptValueFields& f = item->v;
  indexed_text(item, v, f.count, f.arg_vec ? f.arg_vec[0] : 0, out, size);
}

// out becomes an empty string before the item is checked, so it can be printed even when there is
// no value item. Kinds without a text function show optlist as it stands.
void OptValueText(const OptDesc* item, uint32_t v, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (!item || item->kind != kOptValue) return;
  if (const ArgKind* k = ArgKindOf(item->v.argtype); k && k->text)
    k->text(item, v, out, size);
  else
    snprintf(out, static_cast<size_t>(size), "%s", item->v.optlist ? item->v.optlist : "");
}
