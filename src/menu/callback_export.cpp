/*
 * Runs the Video Export menu page, from choosing a device, span, channels and events to starting
 * the export job and reporting its result. Callback_Export routes menu events to handlers that
 * share one request, g_req, beside a device list and an event list. page_enter resets that state,
 * the list handlers fill in the device and the marked events, and begin_export reads the remaining
 * menu items, checks everything and waits for the job. Menu items hold local time while the
 * request holds store time, so the zone offset is added on the way out and subtracted on the way
 * in.
 */
#include "menu/callback_export.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/fpga.h"
#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/data_lifetime.h"
#include "core/soft_wdog.h"
#include "disk/disk_mount.h"
#include "export/avi_build.h"
#include "export/export_job.h"
#include "menu/callback_search.h"
#include "ui/opt_index.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "store/event_search.h"
#include "store/file_list.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/play_keys.h"
#include "ui/pos_text.h"
#include "ui/qexport.h"
#include "ui/state_table.h"
#include "ui/time_text.h"
#include "ui/unit_info.h"

namespace {

constexpr int32_t kNoRecordTime = 946684800;  // 2000-01-01 00:00:00
// Sizes the search results, their rows, the chosen events and the selection flags alike, so one
// index bound fits all four arrays.
constexpr int kMaxEvents = 120;
constexpr int kMsgNoDevice = 43, kMsgCalc = 44, kMsgNoDisc = 45, kMsgNoChannel = 46, kMsgTooLarge = 47,
              kMsgSizeZero = 48, kMsgCollect = 49, kMsgSign = 50, kMsgWrite = 51, kMsgPrepare1 = 52,
              kMsgPrepare = 53, kMsgOk = 54, kMsgFailed = 55, kMsgUpdating = 56, kMsgRange = 75,
              kMsgDevName = 100, kMsgAvail = 103;
// Reported when wait_job gives up, since the job has then delivered no result of its own.
constexpr int kResultUnknown = 6;
constexpr uint32_t kRecModeJpeg = 0x40000;
constexpr uint64_t kMiB = 1ull << 20;
// 101376 is 99 * 1024, so a unit of exactly 99 GB still shows in MB and a 120 GB one (122880 MB)
// shows as 120GB.
constexpr uint64_t kGbFromMb = 101376;  // above this many MB a size shows in GB
// The size column shows text only, so its value slot carries the unit's index in g_devs for
// device_choice.
constexpr int kDevColModel = 0, kDevColSize = 1, kDevColSel = 2;
// In the same way the value slot of the type column carries the event's index in g_search, which
// event_marking reads back.
constexpr int kEvColTime = 0, kEvColCh = 1, kEvColType = 2, kEvColSel = 3;

// The request handed to the export job. It is zeroed by page_enter, so the chosen device lasts
// until the page is next entered after a leave.
tExpInfo g_req;
tDevInfo g_devs[kDevMaxUnits];
ListDesc g_dev_list;
ListItem g_dev_rows[kDevMaxUnits];
char g_size_text[kDevMaxUnits][12];

// The last event search, its rows, and the events chosen for the export
// (the request's pAlmList).
ent_list_row g_search[kMaxEvents];
int g_search_n = 0;
ListDesc g_ev_list;
ListItem g_ev_rows[kMaxEvents];
ent_list_row g_chosen[kMaxEvents];
int g_chosen_n = 0;
// Runs parallel to g_chosen: entry i flags g_chosen[i]. begin_export clears it before each job.
uint32_t g_selected[kMaxEvents];

// Bit i stands for channel i counted from 0; it filters the event searches and becomes the
// request's sChannel.
uint32_t g_ch_mask = 0;
// True until the page has been entered and again after it is left, so an enter without a leave in
// between keeps the span and the choices.
bool g_refresh = true;
int g_dir = 1;
// Values used until load() asks for the recording resolution.
uint32_t g_rec_w = 720, g_rec_h = 240;

using namespace menu_rec;
void hide(int id, bool hidden) {
  if (OptDesc* o = rec(id)) o->disabled = hidden ? 1 : 0;
}
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
// Brands whose lists are edited in place with the value keys.
bool edits_in_place(const StateDesc* sd) { return sd->brand_id == 0xFE || sd->brand_id == 5; }
// The table is flat, with two 5-byte cells per language, "no" before "yes". Language 1 with v = 1
// starts at (1 * 2 + 1) * 5 = 15. Leading pad blanks are skipped.
const char* yes_no(const StateDesc* sd, int v) {
  const char* t = g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5;
  while (*t == ' ') ++t;
  return t;
}
// The store answers 2000-01-01 for both ends while it holds nothing.
bool no_record(int32_t t) { return t == 0 || t == kNoRecordTime; }
// Both paths must match; a unit that comes back under another node counts as a different one.
bool same_device(const tDevInfo& a, const tDevInfo& b) {
  return strcmp(a.dev_path, b.dev_path) == 0 && strcmp(a.sg_path, b.sg_path) == 0;
}

// Shows a message and waits for a key. The current state is saved in prev_state before it is
// overwritten, as it could not be recovered afterwards. The 99 is passed up unchanged as the
// callback's result.
int32_t notice(int mon, StateDesc* sd, const char* text) {
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", text);
  if (valid_mon(mon)) {
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_AnyKeyReturn;
  }
  return 99;
}

void disc_items(bool optical) {
  hide(kOptExpErase, !optical);
  hide(kOptExpFinalize, !optical);
}

// Only the counts are reset. The arrays keep old data, which stays out of reach because readers
// are bounded by the counts.
void forget_events() {
  g_search_n = 0;
  g_chosen_n = 0;
  g_ev_list.count = 0;
}

// ---- entry and the plain items ----

void every_call(StateDesc* sd) {
  // Set again ahead of every event, so the headings follow the language setting and the brand
  // without a rebuild of the lists.
  const int l = lang(sd);
  g_dev_list.header[kDevColModel] = MsgTable[l][kMsgDevName];
  g_dev_list.header[kDevColSize] = MsgTable[l][kMsgAvail];
  g_dev_list.header[kDevColSel] = "Sel";
  const uint8_t no_edit = edits_in_place(sd) ? 0 : 1;
  g_dev_list.no_edit = no_edit;
  g_ev_list.no_edit = no_edit;
}

int32_t page_enter(int mon, const StateDesc* sd) {
  if (g_refresh) {
    OsdShowMessageBox(mon, 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgUpdating));
    int32_t first = 0, last = 0;
    playback_get_time_range(&first, &last);
    const int32_t tz = DVR_TimeZoneOffset();
    // One missing end is enough to treat the store as empty. Both ends then take the fixed date,
    // without the zone offset.
    if (no_record(first) || no_record(last)) {
      first = last = kNoRecordTime;
    } else {
      first += tz;
      last += tz;
      // A lifetime start of 0 means no limit. Otherwise neither end may lie before it; it gets the
      // same offset as the span because both are in local time here.
      if (const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart()); lt != 0) {
        first = std::max(first, lt + tz);
        last = std::max(last, lt + tz);
      }
    }
    set_value(kOptExpFrom, first);
    set_value(kOptExpTo, last);
    // The zeroing must come before Arraysize and pAlmList are set, or it would wipe them. It also
    // drops the device chosen earlier.
    memset(&g_req, 0, sizeof g_req);
    forget_events();
    g_req.Arraysize = kMaxEvents;
    g_req.pAlmList = g_chosen;
    disc_items(false);
    DVR_OsdClearAll(mon);
  }
  g_refresh = false;
  return 2;
}

