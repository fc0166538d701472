// The choice live view offers before archiving (45): ENTER opens "Video
// Export" as the menu's entry page, COPY exports everything the store
// holds, ESC (on release) goes back to live view.
#include <cstdio>

#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/buzzer.h"
#include "core/osd_redraw.h"
#include "core/pb_ops.h"
#include "core/playback.h"
#include "store/file_list.h"
#include "ui/ch_info.h"
#include "ui/export_ops.h"
#include "ui/keymap.h"
#include "ui/menu_tree.h"
#include "ui/osd_text.h"
#include "ui/pb_cmd_ops.h"
#include "ui/play_keys.h"
#include "ui/play_states.h"
#include "ui/qexport.h"
#include "ui/rec_status.h"
#include "ui/state_table.h"

namespace {

void print_maps(int mon, Keymap now, Keymap before) {
  static constexpr const char* kSep = "========================================\n";
  char tag[32];
  DVR_PrintKeymap("ArchiveSelection", now);
  COM_DBG("%s", kSep);
  snprintf(tag, sizeof(tag), "Mon[%d] LiveCurr", mon);
  DVR_PrintKeymap(tag, now);
  snprintf(tag, sizeof(tag), "Mon[%d] LivePrev", mon);
  DVR_PrintKeymap(tag, before);
  COM_DBG("%s", kSep);
}

bool item_off(const OptDesc* o) { return o->disabled || o->readonly; }

// Stops playback on monitor 0 where needed, puts the monitor into the menu state with the page as
// its entry, then sends the page its enter event. Returns 1 when the menu has been entered and 0
// when the page is not found.
int open_video_export(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  COM_DBG("[%s() %d] Open Video Export Menu\n", __func__, __LINE__);
  DVR_KeyBeep();
  OsdClearChInfo(mon, sd);
  tUiPbCmdOps* pb = UI_PbCmdOps();
  if (mon == 0 && pb->Playback_IssueCommand(__func__, kPbCmdQuery, 1000, 0, nullptr, 0) != 7)
    pb->Playback_IssueCommand(__func__, kPbCmdStop, 1000, 0, nullptr, 0);
  DVR_SetOsdBusyBit(mon != 0 ? 2 : 0);
  if (mon == 1) DVR_SetOsdBusyBit(5);
  OptDesc* page = FindOptByName("Video Export");
  if (!page) {
    COM_DBG("Mon%02d : no \"Video Export\" page\n", mon);
    return 0;
  }
  // ESC on the entry page leaves the menu: back to live view.
  m.cur_node = page;
  m.entry_node = page;
  const int palette = GetOptPalette(mon, sd);
  if (palette != m.palette) SetMonPalette(mon, sd, palette);
  if (OptIsPage(page) && page->p.cursor && item_off(page->p.cursor)) {
    // Moves the cursor off an item that cannot be used. The walk ends at the first usable item, at
    // the end of the list or back where it began; when no usable item turns up, the cursor stays
    // where it was.
    OptDesc* c = page->p.cursor->next;
    while (c && c != page->p.cursor && item_off(c)) c = c->next;
    if (c && !item_off(c)) page->p.cursor = c;
  }
  // Saved before cur_state changes, or prev_state would name the menu itself.
  m.prev_state = m.cur_state.load();
  m.redraw = 0;
  m.cur_state = &StateFunc_Menu;
  OptCall(page, mon, kOptEvEnter, sd, 0);
  return 1;
}

// Hands the whole stored time range to the export, with no event row. The outcome of the request
// goes to QE_ShowRequestResult, and kStateBoxShown is returned for success and failure alike.
int quick_export_all(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  tUiExportOps* x = UI_ExportOps();
  DVR_KeyBeep();
  int32_t first = 0, last = 0;
  playback_get_time_range(&first, &last);
  CORE_PbUiOps()->FastBurn_Set_Event_Info(sd->cur_mon, nullptr);
  x->FastBurn_Set_Time_Span(first, last);
  const int r = x->FastBurn_Set_tExpInfo(mon, sd, 1);
  COM_DBG("[%s() %d] Set FastBurn tExport --> %d\n", __func__, __LINE__, r);
  QE_ShowRequestResult(mon, sd, r, m.cur_state.load(), true);
  return kStateBoxShown;
}

int32_t archive_routine(uint64_t now, uint64_t before, int mon, StateDesc* sd) {
  PlayKeys k(now, before, sd);
  MonDesc& m = sd->mon[mon];
  print_maps(mon, k.n, k.o);
  // FAKE_KEYIN_KEYMAP takes the same way out as ESC. Both are tested first, so they win over ENTER
  // or COPY arriving in the same call.
  if (k.released(kKeyEsc) || k.n == FAKE_KEYIN_KEYMAP) {
    DVR_KeyBeep();
    m.redraw = 3;
    m.cur_state = &StateFunc_Live;
    UI_SetDisplayStatus(sd, 0, UI_LayoutIdx(m), UI_FirstLayoutCh(m));
    m.cur_node = nullptr;
    OsdShowRecStatus();
    OsdUpdateStatusIcons(sd);
    return 1;
  }
  if (k.pressed(kKeyEnter)) return open_video_export(mon, sd);
  if (k.pressed(kKeyCopy)) return quick_export_all(mon, sd);
  return 0;
}

}  // namespace

// archive_routine is reached only through this table entry, so none of the key handling above
// takes effect until this has run.
void UI_InstallArchiveState() { UI_StateRoutineOps()->routine[kStateArchiveSelectionIdx] = archive_routine; }
