/*
 * Runs the search page, its event list and the preview in which a found hit is first played.
 * Callback_Search() offers each event to the smart search, then sorts the rest by event and item.
 * The page shows local times while the store and playback use store times, so the zone offset is
 * added on the way in and taken off on the way out. The hit and the layout it replaces are kept in
 * file-wide variables, shared by all monitors; Routine_Preview() uses them to replay the hit, play
 * on, or put the layout back.
 */
#include "menu/callback_search.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/byte_order.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/data_lifetime.h"
#include "core/playback.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/opt_index.h"
#include "menu/smart_search_page.h"
#include "menu/text_query_page.h"
#include "store/file_list.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/osd_text.h"
#include "ui/play_keys.h"
#include "ui/pos_text.h"
#include "ui/rec_status.h"
#include "ui/search_calendar.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"

namespace {

constexpr const char* kCaller = "Callback_Search";
constexpr int kMsgZoom = 94, kMsgPreview = 155;
// Row limits of one event search, picked on entering the list by whether the front end owns the
// monitor. The larger one also sizes the arrays, so neither may be raised above it.
constexpr int kRowsLocal = 120, kRowsGui = 96;
constexpr int kColTime = 0, kColCh = 1, kColType = 2;
constexpr int kSpeedStep = 9999;
constexpr char kDeleted[] = "Selected item has been deleted\nPress any key to return";

// The remembered play time (local) and the calendar's day.
int32_t g_play_time = INT32_MAX;
// Holds the last day shown, which lets calendar_change() tell whether the month has changed.
DstTime g_cal{};
// Where the page was opened from: live view or one of the playback routines.
const StateRoutine* g_last = &StateFunc_Live;
// Bit n stands for channel n. Rebuilt from the ticks of the channel item and read by each event
// search.
uint32_t g_ch_mask = 0xFFFFFFFFu;

// The event list: its rows hold the index of their event in g_events.
ListDesc g_list;
ListItem g_rows[kRowsLocal];
ent_list_row g_events[kRowsLocal];
int g_count = 0;
int g_dir = 1;
int g_max = kRowsLocal;

// Holds its own copy of the event row, so a replay does not depend on what a later search leaves
// in g_events.
tSearchHit g_hit;
int g_speed = 0;  // the shuttle's last speed
// The layout the preview replaced, put back by ESC.
int32_t g_saved_idx = 0;
// A pointer rather than a channel number: the single window is switched by repointing ch_list[0],
// so undoing that needs the old pointer.
uint8_t* g_saved_ch0 = nullptr;

using namespace menu_rec;
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool gui(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }

int pb(int cmd, int value, const ent_list_row* ev, int mon) {
  // The speed commands come from key and shuttle handling in the preview and get the short wait;
  // the others may take longer.
  const int wait = cmd == kPbCmdFastFwd || cmd == kPbCmdFastBack ? 20 : 1000;
  return MENU_PlayOps()->Playback_IssueCommand(kCaller, cmd, wait, value, reinterpret_cast<const int*>(ev), mon);
}

// Playback stopped (or 100 polls later) and the freeze off, ready for a start.
void stop_playback(int mon) {
  pb(kPbCmdStopReset, 0, nullptr, mon);
  // Gives up after 100 polls, about 5 s of sleep at 50 ms each, and then lifts the freeze even if
  // playback still answers non-zero.
  for (int i = 0; i < 100 && pb(kPbCmdQuery, 0, nullptr, mon) != 0; ++i) CLK_SleepMs(50);
  fpga_set_disp_freeze(mon, 0);
  fpga_set_led_freeze(mon, 0);
}

int32_t lifetime_start() { return static_cast<int32_t>(DVR_GetDataLifetimeStart()); }
// A lifetime start of 0 means no limit. With a start of 2000, time 1500 becomes 2000 and 2500
// stays.
int32_t raise_to_lifetime(int32_t t) {
  const int32_t lt = lifetime_start();
  return lt != 0 && t < lt ? lt : t;
}

// The store answers 2000-01-01 for both ends while it holds nothing.
bool no_record(int32_t t) { return t == 0 || t == kTime2000; }

struct Range {
  int32_t first = 0, last = 0;
  bool known() const { return !no_record(first) && !no_record(last); }
};
// The store's recorded span, both ends raised to the data-lifetime start.
Range recorded() {
  Range r;
  playback_get_time_range(&r.first, &r.last);
  // An empty store must keep its marker values, because raising them would stop no_record() from
  // recognising them.
  if (r.known()) {
    r.first = raise_to_lifetime(r.first);
    r.last = raise_to_lifetime(r.last);
  }
  return r;
}

int layout_idx(const MonDesc& m) { return UI_LayoutIdx(m); }

void save_status(StateDesc* sd, int mon) {
  const MonDesc& m = sd->mon[mon];
  UI_SaveDisplayStatus(sd, 1, layout_idx(m), UI_FirstLayoutCh(m));
}

void redraw_layout(StateDesc* sd, int mon) {
  sd->mon[mon].disp_cnt = 0;
  UI_LiveOps()->platform_split_disp(sd, mon);
}

void show_zoom(const StateDesc* sd, int mon) { OsdShowStateInfo(mon, UI_Msg(sd, kMsgZoom), gOsdStateAttr, 0); }

// Monitor mon plays, zoomed or in its layout: its state, the kept status and
// the SEARCH and PLAY lamps.
void enter_playing(StateDesc* sd, int mon, bool zoom) {
  MonDesc& m = sd->mon[mon];
  m.cur_state = zoom ? &StateFunc_PbZoom : &StateFunc_Playback;
  m.redraw = 5;
  m.cur_node = nullptr;
  save_status(sd, mon);
  fpga_set_led_search(mon, 0);
  fpga_set_led_play(mon, 1);
}

// ---- the time items ----

void fill_times() {
  int32_t first = 0, last = 0;
  MENU_LocalSpan(&first, &last);
  set_value(kOptSearchFrom, first);
  set_value(kOptSearchEnd, last);
  // Upper bound first: a span shorter than 5 s plays from its start.
  const int32_t sel = std::max(std::min(g_play_time, last - 5), first);
  // On the first visit g_play_time is INT32_MAX, so last - 5 is chosen. A span of 100 to 103 gives
  // 98, which is then raised to 100.
  g_play_time = sel;
  set_value(kOptCalendarSelect, sel);
}

int32_t page_enter(int mon, StateDesc* sd, OptDesc* page) {
  if (OptDesc* cal = rec(kOptCalendar)) {
    // The calendar item works only when the front end owns the monitor. Otherwise it is disabled,
    // and a cursor resting on it moves to the item before.
    const bool usable = gui(mon);
    cal->disabled = usable ? 0 : 1;
    if (!usable && page->p.cursor == cal && cal->prev) page->p.cursor = cal->prev;
  }
  if (valid_mon(mon)) {
    // The menu itself does not count as an origin. g_last keeps the view from before it, which
    // decides later whether playback is zoomed and what ESC in the preview returns to.
    const StateRoutine* prev = sd->mon[mon].prev_state.load();
    if (prev && prev != &StateFunc_Menu) g_last = prev;
  }
  fill_times();
  return 2;
}

// Plays from t (store time); 1 when playback started, 2 when it refused.
int32_t play_time(int mon, StateDesc* sd, int32_t t) {
  if (!valid_mon(mon)) return 2;
  // The old playback must be stopped before a new start. The monitor's state changes only once the
  // start is accepted, so a refusal leaves the page current.
  stop_playback(mon);
  if (pb(kPbCmdStart, t, nullptr, mon) != 0) return 2;
  MonDesc& m = sd->mon[mon];
  const bool zoom = g_last == &StateFunc_PbZoom;
  if (zoom) {
    show_zoom(sd, mon);
  } else {
    redraw_layout(sd, mon);
  }
  // Must precede enter_playing(), which overwrites cur_state.
  m.prev_state = m.cur_state.load();
  enter_playing(sd, mon, zoom);
  return 1;
}

// Store time from which the oldest footage may be played. When the lifetime start is at or past
// the first recording, playback begins 5 s after it: first 1000 and start 2000 give 2005.
int32_t play_from() {
  int32_t first = 0, last = 0;
  playback_get_time_range(&first, &last);
  const int32_t lt = lifetime_start();
  return lt != 0 && lt >= first ? lt + 5 : first;
}

// The end of the recorded span in store time, or the lifetime start when the span ends at or
// before it.
int32_t play_end() {
  int32_t first = 0, last = 0;
  playback_get_time_range(&first, &last);
  const int32_t lt = lifetime_start();
  return lt != 0 && last <= lt ? lt : last;
}

// ---- the calendar ----

int32_t calendar_enter(int mon) {
  int32_t sel = value(kOptCalendarSelect);
  // The upper bound is lifted to at least the lower one because std::clamp() needs its bounds in
  // order.
  sel = std::clamp(sel, value(kOptSearchFrom), std::max(value(kOptSearchFrom), value(kOptSearchEnd)));
  set_value(kOptCalendarSelect, sel);
  CheckDstTime(&g_cal, sel);
  GetSearchCalendar(&g_cal);
  MarkSearchTimeRange(&g_cal);
  SendMenuPageToGui(mon, 0);
  return 99;
}

// The times passed in are already local, so gmtime_r() splits them without applying a zone a
// second time.
void month_of(time_t t, int* year, int* month) {
  struct tm b {};
  gmtime_r(&t, &b);
  *year = b.tm_year;
  *month = b.tm_mon;
}

int32_t calendar_change() {
  const int32_t sel = value(kOptCalendarSelect);
  int y0 = 0, m0 = 0, y1 = 0, m1 = 0;
  month_of(static_cast<time_t>(DstToStdTime(&g_cal)), &y0, &m0);
  month_of(sel, &y1, &m1);
  DstTime now{};
  CheckDstTime(&now, sel);
  // The month is fetched again only when the year or month differs; going from the 3rd to the 4th
  // just renews the marks. g_cal must still hold the old day for this comparison, so it is
  // replaced afterwards.
  if (y0 != y1 || m0 != m1) GetSearchCalendar(&now);
  g_cal = now;
  MarkSearchTimeRange(&g_cal);
  return 2;
}

// ---- the event list ----

void list_frame(StateDesc* sd) { MENU_TimeListFrame(&g_list, g_rows, sd, "   Type"); }

// The type column shows a text, but its value carries the index into g_events that play_event()
// reads back. This link is needed because rows and events can run in opposite orders. Channels are
// counted from 0 in the store and from 1 on the page.
void fill_row(const StateDesc* sd, int row, int index) {
  const int lang = sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0;
  ListItem& it = g_rows[row];
  it = ListItem{};
  const ent_list_row& e = g_events[index];
  it.value[kColTime] = e.event_time + DVR_TimeZoneOffset();
  it.value[kColCh] = static_cast<int32_t>(e.channel) + 1;
  it.value[kColType] = index;
  it.text[kColType] = GetEventTypeText(lang, e.event_mask, 0);
}

int32_t event_list_enter(int mon, StateDesc* sd) {
  g_max = valid_mon(mon) && gui(mon) ? kRowsGui : kRowsLocal;
  g_list = ListDesc{};
  g_count = 0;
  // The control stays at 0 while the list is browsed and needs its matching 1 afterwards:
  // event_list_leave() sets it, and so does play_event() when it moves on to the preview.
  HX320_Control_EventRec(0);
  CLK_SleepMs(30);
  const Range r = recorded();
  g_dir = 1;
  int done = 0;
  // Starting from the highest possible number brings the newest events first, so the loop below
  // can stop at the first one that is too old. A non-zero done means that no further page follows,
  // which turns paging off.
  const int n = search_event_backward(g_events, g_max, 1, 0, ~0ull, g_ch_mask, 1, &done, -1);
  int rows = 0;
  for (int i = 0; i < n; ++i) {
    // What lies before the kept recordings is gone from the disks.
    if (g_events[i].event_time > 0 && g_events[i].event_time < r.first) {
      done = 1;
      break;
    }
    fill_row(sd, rows++, i);
  }
  g_count = n > 0 ? n : 0;
  list_frame(sd);
  g_list.sel = 0;
  g_list.page_pos = 1;
  g_list.paged = done ? 0 : 1;
  g_list.count = rows;
  UpdateCurrList(sd, &g_list);
  return 2;
}

int32_t event_list_page(StateDesc* sd) {
  const int d = g_list.page_req == 1 ? 1 : 0;
  const Range r = recorded();
  // The searches get a time floor only when a lifetime start is set and something is recorded;
  // otherwise -1 is passed.
  const int32_t floor = lifetime_start() != 0 && r.known() ? r.first : -1;
  const uint64_t start = MENU_EventPageStart(g_events, g_count, d);
  g_list.page_pos = 0;
  g_dir = d;
  int done = 0;
  int n = search_event_backward(g_events, g_max, d, 0, start, g_ch_mask, 1, &done, floor);
  // Nothing lies beyond the page shown, so a second search runs without a start number and
  // page_pos moves to the other end: 1 after paging on, the same as on entering the list, and 2
  // after paging back.
  if (n <= 0) {
    n = search_event_forward(g_events, g_max, d, 0, g_ch_mask, 1, &done, floor);
    g_list.page_pos = d == 1 ? 1 : 2;
  }
  g_count = n > 0 ? n : 0;
  // Paging back delivers the events in the opposite order, so the rows are filled in reverse to
  // keep the newest on top: with three events, row 0 takes event 2 and row 2 takes event 0.
  for (int i = 0; i < g_count; ++i) fill_row(sd, i, d == 1 ? i : g_count - 1 - i);
  if (done) g_list.page_pos = d == 1 ? 2 : 1;
  g_list.count = g_count;
  // The new page can be shorter than the last one, so the cursor is pulled back to its last row,
  // or to 0 when it is empty.
  if (g_list.sel >= g_count) g_list.sel = g_count > 0 ? g_count - 1 : 0;
  UpdateCurrList(sd, &g_list);
  return 2;
}

int32_t event_list_leave() {
  // With both counts at 0, a late confirm is turned away by the range checks in play_event().
  g_count = 0;
  g_list.count = 0;
  HX320_Control_EventRec(1);
  return 2;
}

// The layout that shows ch: the single window switched to it, or another
// layout of as many windows that holds it; the current one otherwise.
void show_event_channel(StateDesc* sd, MonDesc& m, int ch) {
  const int cur = layout_idx(m);
  const int wins = UI_LayoutWindows(m);
  // Repointing the single window is enough to show the channel, and a channel outside the order
  // table leaves it unchanged.
  if (wins == 1) {
    if (UI_FirstLayoutCh(m) != ch && ch >= 0 && ch < kMonOrderLen) m.ch_list[0] = &m.ch_order[ch];
    return;
  }
  // Layout 0 is the single window, so the search starts at 1. It needs the same number of windows,
  // which keeps the picture split as the user had it.
  for (int j = 1; j < m.layout_cnt - 1 && j < kMaxLayouts; ++j) {
    if (j == cur || m.win_cnt[j] != wins || !m.ch_list[j]) continue;
    uint32_t bits = 0;
    bool holds = false;
    for (int w = 0; w < wins; ++w) {
      const int c = m.ch_list[j][w];
      holds = holds || c == ch;
      // A window on a channel beyond the unit's adds no bit. Windows on channels 4 to 7 give 0xF0.
      if (c < sd->total_chnr) bits |= 1u << c;
    }
    if (!holds) continue;
    m.prev_sp_mode_idx = cur;
    m.sp_mode_idx = j;
    m.chbits_pb = bits;
    return;
  }
}

void show_preview(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  OsdShowChInfo(mon, sd, m.ch_list[layout_idx(m)]);
  OsdShowMessageBox(mon, 0, 3, sd->brand_id == 14 ? 0x4C00000 : 0xE00000, 0, "%s", UI_Msg(sd, kMsgPreview));
}

int32_t play_event(int mon, StateDesc* sd) {
  if (!valid_mon(mon) || g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  const int index = g_rows[g_list.sel].value[kColType];
  if (index < 0 || index >= g_count) return 2;
  const ent_list_row ev = g_events[index];
  MonDesc& m = sd->mon[mon];
  stop_playback(mon);
  if (pb(kPbCmdStart, 0, &ev, mon) != 0) {
    // A refused start is reported as deleted footage. The current state is kept in prev_state
    // while the box waits for a key.
    OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", kDeleted);
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_AnyKeyReturn;
    return 99;
  }
  // Both values must be saved before show_event_channel(), which may change either.
  g_saved_idx = layout_idx(m);
  g_saved_ch0 = m.ch_list[0];
  show_event_channel(sd, m, static_cast<int>(ev.channel));
  if (g_last == &StateFunc_PbZoom) {
    show_zoom(sd, mon);
  } else {
    redraw_layout(sd, mon);
  }
  g_hit = tSearchHit{ev.event_time, true, ev};
  m.redraw = 5;
  save_status(sd, mon);
  m.prev_state = &StateFunc_ListMenu;
  m.cur_state = &StateFunc_Preview;
  HX320_Control_EventRec(1);
  pb(kPbCmdRefresh, 0, nullptr, mon);
  show_preview(mon, sd);
  OsdShowPlayState(mon, "> *1");
  fpga_set_led_search(mon, 0);
  fpga_set_led_play(mon, 1);
  return 99;
}

int32_t load(StateDesc* sd, OptDesc* opt) {
  if (!is(opt, kOptSearchChannels) || !opt->v.arg_vec) return 2;
  // The channel mask has 32 bits, so no more than 32 channels are offered. All of them start
  // ticked, and g_ch_mask is set to match.
  const int n = std::clamp<int>(sd->total_chnr, 0, 32);
  opt->v.count = n;
  for (int i = 0; i < n; ++i) opt->v.arg_vec[i] = 1;
  g_ch_mask = MENU_AllChannels(n);
  return 2;
}

int32_t change(int mon, StateDesc* sd, OptDesc* opt) {
  // The start and end items act as commands: changing or applying one plays from that end of the
  // recorded span.
  if (is(opt, kOptSearchFrom)) return play_time(mon, sd, play_from());
  if (is(opt, kOptSearchEnd)) return play_time(mon, sd, play_end());
  if (is(opt, kOptCalendarSelect)) {
    g_play_time = value(kOptCalendarSelect);
    return 2;
  }
  if (is(opt, kOptSearchChannels)) {
    uint32_t mask = 0;
    // Ticks on the first and third channels give mask 0x5.
    for (int i = 0; i < opt->v.count && i < 32; ++i)
      if (opt->v.arg_vec[i]) mask |= 1u << i;
    g_ch_mask = mask;
    return 2;
  }
  if (is(opt, kOptCalendar)) return calendar_change();
  return 2;
}

int32_t begin_playback(int mon, StateDesc* sd, OptDesc* opt) {
  g_play_time = value(kOptCalendarSelect);
  // The page's local time becomes store time first, because the lifetime start it is compared with
  // is in store time: 1000000 with an offset of 3600 gives 996400.
  const int32_t t = raise_to_lifetime(g_play_time - DVR_TimeZoneOffset());
  const int32_t r = play_time(mon, sd, t);
  // A refused start leaves the user on the page rather than in the empty item.
  if (r != 1 && valid_mon(mon) && sd->mon[mon].cur_node == opt) sd->mon[mon].cur_node = opt->parent;
  return r;
}

}  // namespace

void MENU_LocalSpan(int32_t* first, int32_t* last) {
  playback_get_time_range(first, last);
  const int32_t tz = DVR_TimeZoneOffset();
  if (no_record(*first) || no_record(*last)) {
    *first = *last = static_cast<int32_t>(kTime2000);
    return;
  }
  *first += tz;
  *last += tz;
  // The lifetime start is in store time, so it needs the zone offset before it can be compared
  // with the two local ends.
  if (const int32_t lt = lifetime_start(); lt != 0) {
    *first = std::max(*first, lt + tz);
    *last = std::max(*last, lt + tz);
  }
}

void MENU_RecordedSpan(int32_t* first, int32_t* last) {
  const Range r = recorded();
  *first = r.first;
  *last = r.last;
}

uint32_t MENU_AllChannels(int count) {
  // The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined: 4 gives 0xF
  // and 32 gives 0xFFFFFFFF.
  return count <= 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << std::min(count, 32)) - 1);
}