// Arms the refresh for the next enter and takes the event list out of the request, which
// begin_export puts back before a job.
int32_t page_leave() {
  g_refresh = true;
  forget_events();
  g_req.pAlmList = nullptr;
  g_req.Arraysize = 0;
  return 2;
}

int32_t load(StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptExpChannels) && opt->v.arg_vec) {
    // Clamped to 32 because the channel mask has 32 bits.
    const int n = std::clamp<int>(sd->total_chnr, 0, 32);
    opt->v.count = n;
    // These brands start with no channel ticked, so the user must pick one: begin_export refuses a
    // zero mask.
    const bool off = sd->brand_id == 2 || sd->brand_id == 7;
    for (int i = 0; i < n; ++i) opt->v.arg_vec[i] = off ? 0 : 1;
    g_ch_mask = off ? 0 : MENU_AllChannels(n);
  } else if (is(opt, kOptExpDataType)) {
    hide(kOptSelectEvents, value(kOptExpDataType) == 0);
  } else if (is(opt, kOptExpFormat)) {
    hide(kOptExpChannels, value(kOptExpFormat) == kExpFormatDvr);
  }
  // The height is passed first, then the width.
  DVR_GetRecResolution(&g_rec_h, &g_rec_w);
  disc_items(g_req.DevInfo.optical != 0);
  return 2;
}

int32_t channels_changed(OptDesc* opt) {
  // The last search was filtered by the old mask, so its rows no longer fit the new channels; the
  // marked events go with them.
  if (g_search_n > 0) forget_events();
  uint32_t mask = 0;
  // Ticks on the first and third channel give 1 | 4 = 5.
  for (int i = 0; i < opt->v.count && i < 32; ++i)
    if (opt->v.arg_vec[i]) mask |= 1u << i;
  g_ch_mask = mask;
  return 2;
}

