/*
 * Searches the POS databases of the mounted recording disks and shows the hits as a paged list.
 * Callback_PosSearch takes the events: entering the page resets its items, applying a mode shows
 * or hides the items that depend on it, and entering the list runs the query. The hits of the
 * disks are gathered in g_hits, sorted and copied a page at a time into g_rows; paging and playing
 * work on that shared state until leaving the list frees it. Times are held in local time for
 * display and shifted back by the zone offset for searching and playing.
 */
#include "menu/text_query_page.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/mnt_info.h"
#include "common/state/state_desc.h"
#include "menu/callback_search.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "ui/menu_draw.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/play_keys.h"

namespace {

constexpr int kPageRows = 120;
constexpr int kMsgLoading = 156, kMsgBusy = 157, kMsgTooMany = 158;
constexpr int kColTime = 0, kColCh = 1, kColExc = 2;
constexpr int kMountLines = 64;
constexpr int kWaitStepMs = 2000;
constexpr int kRules = 16;

// Text modes and value modes whose items are asked for.
constexpr int kTextSpecific = 1, kTextAnd = 2, kTextOr = 3;
// Inside and outside need two bounds, so they show both value items; the other modes that are not
// off need just the first.
constexpr int kValueOff = 0, kValueInside = 4, kValueOutside = 5;

ListDesc g_list;
ListItem g_rows[kPageRows];
std::vector<tPosHit> g_hits;
int g_page = 0;
int g_next = 0;  // the hit after the rows shown
// The exception column's text of each rule number.
char g_exc[256][8];

using namespace menu_rec;

// Decides whether the text thread has to be kept off the database; take_db and give_db_back both
// test it, so that they stay a pair.
bool capture_on(const StateDesc* sd) { return sd->pCfg->raw[kCfgPos] == 1; }

void list_frame(const StateDesc* sd) { MENU_TimeListFrame(&g_list, g_rows, sd, "  EXC."); }

// The rule's name from the POS settings, cut to 4 characters and "..." when
// it would not fit; a number with no rule shows as itself.
const char* exception_text(const StateDesc* sd, uint8_t event) {
  // Each event number has its own slot, so the pointer returned stays usable after later calls,
  // and rows with the same event share one text.
  char* slot = g_exc[event];
  if (event == 0) return "-----";
  if (sd->brand_id == 14) return "POS";
  if (event > kRules) {
    snprintf(slot, sizeof g_exc[0], "%u", static_cast<unsigned>(event));
    return slot;
  }
  const uint8_t* rule = sd->pCfg->raw + kCfgPos + kPosRuleName + kPosGroupSize * (event - 1);
  const char* name = reinterpret_cast<const char*>(rule);
  const size_t len = strnlen(name, kPosRuleNameLen);
  // A slot holds 7 characters and the terminator. "REFUND" (6) is shown whole, while "DISCOUNT"
  // (8) becomes "DISC...". The stored name may fill its field without a terminator, hence the
  // bounded length and copy.
  if (len < sizeof g_exc[0]) {
    memcpy(slot, name, len);
    slot[len] = '\0';
  } else {
    snprintf(slot, sizeof g_exc[0], "%.4s...", name);
  }
  return slot;
}

int fill_rows(const StateDesc* sd, int from) {
  // A start past the last hit gives a negative difference, which is clamped to no rows. With 300
  // hits and from 240, 60 rows are filled.
  const int n = std::clamp(static_cast<int>(g_hits.size()) - from, 0, kPageRows);
  for (int i = 0; i < n; ++i) {
    const tPosHit& h = g_hits[static_cast<size_t>(from + i)];
    ListItem& it = g_rows[i];
    it = ListItem{};
    it.value[kColTime] = h.time;
    it.value[kColCh] = h.channel;
    // The exception column carries the index into g_hits as its value; what is read on screen is
    // the text beside it.
    it.value[kColExc] = from + i;
    it.text[kColExc] = exception_text(sd, h.event);
  }
  g_next = from + n;
  return n;
}

void show_empty(StateDesc* sd) {
  g_hits.clear();
  list_frame(sd);
  g_list.count = 0;
  g_list.sel = 0;
  g_list.paged = 0;
  UpdateCurrList(sd, &g_list);
}

// Copies an item's text without writing a terminator, so dst must be zeroed beforehand and hold
// kPosCondText bytes. The cap leaves the last byte untouched, and a negative length in arg_vec
// counts as 0. A record without text leaves dst empty.
void copy_text(char* dst, int id) {
  const OptDesc* o = rec(id);
  if (!o || !o->v.optlist || !o->v.arg_vec) return;
  const size_t cap = std::min<size_t>(static_cast<size_t>(std::max(o->v.arg_vec[0], 0)), kPosCondText - 1);
  memcpy(dst, o->v.optlist, strnlen(o->v.optlist, cap));
}

// ---- the items ----

int32_t text_mode() {
  const int m = value(kOptPosByText);
  set_shown(kOptPosItem1, m == kTextSpecific || m == kTextAnd || m == kTextOr);
  set_shown(kOptPosItem2, m == kTextAnd || m == kTextOr);
  return 1;
}

// The second value is hidden again as soon as the mode stops being a range, though its stored text
// is kept.
int32_t value_mode() {
  const int m = value(kOptPosByValue);
  set_shown(kOptPosValue1, m != kValueOff);
  set_shown(kOptPosValue2, m == kValueInside || m == kValueOutside);
  return 1;
}

int32_t time_mode() {
  const bool on = value(kOptPosByTime) != 0;
  set_shown(kOptPosFrom, on);
  set_shown(kOptPosTo, on);
  return 1;
}

int32_t page_enter(int mon, StateDesc* sd, OptDesc* page) {
  OsdShowMessageBox(mon, 1, 10, 0x40000, 0x100, "%s", UI_Msg(sd, kMsgLoading));
  MENU_PosOps()->POS_SetReloadFlag(1);
  // The modes are zeroed before the three calls below, because those read the values back to
  // decide which items to show.
  for (int id : {kOptPosByText, kOptPosByValue, kOptPosByTime, kOptPosChannel}) set_value(id, 0);
  text_mode();
  value_mode();
  time_mode();
  page->p.cursor = rec(kOptPosByText);
  int32_t first = 0, last = 0;
  MENU_LocalSpan(&first, &last);
  set_value(kOptPosFrom, first);
  set_value(kOptPosTo, last);
  return 2;
}

// ---- the query ----

// Takes the database from the text thread: searching marked, a write under
// way waited for (at most kPosWriteWaitMs), its connection closed. False
// when the write did not end; the mark is given back then.
bool take_db(const StateDesc* sd) {
  if (!capture_on(sd)) return true;
  tMenuPosOps* pos = MENU_PosOps();
  // The mark goes up before the wait, so searching is already announced while a write is still
  // running out.
  pos->POS_SetDbSearching(1);
  for (int waited = 0; pos->POS_IsDbWriting(); waited += kWaitStepMs) {
    // The wait is counted in sleeps of 2000 ms: at 30000, after 15 sleeps, it gives up. The write
    // is tested once more after the last sleep, before the limit is.
    if (waited >= kPosWriteWaitMs) {
      pos->POS_SetDbSearching(0);
      return false;
    }
    COM_DBG("Waiting POS Db unlock!!\n");
    CLK_SleepMs(kWaitStepMs);
  }
  pos->POS_CloseDB();
  return true;
}

void give_db_back(const StateDesc* sd) {
  if (!capture_on(sd)) return;
  // The connection is opened again before the mark is dropped, the reverse of the order in
  // take_db.
  MENU_PosOps()->POS_OpenDB(1, nullptr);
  MENU_PosOps()->POS_SetDbSearching(0);
}

int32_t busy(int mon, StateDesc* sd) {
  OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", UI_Msg(sd, kMsgBusy));
  show_empty(sd);
  return 99;
}

int32_t query(int mon, StateDesc* sd) {
  const tPosSearchCond cond = MENU_PosQuery();
  tMenuPosOps* pos = MENU_PosOps();
  // This test must come before take_db, which raises the same mark; afterwards the query would
  // find itself busy.
  if (pos->POS_IsDbSearching()) return busy(mon, sd);
  const std::vector<std::string> mounts = MENU_PosMountPoints();
  if (!take_db(sd)) return busy(mon, sd);
  int32_t first = 0, last = 0;
  MENU_RecordedSpan(&first, &last);
  const int32_t tz = DVR_TimeZoneOffset();
  g_hits.clear();
  for (const std::string& mp : mounts) {
    char** table = nullptr;
    int rows = 0, cols = 0;
    int r = pos->POS_OpenDB(0, mp.c_str());
    // A disk whose database does not open is not searched. Its row count is set to 0 below, so it
    // adds nothing and the other disks are still read.
    if (r == 0) r = pos->POS_SearchDB(&table, &rows, &cols, &cond, 0);
    pos->POS_CloseDB();
    COM_DBG("[%s] nrow = %d\n", mp.c_str(), rows);
    if (r != 0) rows = 0;
    // Reaching the limit means the result may be cut short, so the whole query is dropped,
    // including the hits of disks already read. The count is taken per disk and before the
    // recorded span filters the rows.
    if (rows == kPosSearchRowLimit) {
      pos->POS_FreeTable(table);
      char text[256];
      snprintf(text, sizeof text, UI_Msg(sd, kMsgTooMany), kPosSearchRowLimit);
      OsdShowMessageBox(mon, 1, 2, 0x40000, 0, "%s", text);
      show_empty(sd);
      give_db_back(sd);
      return 99;
    }
    try {
      // Room for all rows is made here, where a failure can be caught and the database handed
      // back; MENU_PosTakeRows adds at most rows hits and so need not grow the vector.
      g_hits.reserve(g_hits.size() + static_cast<size_t>(std::max(rows, 0)));
    } catch (const std::bad_alloc&) {
      COM_DBG("realloc fail!\n");
      pos->POS_FreeTable(table);
      g_hits.clear();
      give_db_back(sd);
      return 99;
    }
    MENU_PosTakeRows(table, rows, cols, first, last, tz, &g_hits);
    pos->POS_FreeTable(table);
  }
  // Hits of the same second keep the order of the disks and of the rows within a disk.
  std::stable_sort(g_hits.begin(), g_hits.end(), [](const tPosHit& a, const tPosHit& b) { return a.time > b.time; });
  give_db_back(sd);

  list_frame(sd);
  g_page = 0;
  g_list.count = fill_rows(sd, 0);
  g_list.paged = g_hits.size() > static_cast<size_t>(kPageRows) ? 1 : 0;
  g_list.sel = 0;
  g_list.page_pos = 1;
  g_list.page_req = 1;
  UpdateCurrList(sd, &g_list);
  return 2;
}

int32_t page(StateDesc* sd) {
  const int count = static_cast<int>(g_hits.size());
  // Rounded up and at least 1: 300 hits give (300 + 119) / 120 = 3 pages.
  const int pages = std::max((count + kPageRows - 1) / kPageRows, 1);
  if (count < kPageRows) {
    g_page = 0;
    g_list.paged = 0;
  } else if (g_list.page_req == 1) {
    // Both directions wrap: with 3 pages, going forward runs 0, 1, 2, 0 and going back from 0
    // lands on 2. page_pos is 1 on the first page, 2 on the last and 0 between.
    g_page = g_page >= pages - 1 ? 0 : g_page + 1;
    g_list.page_pos = g_page == 0 ? 1 : g_page == pages - 1 ? 2 : 0;
  } else {
    g_page = g_page <= 0 ? pages - 1 : g_page - 1;
    g_list.page_pos = g_page == pages - 1 ? 2 : g_page == 0 ? 1 : 0;
  }
  g_list.count = fill_rows(sd, g_page * kPageRows);
  // The last page can be shorter than the one left. With 60 rows on it, a selection at 100 moves
  // to 59.
  if (g_list.sel >= g_list.count) g_list.sel = g_list.count > 0 ? g_list.count - 1 : 0;
  UpdateCurrList(sd, &g_list);
  COM_DBG("pos_idx change=%d    palarm_list_nr=%d    pos_page=%d\n", g_next, g_list.count, g_page);
  return 2;
}

int32_t play(int mon, StateDesc* sd) {
  if (g_list.sel < 0 || g_list.sel >= g_list.count) return 2;
  const ListItem& it = g_rows[g_list.sel];
  // Undoes the shift made in MENU_PosTakeRows, as the preview is given store time; the channel
  // likewise goes from counting from 1 to counting from 0.
  const int32_t t = it.value[kColTime] - DVR_TimeZoneOffset();
  const int ch = it.value[kColCh] - 1;
  const time_t shown = it.value[kColTime];
  struct tm b {};
  // The offset is already in the shown time, so it is broken down as UTC; localtime_r could add a
  // zone twice.
  gmtime_r(&shown, &b);
  COM_DBG("CH%02d [%d/%02d/%02d %02d:%02d:%02d]\n", ch + 1, b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
          b.tm_min, b.tm_sec);
  return MENU_PreviewHit(mon, sd, t, ch);
}

}  // namespace