uint64_t MENU_EventPageStart(const ent_list_row* rows, int n, int d) {
  if (n <= 0) return ~0ull;
  // Looks at each row for the extremes instead of trusting the order: numbers 38, 40 and 39 give
  // 38 for d 1 and 40 for d 0.
  uint64_t lo = rows[0].event_no, hi = lo;
  for (int i = 1; i < n; ++i) {
    lo = std::min(lo, rows[i].event_no);
    hi = std::max(hi, rows[i].event_no);
  }
  return d == 1 ? lo : hi;
}

tSearchHit* MENU_SearchHit() { return &g_hit; }
ListDesc* MENU_SearchEventList() { return &g_list; }
const ent_list_row* MENU_SearchEvents() { return g_events; }

int32_t Callback_Search(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  // A result of 0 or more means the smart search has dealt with the event; a negative one passes
  // it on to the items below.
  if (const int32_t r = MENU_SmartSearchEvent(mon, event, sd, opt); r >= 0) return r;
  switch (event) {
    case kOptEvLoad:
      return load(sd, opt);
    case kOptEvEnter:
      if (is(opt, kOptSearch)) return page_enter(mon, sd, opt);
      if (is(opt, kOptBeginPlayback)) return begin_playback(mon, sd, opt);
      if (is(opt, kOptCalendar)) return calendar_enter(mon);
      if (is(opt, kOptEventList)) return event_list_enter(mon, sd);
      return 2;
    case kOptEvChanged:
    case kOptEvApply:
      return change(mon, sd, opt);
    case kOptEvLeave:
      if (is(opt, kOptSearch)) {
        COM_DBG("Exit Menu_Search\n");
        if (valid_mon(mon)) sd->mon[mon].prev_state = g_last;
        return 2;
      }
      if (is(opt, kOptEventList)) return event_list_leave();
      return 2;
    case kOptEvListConfirm:
      return is(opt, kOptEventList) ? play_event(mon, sd) : 2;
    case kOptEvListPage:
      return is(opt, kOptEventList) ? event_list_page(sd) : 2;
    default:
      return 2;
  }
}