void data_type_applied(const StateDesc* sd) {
  const int32_t v = value(kOptExpDataType);
  hide(kOptSelectEvents, v == 0);
  if (sd->brand_id == 14 && v != 0) {
    hide(kOptExpFrom, v == 1);
    hide(kOptExpTo, v == 1);
  }
}

// ---- the device list ----

// Units the list leaves out: a disk-on-module holding the system.
bool system_module(const tDevInfo& d) {
  const bool dom = strncasecmp(d.model, "Transcend DOM032M", 17) == 0 || strstr(d.model, "32MB ATA Flash Disk");
  return dom && strncmp(d.dev_path, "/dev/sd", 7) == 0;
}

// Rescans into g_devs; the count looked at.
int scan_devices() {
  memset(g_devs, 0, sizeof g_devs);
  tMenuDevOps* ops = MENU_DevOps();
  ops->Dev_RescanScsiBus();
  // The count can be larger than the table or negative on failure; callers get a number from 0 to
  // kDevMaxUnits that they can loop over directly.
  int n = ops->Dev_Get(g_devs);
  if (n > kDevMaxUnits) {
    COM_DBG("max_list_item_size= %d,total_dev=%d,over size!\n", kDevMaxUnits, n);
    n = kDevMaxUnits;
  }
  return std::max(n, 0);
}

// Builds one row per usable unit. Optical drives are listed even without a disc; other units must
// be on USB or 1394, must not be the system module and must not be mounted.
int32_t device_list_enter(StateDesc* sd) {
  const int n = scan_devices();
  tMenuDevOps* ops = MENU_DevOps();
  int rows = 0;
  for (int i = 0; i < n; ++i) {
    tDevInfo& d = g_devs[i];
    // Indexed by row, not by unit, so a skipped unit's buffer is simply taken by the next one.
    char* size = g_size_text[rows];
    if (d.optical) {
      if (ops->Dev_GetDiscInfo(&d) == 0) {
        snprintf(size, sizeof g_size_text[0], "%7dMB",
                 static_cast<int>((d.disc.total_capacity - d.disc.used_capacity) / 1024));
      } else {
        snprintf(size, sizeof g_size_text[0], "No Disc");
      }
    } else {
      if (d.host_type != kHostTypeUsb && d.host_type != kHostType1394) continue;
      if (system_module(d)) continue;
      char mpt[kDevMptBytes] = {};
      // An answer of 0 means a mount point was found, so the unit is in use and left out.
      if (ops->Dev_GetMPT(d.dev_path, mpt) == 0) {
        COM_DBG("[%s] already mounted on [%s] - skip!\n", d.dev_path, mpt);
        continue;
      }
      const uint64_t mb = d.stat.dev_bytes >> 20;
      if (mb > kGbFromMb) {
        snprintf(size, sizeof g_size_text[0], "%7dGB", static_cast<int>(d.stat.dev_bytes >> 30));
      } else {
        snprintf(size, sizeof g_size_text[0], "%7dMB", static_cast<int>(mb));
      }
    }
    ListItem& it = g_dev_rows[rows++];
    it = ListItem{};
    it.text[kDevColModel] = d.model;
    it.text[kDevColSize] = size;
    // Row and unit numbers drift apart once a unit is skipped: if unit 0 is left out, row 0 holds
    // index 1.
    it.value[kDevColSize] = i;
    // The last choice stays chosen across scans.
    const bool chosen = g_req.DevInfo.dev_path[0] && same_device(d, g_req.DevInfo);
    // Takes the fresh scan data, so a disc changed since the last scan is reflected in the
    // request.
    if (chosen) g_req.DevInfo = d;
    it.value[kDevColSel] = chosen ? 1 : 0;
    it.text[kDevColSel] = yes_no(sd, chosen);
  }
  g_dev_list.items = g_dev_rows;
  g_dev_list.col_cnt = 3;
  g_dev_list.width[kDevColModel] = 22;
  g_dev_list.width[kDevColSize] = 10;
  g_dev_list.width[kDevColSel] = 4;
  g_dev_list.kind[kDevColModel] = kListColFixedText;
  g_dev_list.kind[kDevColSize] = kListColFixedText;
  g_dev_list.no_select[kDevColModel] = 1;
  g_dev_list.no_select[kDevColSize] = 1;
  g_dev_list.col_sel = kDevColSel;
  g_dev_list.count = rows;
  // The list may have become shorter since the last visit.
  if (g_dev_list.sel >= rows) g_dev_list.sel = 0;
  UpdateCurrList(sd, &g_dev_list);
  return 2;
}