int MENU_PosTakeRows(char** table, int rows, int cols, int32_t first, int32_t last, int32_t tz,
                     std::vector<tPosHit>* hits) {
  if (!table || !hits || rows <= 0 || cols < 3) return 0;
  auto number = [](const char* text, long long lo, long long hi, long long* out) {
    if (!text) return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would reject a good number. The tests after it also refuse empty text and trailing
    // characters such as "12x".
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
  };
  int added = 0;
  // The table is one flat array of cells, and rows does not count the names in row 0, so the last
  // row has index rows. With 3 columns, row 2 starts at cell 6.
  for (int r = 1; r <= rows; ++r) {
    char** row = table + static_cast<size_t>(r) * static_cast<size_t>(cols);
    long long ev = 0, ch = 0, t = 0;
    if (!number(row[0], 0, 255, &ev) || !number(row[1], 0, 255, &ch) || !number(row[2], INT32_MIN, INT32_MAX, &t))
      continue;
    if (t <= first || t >= last) continue;
    // Added in 64 bits so that the range test can see an overflow: 2147483000 + 3600 is past
    // INT32_MAX, and the row is passed over.
    const long long local = t + tz;
    if (local < INT32_MIN || local > INT32_MAX) continue;
    hits->push_back({static_cast<int32_t>(local), static_cast<uint8_t>(ch), static_cast<uint8_t>(ev)});
    ++added;
  }
  return added;
}

