#include "core/osd_redraw.h"

#include "board/osd_text_rec.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/ui_ops.h"

namespace {

// Overlays that keep the menu as it is: a pop-up on monitor 0 or 1.
constexpr int kBusyMon0 = 1, kBusyMon1 = 3;

int mon_nothing(int) { return 0; }
constexpr tOsdRedrawOps kDefaults = {DVR_OsdClearAll, mon_nothing};
tOsdRedrawOps g_ops = kDefaults;

bool in_list_menu(const MonDesc& m) {
  const StateRoutine* cur = m.cur_state.load();
  const StateRoutine* prev = m.prev_state.load();
  return (cur && cur->sfidx == kStateListMenuIdx) || (prev && prev->sfidx == kStateListMenuIdx);
}

}  // namespace

tOsdRedrawOps* OSDR_Ops() { return &g_ops; }
void OSDR_ResetOps() { g_ops = kDefaults; }

int DVR_SetOsdBusyBit(int bit) {
  if (bit >= 0 && bit < 32) DVR_GetStateDesc()->TwoMainAffectBits.fetch_or(1u << bit);
  return 0;
}

int DVR_ClrOsdBusyBit(int bit) {
  if (bit >= 0 && bit < 32) DVR_GetStateDesc()->TwoMainAffectBits.fetch_and(~(1u << bit));
  return 0;
}

void DVR_RedrawOsd() {
  StateDesc* sd = DVR_GetStateDesc();
  const int mon = sd->cur_mon;
  if (mon < 0 || mon >= kMaxMonitors) return;
  const MonDesc& m = sd->mon[mon];
  const uint32_t busy = sd->TwoMainAffectBits.load();
  const int bit = mon == 1 ? kBusyMon1 : kBusyMon0;
  const bool held = (busy & (1u << bit)) && !in_list_menu(m);
  // Live view too: a page, hint or keyboard just left must leave no text on
  // the grid; the live view's own texts are drawn again below.
  if (!held) {
    g_ops.DVR_OsdClearAll(mon);
    g_ops.OsdRedrawMenu(mon);
  }
  if (m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts) CORE_UiOps()->OsdShowChInfo(mon, m.ch_list[m.sp_mode_idx]);
  DVR_ShowDiskStatusOsd(1);
  sd->rec_status = CORE_UiOps()->OsdShowRecStatus();
  CORE_UiOps()->OsdUpdateStatusIcons(sd);
}