// Confirms the row under the cursor and keeps at most one device chosen. The unit is copied into
// the request, or the request's device is zeroed when the choice is taken back.
int32_t device_choice(int mon, StateDesc* sd) {
  ListDesc& l = g_dev_list;
  if (l.sel < 0 || l.sel >= l.count) return 2;
  ListItem& row = g_dev_rows[l.sel];
  const bool gui = DVR_IsGuiMode(mon, kGuiConfigured) != 0;
  const int cur = row.value[kDevColSel];
  // With in-place editing or the GUI the row's value is taken as already turned, so it is used as
  // it stands; otherwise confirming flips it. It is read before the loop below, which clears this
  // row too.
  const int chosen = edits_in_place(sd) || gui ? (cur != 0) : (cur == 0);
  for (int i = 0; i < l.count; ++i) {
    g_dev_rows[i].value[kDevColSel] = 0;
    g_dev_rows[i].text[kDevColSel] = yes_no(sd, 0);
  }
  row.value[kDevColSel] = chosen;
  row.text[kDevColSel] = yes_no(sd, chosen);
  const int idx = row.value[kDevColSize];
  if (chosen && idx >= 0 && idx < kDevMaxUnits) {
    g_req.DevInfo = g_devs[idx];
  } else {
    memset(&g_req.DevInfo, 0, sizeof g_req.DevInfo);
  }
  const bool optical = g_req.DevInfo.optical != 0;
  hide(kOptExpErase, !optical);
  hide(kOptExpFinalize, false);
  // In GUI mode a choice closes the list and puts the cursor back on the export page.
  if (gui && chosen && valid_mon(mon)) {
    row.value[kDevColSel] = 0;
    MonDesc& m = sd->mon[mon];
    m.cur_state = &StateFunc_Menu;
    m.cur_node = rec(kOptVideoExport);
  }
  return 1;
}

// ---- the event list ----

bool is_chosen(uint64_t event_no) {
  for (int i = 0; i < g_chosen_n; ++i)
    if (g_chosen[i].event_no == event_no) return true;
  return false;
}

// Fills screen row "row" from g_search[index]; the two differ when a page is shown in reverse.
// Stored times get the zone offset and channels count from 1 on screen.
void fill_event_row(const StateDesc* sd, int row, int index) {
  ListItem& it = g_ev_rows[row];
  it = ListItem{};
  const ent_list_row& e = g_search[index];
  it.value[kEvColTime] = e.event_time + DVR_TimeZoneOffset();
  it.value[kEvColCh] = static_cast<int32_t>(e.channel) + 1;
  it.value[kEvColType] = index;
  it.text[kEvColType] = GetEventTypeText(lang(sd), e.event_mask, 0);
  const bool chosen = is_chosen(e.event_no);
  it.value[kEvColSel] = chosen ? 1 : 0;
  it.text[kEvColSel] = yes_no(sd, chosen);
}

void event_columns(const StateDesc* sd) {
  ListDesc& l = g_ev_list;
  l.items = g_ev_rows;
  l.col_cnt = 4;
  const bool time_first = rd_be32(sd->pCfg->raw, kCfgDateTime) & kDtwTimeFirst;
  l.header[kEvColTime] = time_first ? "Time      Date    " : "Date      Time   ";
  l.header[kEvColCh] = "Ch";
  l.header[kEvColType] = "   Type";
  l.header[kEvColSel] = "Sel";
  const int8_t widths[4] = {22, 3, 7, 4};
  for (int c = 0; c < 4; ++c) l.width[c] = widths[c];
  l.kind[kEvColTime] = kListColTime;
  l.kind[kEvColCh] = kListColNumber;
  l.kind[kEvColType] = kListColFixedText;
  // Leaves only the "Sel" column selectable.
  for (int c = kEvColTime; c < kEvColSel; ++c) l.no_select[c] = 1;
  l.col_sel = kEvColSel;
}

struct Range {
  int32_t first = 0, last = 0;
};
// The recorded span, both ends raised to the data-lifetime start.
Range recorded(bool* known) {
  Range r;
  playback_get_time_range(&r.first, &r.last);
  const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart());
  *known = !no_record(r.first) && !no_record(r.last);
  if (*known && lt != 0) {
    r.first = std::max(r.first, lt);
    r.last = std::max(r.last, lt);
  }
  return r;
}

int32_t event_list_enter(StateDesc* sd) {
  // Paired with the HX320_Control_EventRec(1) call that Callback_Export makes when this list is
  // left.
  HX320_Control_EventRec(0);
  CLK_SleepMs(30);
  bool known = false;
  const Range r = recorded(&known);
  g_dir = 1;
  int done = 0;
  // Starting from the highest possible event number brings the newest events first.
  const int n = search_event_backward(g_search, kMaxEvents, 1, 0, ~0ull, g_ch_mask, 1, &done, -1);
  g_search_n = std::max(n, 0);
  int rows = 0;
  for (int i = 0; i < g_search_n; ++i) {
    // What lies before the kept recordings is gone from the disks.
    if (g_search[i].event_time > 0 && g_search[i].event_time < r.first) {
      done = 1;
      break;
    }
    fill_event_row(sd, rows++, i);
  }
  event_columns(sd);
  g_ev_list.sel = 0;
  g_ev_list.page_pos = 1;
  g_ev_list.paged = done ? 0 : 1;
  g_ev_list.count = rows;
  UpdateCurrList(sd, &g_ev_list);
  return 2;
}

