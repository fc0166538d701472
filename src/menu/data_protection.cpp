/*
 * Shows the recorded files as a list and lets the user lock or unlock each one. Entering the page
 * fetches the file nodes and turns each into a row of start time, event and lock; up and down
 * change the lock value in the selected row, and confirm applies it to the file's folder. Rows and
 * nodes are parallel arrays under one index, so the nodes must stay allocated until the page is
 * left. The row array survives leaving and is reused on the next entry.
 */
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/date_time_word.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/folder_attr.h"
#include "menu/storage_pages.h"
#include "store/calendar.h"
#include "store/file_list.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"

namespace {

constexpr int kColTime = 0, kColEvent = 1, kColLock = 2;

file_db_node* g_nodes = nullptr;
int g_count = 0;
ListItem* g_rows = nullptr;
int g_cap = 0;
ListDesc g_list;

int lang(const StateDesc* sd) { return sd->pCfg->raw[kCfgLanguage] < kMsgLanguages ? sd->pCfg->raw[kCfgLanguage] : 0; }
// Each language owns two adjacent five-byte strings, the one for 0 first: language 2 with v set is
// entry 5, at byte 25.
const char* yes_no(const StateDesc* sd, int v) { return g_YesNoOpts + (lang(sd) * 2 + (v ? 1 : 0)) * 5; }

void headers(const StateDesc* sd) {
  const bool time_first = rd_be32(sd->pCfg->raw, kCfgDateTime) & kDtwTimeFirst;
  g_list.header[kColTime] = time_first ? "Time      Date    " : "Date      Time   ";
  g_list.header[kColEvent] = "Event";
  g_list.header[kColLock] = "Lock";
}

// Clearing the count with the pointer makes a confirm after leaving fail its g_count test instead
// of reading freed nodes.
void free_nodes() {
  free(g_nodes);
  g_nodes = nullptr;
  g_count = 0;
}

int32_t build(StateDesc* sd) {
  free_nodes();
  const int n = playback_get_file_nodes(0, 0, 0, &g_nodes);
  COM_DBG("Total %d file_db found!\n", n);
  if (n > g_cap) {
    auto* grown = static_cast<ListItem*>(realloc(g_rows, sizeof(ListItem) * static_cast<size_t>(n)));
    // Without room the list keeps its previous rows and is not made current.
    if (!grown) return 2;
    g_rows = grown;
    g_cap = n;
  }
  // Set only once the rows have room; after the early return it is still 0, so confirm cannot pair
  // old rows with new nodes.
  g_count = n;
  const int32_t tz = DVR_TimeZoneOffset();
  for (int i = 0; i < n; ++i) {
    const file_db_node& f = g_nodes[i];
    ListItem& it = g_rows[i];
    it = ListItem{};
    it.value[kColTime] = f.main_db.start_time + tz;
    const int ev = f.main_db.event_flag ? 1 : 0, lock = (f.flags & kNodeLocked) ? 1 : 0;
    it.value[kColEvent] = ev;
    it.text[kColEvent] = yes_no(sd, ev);
    it.value[kColLock] = lock;
    it.text[kColLock] = yes_no(sd, lock);
    it.range[kColLock] = {0, 1};
  }
  g_list.items = g_rows;
  g_list.col_cnt = 3;
  g_list.width[kColTime] = 22;
  g_list.width[kColEvent] = 7;
  g_list.width[kColLock] = 7;
  g_list.kind[kColTime] = kListColTime;
  g_list.kind[kColEvent] = kListColFixedText;
  g_list.no_select[kColTime] = g_list.no_select[kColEvent] = 1;
  g_list.col_sel = kColLock;
  g_list.count = n;
  // The selection of an earlier visit is kept while it still fits: row 25 falls back to 0 when
  // only 10 files remain.
  if (g_list.sel < 0 || g_list.sel >= n) g_list.sel = 0;
  UpdateCurrList(sd, &g_list);
  return 2;
}

}  // namespace

int32_t Callback_DataProtection(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2) {
  (void)mon, (void)opt, (void)arg, (void)w1, (void)w2;
  if (!sd || !sd->pCfg) return 2;
  headers(sd);
  ListItem* row = g_list.sel >= 0 && g_list.sel < g_list.count && g_rows ? &g_rows[g_list.sel] : nullptr;
  switch (event) {
    case kOptEvEnter:
      return build(sd);
    case kOptEvLeave:
      free_nodes();
      return 2;
    case kOptEvListUp:
    case kOptEvListDown:
      if (row && g_list.col_sel == kColLock) {
        int32_t& v = row->value[kColLock];
        // The value is not stepped here, only wrapped: 2 becomes 0 and -1 becomes 1, then the text
        // follows.
        if (v > 1) v = 0;
        if (v < 0) v = 1;
        row->text[kColLock] = yes_no(sd, v);
      }
      return 2;
    case kOptEvListConfirm:
      // The lock takes effect at once; there is no separate apply.
      if (row && g_list.col_sel == kColLock && g_list.sel < g_count)
        DVR_UpdateFolderAttr(row->value[kColLock], &g_nodes[g_list.sel].main_db);
      return 2;
    default:
      return 2;
  }
}

ListDesc* MENU_DataProtectionList() { return &g_list; }