int32_t MENU_PreviewHit(int mon, StateDesc* sd, int32_t t, int ch) {
  if (!sd || !valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  g_hit = tSearchHit{t, false, {}};
  g_saved_idx = layout_idx(m);
  g_saved_ch0 = m.ch_list[0];
  m.prev_state = &StateFunc_ListMenu;
  // The state is switched before the start is tried, so after a refusal the preview is current and
  // ENTER can try the hit again.
  m.cur_state = &StateFunc_Preview;
  stop_playback(mon);
  // Playback starts 3 s ahead of the hit; a hit at time 2 starts at 0 instead of -1.
  if (pb(kPbCmdStart, std::max(t - 3, 0), nullptr, mon) != 0) return 2;
  OsdClearChInfo(mon, sd);
  if (ch >= sd->total_chnr) ch = 0;
  // A ch of -1 skips this and keeps the channel the single window already had.
  if (ch >= 0 && ch < kMonOrderLen) m.ch_list[0] = &m.ch_order[ch];
  m.sp_mode_idx = 0;
  const int shown = UI_FirstLayoutCh(m);
  m.chbits_pb = shown >= 0 && shown < 32 ? 1u << shown : 0;
  redraw_layout(sd, mon);
  UI_AudioByLayout(sd, mon, true);
  m.redraw = 5;
  save_status(sd, mon);
  show_preview(mon, sd);
  OsdShowPlayState(mon, "> *1");
  return 99;
}

// ---- the preview ----

namespace {

// Plays from 3 s before the hit; 0 when playback started.
int replay_hit(int mon) {
  const int32_t t = raise_to_lifetime(g_hit.time);
  stop_playback(mon);
  return pb(kPbCmdStart, t - 3, g_hit.has_event ? &g_hit.event : nullptr, mon);
}

// A hit of the text query's list shows the POS text over the preview.
bool text_hit(const MonDesc& m) { return m.cur_node && m.cur_node->id == kOptPosList; }

int32_t preview_play(int mon, StateDesc* sd) {
  if (replay_hit(mon) != 0) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  // Has to be tested before enter_playing(), which clears the cur_node that text_hit() reads.
  if (text_hit(m)) {
    MENU_PosOps()->POS_HideOSD();
    MENU_PosFree();
  }
  const bool zoom = g_last == &StateFunc_PbZoom;
  if (zoom) show_zoom(sd, mon);
  m.prev_state = &StateFunc_Preview;
  enter_playing(sd, mon, zoom);
  OsdShowChInfo(mon, sd, m.ch_list[layout_idx(m)]);
  OsdShowPlayState(mon, "> *1");
  return kStateRedrawAll;
}

int32_t preview_back(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  if (text_hit(m)) {
    MENU_PosOps()->POS_HideOSD();
    // The front end draws the overlay itself: it is told to clear it.
    if (gui(mon)) MENU_PosOps()->POS_DrawOSD(mon, m.ch_list[0] ? *m.ch_list[0] : 0, nullptr, 1);
  }
  // The old layout must be back in place before redraw_layout() draws it. Without a saved pointer
  // the present one stays.
  m.ch_list[0] = g_saved_ch0 ? g_saved_ch0 : m.ch_list[0];
  m.sp_mode_idx = g_saved_idx;
  // From live view, playback ran only for the preview and is stopped. Otherwise the monitor stays
  // in playback and g_last becomes plain playback, so the next start is not zoomed.
  const bool live = g_last == &StateFunc_Live;
  redraw_layout(sd, mon);
  UI_AudioByLayout(sd, mon, !live);
  if (live) {
    stop_playback(mon);
    DVR_SetMonPlayState(mon, 1);
    OsdShowRecStatus();
    OsdUpdateStatusIcons(sd);
  } else {
    DVR_SetMonPlayState(mon, 2);
    OsdShowPlayState(mon, "> *1");
    g_last = &StateFunc_Playback;
  }
  OsdClearChInfo(mon, sd);
  OsdClearStatusSlot(mon, 1);
  if (live) fpga_set_led_play(mon, 0);
  fpga_set_led_search(mon, 1);
  // Swaps the two states: the list the preview was opened from becomes current again, and the
  // preview its previous state.
  const StateRoutine* cur = m.cur_state.load();
  m.cur_state = m.prev_state.load();
  m.prev_state = cur;
  return kStateRedrawAll;
}

}  // namespace

// The first match wins: play, then ESC or a right click, LEFT or RIGHT, and last ENTER or a left
// click. The shuttle is read just before ENTER.
int32_t Routine_Preview(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (!sd || !valid_mon(mon)) return kStateRedrawNone;
  MonDesc& m = sd->mon[mon];
  const PlayKeys k(nk, ok, sd);
  const uint32_t virt = KM_Virt(k.n);
  const bool play = sd->brand_id == 14 ? virt == 1 || virt == 2 : k.pressed(kKeyPb);
  if (play) return preview_play(mon, sd);
  if (k.pressed(kKeyEsc) || keys::right_click(m)) return preview_back(mon, sd);
  if (k.pressed(kKeyLeft) || k.pressed(kKeyRight)) {
    const bool back = k.pressed(kKeyLeft);
    if (pb(back ? kPbCmdFastBack : kPbCmdFastFwd, kSpeedStep, nullptr, mon) >= 0) DVR_KeyBeep();
    return kStateRedrawNone;
  }
  const int speed = UI_ShuttleSpeed(KM_Shuttle(k.n));
  // The speed is sent only when the shuttle's reading changes, not on each call while it is held
  // turned.
  const bool turned = speed != g_speed;
  if (turned) {
    g_speed = speed;
    if (pb(kPbCmdFastFwd, speed, nullptr, mon) >= 0) DVR_KeyBeep();
  }
  // ENTER is ignored in a call that also changed the shuttle, so the hit is not restarted over the
  // speed just set.
  if ((k.pressed(kKeyEnter) || keys::left_click(m)) && !turned) {
    if (replay_hit(mon) != 0) return kStateRedrawNone;
    m.redraw = 5;
    if (text_hit(m)) {
      // For a text hit the POS text takes the place of the channel info and message, except under
      // the front end, which gets both.
      MENU_PosOps()->POS_ShowOSD();
      if (gui(mon)) show_preview(mon, sd);
    } else {
      show_preview(mon, sd);
    }
    return kStateBoxShown;
  }
  return kStateRedrawNone;
}

void MENU_TimeListFrame(ListDesc* l, ListItem* rows, const StateDesc* sd, const char* third) {
  l->items = rows;
  l->col_cnt = 3;
  l->no_edit = 1;
  // The setting affects just the heading here; the rows hold plain time values that the column
  // kind tells the list to format.
  const bool time_first = rd_be32(sd->pCfg->raw, kCfgDateTime) & kDtwTimeFirst;
  l->header[0] = time_first ? "Time      Date    " : "Date      Time   ";
  l->header[1] = "Ch";
  l->header[2] = third;
  l->width[0] = 22;
  l->width[1] = 5;
  l->width[2] = 9;
  l->kind[0] = kListColTime;
  l->kind[1] = kListColNumber;
  l->kind[2] = kListColFixedText;
}