int32_t event_list_page(StateDesc* sd) {
  const int d = g_ev_list.page_req == 1 ? 1 : 0;
  bool known = false;
  const Range r = recorded(&known);
  // A floor of -1 means no lower limit; a limit applies only when a lifetime start is set and the
  // recorded span is known.
  const int32_t floor = DVR_GetDataLifetimeStart() != 0 && known ? r.first : -1;
  const uint64_t start = MENU_EventPageStart(g_search, g_search_n, d);
  g_ev_list.page_pos = 0;
  g_dir = d;
  int done = 0;
  int n = search_event_backward(g_search, kMaxEvents, d, 0, start, g_ch_mask, 1, &done, floor);
  // Nothing further in this direction: the forward search fills the page from the opposite end
  // instead, and page_pos is set to match that end.
  if (n <= 0) {
    n = search_event_forward(g_search, kMaxEvents, d, 0, g_ch_mask, 1, &done, floor);
    g_ev_list.page_pos = d == 1 ? 1 : 2;
  }
  g_search_n = std::max(n, 0);
  // With d = 0 the results are laid out backwards, so both directions read the same way on screen.
  // For three results, row 0 shows g_search[2] and row 2 shows g_search[0].
  for (int i = 0; i < g_search_n; ++i) fill_event_row(sd, i, d == 1 ? i : g_search_n - 1 - i);
  if (done) g_ev_list.page_pos = d == 1 ? 2 : 1;
  g_ev_list.count = g_search_n;
  // A shorter page must not leave the cursor below its last row.
  if (g_ev_list.sel >= g_search_n) g_ev_list.sel = g_search_n > 0 ? g_search_n - 1 : 0;
  UpdateCurrList(sd, &g_ev_list);
  return 2;
}

// Brings g_chosen in line with the row under the cursor. As in device_choice, the value is either
// already turned by the value keys or flipped here.
int32_t event_marking(StateDesc* sd) {
  ListDesc& l = g_ev_list;
  if (l.sel < 0 || l.sel >= l.count) return 2;
  ListItem& row = g_ev_rows[l.sel];
  const int idx = row.value[kEvColType];
  if (idx < 0 || idx >= g_search_n) return 2;
  const ent_list_row& e = g_search[idx];
  const int cur = row.value[kEvColSel];
  const int marked = edits_in_place(sd) ? (cur != 0) : (cur == 0);
  row.value[kEvColSel] = marked;
  row.text[kEvColSel] = yes_no(sd, marked);
  if (marked) {
    // All 120 places are taken, so the mark is undone on screen instead of showing an event that
    // would not be exported.
    if (g_chosen_n >= kMaxEvents) {
      row.value[kEvColSel] = 0;
      row.text[kEvColSel] = yes_no(sd, 0);
    } else if (!is_chosen(e.event_no)) {
      g_chosen[g_chosen_n++] = e;
    }
  } else {
    for (int i = 0; i < g_chosen_n; ++i) {
      if (g_chosen[i].event_no != e.event_no) continue;
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      g_chosen[i] = g_chosen[--g_chosen_n];
      break;
    }
  }
  return 1;
}

// Brands that edit in place: the value keys turn the selection column.
int32_t column_changed(StateDesc* sd, OptDesc* opt) {
  if (!edits_in_place(sd)) return 2;
  ListDesc* l = is(opt, kOptExpDevice) ? &g_dev_list : &g_ev_list;
  const int col = is(opt, kOptExpDevice) ? kDevColSel : kEvColSel;
  if (l->sel < 0 || l->sel >= l->count) return 1;
  int32_t& v = l->items[l->sel].value[col];
  // Wraps both ways between 0 and 1, so stepping up from 1 gives 0 and stepping down from 0 gives
  // 1.
  if (v >= 2) v = 0;
  if (v < 0) v = 1;
  l->items[l->sel].text[col] = yes_no(sd, v);
  return 1;
}

// ---- Begin Export ----

void remove_lists() {
  if (g_req.NormalList[0]) avi_build_remove_list(g_req.NormalList);
  if (g_req.EventList[0]) avi_build_remove_list(g_req.EventList);
}