std::vector<std::string> MENU_PosMountPoints() {
  std::vector<std::string> out;
  int lines = 0;
  MNT_ForEachLine([&](const std::string&, const std::vector<const char*>& w) {
    if (w.size() > 1 && strstr(w[1], "ext_0")) out.emplace_back(w[1]);
    // Counts each line looked at, matching or not; the result turns true at the 64th.
    return ++lines >= kMountLines;
  });
  return out;
}

tPosSearchCond MENU_PosQuery() {
  tPosSearchCond c{};
  c.text_mode = static_cast<uint8_t>(value(kOptPosByText));
  c.value_mode = static_cast<uint8_t>(value(kOptPosByValue));
  c.time_type = static_cast<uint8_t>(value(kOptPosByTime));
  c.channel = static_cast<int8_t>(value(kOptPosChannel));
  copy_text(c.item1, kOptPosItem1);
  copy_text(c.item2, kOptPosItem2);
  copy_text(c.value1, kOptPosValue1);
  copy_text(c.value2, kOptPosValue2);
  const int32_t tz = DVR_TimeZoneOffset();
  // The page holds local times and the database store times. The span and the texts are filled in
  // whatever the modes are; the mode fields tell which of them apply.
  c.start = value(kOptPosFrom) - tz;
  c.end = value(kOptPosTo) - tz;
  return c;
}

ListDesc* MENU_PosList() { return &g_list; }
const std::vector<tPosHit>& MENU_PosHits() { return g_hits; }
void MENU_PosFree() {
  g_hits.clear();
  // clear alone keeps the capacity; this asks for the memory of a large result to be given back as
  // well.
  g_hits.shrink_to_fit();
  g_list.count = 0;
  g_page = 0;
  g_next = 0;
}

int32_t Callback_PosSearch(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  if (event == kOptEvApply) {
    if (is(opt, kOptPosByText)) return text_mode();
    if (is(opt, kOptPosByValue)) return value_mode();
    if (is(opt, kOptPosByTime)) return time_mode();
    return 1;
  }
  if (event == kOptEvEnter && is(opt, kOptTextQuery)) return page_enter(mon, sd, opt);
  // From here on the events belong to the list; entering the page itself was handled above.
  if (!is(opt, kOptPosList)) return 2;
  switch (event) {
    case kOptEvEnter:
      return query(mon, sd);
    case kOptEvLeave:
      MENU_PosFree();
      return 2;
    case kOptEvListConfirm:
      return play(mon, sd);
    case kOptEvListPage:
      return page(sd);
    default:
      return 2;
  }
}