// The recorded events inside the span on the chosen channels join the
// chosen ones, up to the list's size.
void add_span_events() {
  ent_list_row page[kMaxEvents];
  int pos = 0;
  while (g_chosen_n < kMaxEvents) {
    int done = 0;
    const int n = search_event_forward(page, kMaxEvents, 1, pos, g_req.sChannel, 1, &done, -1);
    if (n <= 0) break;
    for (int i = 0; i < n && g_chosen_n < kMaxEvents; ++i) {
      const ent_list_row& e = page[i];
      // Events marked by hand may also lie in the span; the check keeps them from being listed
      // twice.
      if (e.event_time < g_req.sTime || e.event_time > g_req.eTime || is_chosen(e.event_no)) continue;
      COM_DBG("[%d](time, event_no) = (%ld, %llu)\n", g_chosen_n, static_cast<long>(e.event_time),
              static_cast<unsigned long long>(e.event_no));
      g_selected[g_chosen_n] = 1;
      g_chosen[g_chosen_n++] = e;
    }
    if (done) break;
    // Moves on by the number of events returned, not by the number accepted.
    pos += n;
  }
}

// Copies the menu items and recorder settings into the request. Device, span and data type are
// left alone, as begin_export has set them by then.
void fill_request(const StateDesc* sd) {
  g_req.ExpFormat = static_cast<uint32_t>(value(kOptExpFormat));
  g_req.SigType = value(kOptExpSignature) ? 2 : 0;
  g_req.bErase = value(kOptExpErase) ? 1 : 0;
  g_req.bFinalize = value(kOptExpFinalize) ? 1 : 0;
  g_req.bFrame = 1;
  g_req.bAudio = 1;
  g_req.TzOffset = DVR_TimeZoneOffset();
  g_req.bMpeg4 = rd_be32(sd->pCfg->raw, kCfgRecMode) & kRecModeJpeg ? 0 : 1;
  if (sd->vehicle_power) g_req.GpsTrackMask = 3;
  g_req.bVidWid = g_rec_w;
  g_req.bVidHGHT = g_rec_h;
  g_req.bLocation = 0;
  g_req.IdxPerSecond = sd->capture_rate;
  g_req.sChannel = g_ch_mask;
  g_req.ChannelCount = sd->total_chnr;
  g_req.FirstDiskLetter = static_cast<int8_t>(sd->first_ide_letter);
}

// The way out once the list files exist: it deletes them and detaches the selection flags before
// showing the reason.
int32_t refuse(int mon, StateDesc* sd, const char* text) {
  remove_lists();
  g_req.Selected = nullptr;
  return notice(mon, sd, text);
}

// The recommended span goes into "From:" and "To:" as the user reads it.
int32_t refuse_range(int mon, StateDesc* sd) {
  time_t s = g_req.sTime, e = g_req.eRealTime;
  char from[48], to[48];
  const int ss = DVR_GetTimeString(kTimeTextFixed, from, sizeof from, &s);
  const int es = DVR_GetTimeString(kTimeTextFixed, to, sizeof to, &e);
  if (ss == 1) DVR_RemoveDstShift(&s);
  if (es == 1) DVR_RemoveDstShift(&e);
  set_value(kOptExpFrom, static_cast<int32_t>(s));
  set_value(kOptExpTo, static_cast<int32_t>(e));
  char text[512];
  snprintf(text, sizeof text, UI_Msg(sd, kMsgRange), from, to);
  return refuse(mon, sd, text);
}

void progress_box(int mon, StateDesc* sd, int stage, int pct) {
  const int clear = DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1;
  // Stays 0 for the stages without a text of their own, which then get one of the "prepare" boxes.
  int msg = 0;
  if (stage == kExpStageGen) msg = kMsgCollect;
  if (stage == kExpStageSign) msg = kMsgSign;
  if (stage == kExpStageCopy) {
    msg = kMsgWrite;
    if (pct >= 100) pct = 99;  // 100 % shows only with the result
  }
  if (msg) {
    // Estimates up to 1 MiB use the text without a size; 5242880 bytes would show as 5.
    OsdShowMessageBox(mon, clear, 10, 0x40000, 0x200, UI_Msg(sd, msg), pct);
  } else if (g_req.EstSize <= kMiB) {
    OsdShowMessageBox(mon, clear, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgPrepare1));
  } else {
    OsdShowMessageBox(mon, clear, 10, 0x40000, 0x100, UI_Msg(sd, kMsgPrepare),
                      static_cast<int>(g_req.EstSize / kMiB));
  }
}

// Polls the job once a second until it ends; false when it showed the same
// stage and percentage for the whole stall limit.
bool wait_job(int mon, StateDesc* sd) {
  tMenuExportOps* ops = MENU_ExportOps();
  int last_stage = -1, last_pct = -1;
  int64_t since = CLK_MonoMs();
  for (;;) {
    int pct = 0;
    const int stage = ops->EXP_GetStage(&pct);
    if (stage == kExpStageIdle) return true;
    const int64_t now = CLK_MonoMs();
    if (stage != last_stage || pct != last_pct) {
      last_stage = stage;
      last_pct = pct;
      since = now;
    } else if (now - since >= int64_t{kExportStallSeconds} * 1000) {
      COM_DBG("export stuck at stage %d, %d%%\n", stage, pct);
      return false;
    }
    progress_box(mon, sd, stage, pct);
    // Stages without a percentage are polled every two seconds instead of one.
    if (stage != kExpStageGen && stage != kExpStageSign && stage != kExpStageCopy) CLK_SleepMs(1000);
    CLK_SleepMs(1000);
    fpga_mark_activity();
  }
}

// Checks the request step by step, starts the job and waits for it. Up to the making of the list
// files a failure goes straight to notice(); from there until the job starts it must go through
// refuse(), or the files would stay behind.
int32_t begin_export(int mon, StateDesc* sd) {
  // Reset first, so the item is ready for another start whichever way this ends.
  set_value(kOptExpBegin, 0);
  // The unit may have been unplugged since it was chosen, so it is looked up again by its paths.
  const int n = scan_devices();
  int found = -1;
  for (int i = 0; i < n && found < 0; ++i)
    if (g_req.DevInfo.dev_path[0] && same_device(g_devs[i], g_req.DevInfo)) found = i;
  if (found < 0) return notice(mon, sd, UI_Msg(sd, kMsgNoDevice));
  // Only remembered here; the refusal comes later, once the list files have been made.
  bool no_disc = false;
  if (g_devs[found].optical) no_disc = MENU_DevOps()->Dev_GetDiscInfo(&g_devs[found]) != 0;
  g_req.DevInfo = g_devs[found];

  // The menu counts from 0 and the request from 1, so choice 0 becomes 1 and choice 1 becomes 2.
  // The event part is later tested as a bit.
  g_req.DataType = static_cast<uint32_t>(value(kOptExpDataType) + 1);
  g_req.sTime = value(kOptExpFrom);
  g_req.eTime = value(kOptExpTo);
  if (g_req.eTime < g_req.sTime) {
    // This brand refuses a reversed span unless only events are exported; in the other cases the
    // ends are swapped.
    if (sd->brand_id == 14 && g_req.DataType != kExpDataEvent) return notice(mon, sd, UI_Msg(sd, kMsgSizeZero));
    std::swap(g_req.sTime, g_req.eTime);
  }
  const int32_t tz = DVR_TimeZoneOffset();
  // From here on the span is in the store's time, which the lifetime start, the recorded range and
  // the event times also use.
  g_req.sTime -= tz;
  g_req.eTime -= tz;
  if (const int32_t lt = static_cast<int32_t>(DVR_GetDataLifetimeStart()); lt != 0) {
    g_req.sTime = std::max(g_req.sTime, lt);
    g_req.eTime = std::max(g_req.eTime, lt);
  }
  int32_t first = 0, last = 0;
  playback_get_time_range(&first, &last);
  // Both ends are pulled into what the store holds, so asking for 08:00 to 20:00 with recordings
  // from 09:30 to 18:00 gives 09:30 to 18:00.
  if (g_req.sTime < first) {
    COM_DBG("Auto adjust sTime(%ld) to DB head(%ld)\n", static_cast<long>(g_req.sTime), static_cast<long>(first));
    g_req.sTime = first;
  }
  if (g_req.eTime > last) {
    COM_DBG("Auto adjust eTime(%ld) to DB tail(%ld)\n", static_cast<long>(g_req.eTime), static_cast<long>(last));
    g_req.eTime = last;
  }
  fill_request(sd);

  tMenuExportOps* ops = MENU_ExportOps();
  OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgCalc));
  COM_DBG("free size %llu\n", static_cast<unsigned long long>(ops->EXP_GetFreeSize(&g_req)));
  EXP_MakeListFile(g_req.NormalList, sizeof g_req.NormalList, "NORMAL_XXXXXX", &g_req.NormalListFd);
  EXP_MakeListFile(g_req.EventList, sizeof g_req.EventList, "EVENT_XXXXXX", &g_req.EventListFd);
  if (g_req.DevInfo.optical && no_disc) return refuse(mon, sd, UI_Msg(sd, kMsgNoDisc));
  if (g_ch_mask == 0) return refuse(mon, sd, UI_Msg(sd, kMsgNoChannel));

  memset(g_selected, 0, sizeof g_selected);
  g_req.Selected = g_selected;
  g_req.pAlmList = g_chosen;
  g_req.Arraysize = kMaxEvents;
  if (g_req.DataType & kExpDataEvent) {
    // Events marked by hand take the first places; add_span_events appends behind them, except for
    // brand 14, which exports the marked ones alone.
    for (int i = 0; i < g_chosen_n; ++i) g_selected[i] = 1;
    if (sd->brand_id != 14) add_span_events();
  }
  ops->EXP_FitEndTime(&g_req);
  ops->EXP_EstSize(&g_req);
  // Going over the limit does not stop a normal export whose fitted end equals the requested one.
  // An estimate of zero always does.
  if ((g_req.bOverLimit && (g_req.DataType != kExpDataNormal || g_req.eRealTime != g_req.eTime)) ||
      g_req.EstSize == 0) {
    COM_DBG("(avail_sz, ExpInfo.EstSize) = (%llu, %llu)\n",
            static_cast<unsigned long long>(ops->EXP_GetFreeSize(&g_req)),
            static_cast<unsigned long long>(g_req.EstSize));
    if (!g_req.bOverLimit) return refuse(mon, sd, UI_Msg(sd, kMsgSizeZero));
    // A normal export of 10:00 to 14:00 with a fitted end of 12:30 is refused with 10:00 to 12:30
    // offered instead. Without a usable shorter span the plain "too large" text is shown.
    if (g_req.DataType == kExpDataNormal && g_req.sTime < g_req.eRealTime) return refuse_range(mon, sd);
    return refuse(mon, sd, UI_Msg(sd, kMsgTooLarge));
  }

  ops->EXP_Start(&g_req);
  // Switched off for the long wait in this callback, and back on as soon as wait_job returns,
  // whether the job ended or stalled.
  SoftWatchdogSet(0, 0);
  DVR_PrepareBurn(1);
  const bool ended = wait_job(mon, sd);
  SoftWatchdogSet(1, 0);
  DVR_PrepareBurn(0);
  DVR_OsdClearAll(mon);
  g_req.Selected = nullptr;
  // A job that stopped moving is left to run on; the page reports it lost.
  const int result = ended ? ops->EXP_GetLastResult() : kResultUnknown;
  if (result == 0) return notice(mon, sd, UI_Msg(sd, kMsgOk));
  char text[256];
  snprintf(text, sizeof text, UI_Msg(sd, kMsgFailed), QE_ResultText(result));
  return notice(mon, sd, text);
}

int32_t apply(int mon, StateDesc* sd, OptDesc* opt) {
  if (is(opt, kOptExpDataType)) data_type_applied(sd);
  // Runs load() again because the channel item is shown or hidden according to the format.
  if (is(opt, kOptExpFormat)) return load(sd, opt);
  // begin_export sets the item back to 0, and an apply with 0 starts nothing.
  if (is(opt, kOptExpBegin) && value(kOptExpBegin)) return begin_export(mon, sd);
  return 2;
}

}  // namespace

// Gives access to the live request, not a snapshot: page_enter zeroes it, and its event list
// pointer is null after the page is left.
tExpInfo* MENU_ExportRequest() { return &g_req; }
ListDesc* MENU_ExportDeviceList() { return &g_dev_list; }
ListDesc* MENU_ExportEventList() { return &g_ev_list; }
int MENU_ExportChosenCount() { return g_chosen_n; }

// Entry point for the page and its two lists. It returns 2 when nothing special follows, 1 after a
// list row was handled, and 99 when a notice is waiting for a key.
int32_t Callback_Export(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  every_call(sd);
  switch (event) {
    case kOptEvBuild:
      // Brand 14 starts with the signature switched on.
      if (is(opt, kOptVideoExport) && sd->brand_id == 14) set_value(kOptExpSignature, 1);
      return 2;
    case kOptEvLoad:
      return load(sd, opt);
    case kOptEvChanged:
      return is(opt, kOptExpChannels) && opt->v.arg_vec ? channels_changed(opt) : 2;
    case kOptEvApply:
      return apply(mon, sd, opt);
    case kOptEvEnter:
      if (is(opt, kOptVideoExport)) return page_enter(mon, sd);
      if (is(opt, kOptExpDevice)) return device_list_enter(sd);
      if (is(opt, kOptSelectEvents)) return event_list_enter(sd);
      return 2;
    case kOptEvLeave:
      if (is(opt, kOptVideoExport)) return page_leave();
      if (is(opt, kOptSelectEvents)) HX320_Control_EventRec(1);
      return 2;
    case kOptEvListUp:
    case kOptEvListDown:
      return is(opt, kOptExpDevice) || is(opt, kOptSelectEvents) ? column_changed(sd, opt) : 2;
    case kOptEvListConfirm:
      if (is(opt, kOptExpDevice)) return device_choice(mon, sd);
      if (is(opt, kOptSelectEvents)) return event_marking(sd);
      return 2;
    case kOptEvListPage:
      return is(opt, kOptSelectEvents) ? event_list_page(sd) : 2;
    default:
      return 2;
  }
}
