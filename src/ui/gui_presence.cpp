/*
 * Decides whether a front end holds a monitor's display and passes display updates to it. Link
 * queries and sends go through the replaceable g_link table, so a swapped row changes both.
 * DVR_IsGuiMode combines configuration with link state, and a send to kGuiAnyMonitor uses it to
 * pick targets.
 */
#include "ui/gui_presence.h"

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "ui/gui_link.h"

namespace {

constexpr tGuiLinkOps kLinkOps = {IPC_IsConnected, IPC_IsReady, IPC_SendShowMessage, IPC_SendDisplayUpdate};
tGuiLinkOps g_link = kLinkOps;

bool configured(const StateDesc* sd) {
  if (sd->model_id == 6 || sd->model_id == 8) return true;
  return sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgSysFlags) & kSysFlagGui);
}

// A null link is neither connected nor ready, whatever the link code says.
bool connected(tIPC* ep) { return ep && g_link.IPC_IsConnected(ep, 0) == 1; }
bool ready(tIPC* ep) { return ep && g_link.IPC_IsReady(ep) != 0; }

}  // namespace

tGuiLinkOps* UI_GuiLinkOps() { return &g_link; }
void UI_ResetGuiLinkOps() { g_link = kLinkOps; }

bool DVR_SystemReady() {
  return ProgExit.load() != 0 || DVR_GetStateDesc()->system_ready.load() != 0 || RecLiveTime.load() != 0;
}

void DVR_WaitSystemReady() {
  while (!DVR_SystemReady()) CLK_SleepMs(50);
}

int DVR_IsGuiMode(int mon, int mask) {
  StateDesc* sd = DVR_GetStateDesc();
  if (sd->gui_shutdown.load()) return 0;
  if (mon == -1) mon = sd->cur_mon;
  if (mon == 0) {
    tIPC* ep = sd->mon[0].ipc;
    // Only asked bits are collected, so equality means all of them hold: mask 3 without a
    // connection gives held 1 and answers 0, while mask 0 answers 1.
    int held = 0;
    if ((mask & kGuiConfigured) && configured(sd)) held |= kGuiConfigured;
    if ((mask & kGuiConnected) && connected(ep)) held |= kGuiConnected;
    if ((mask & kGuiReady) && ready(ep)) held |= kGuiReady;
    return held == mask ? 1 : 0;
  }
  if (mon != kGuiAnyMonitor) return 0;
  for (int m = 0; m < kMaxMonitors; ++m) {
    tIPC* ep = sd->mon[m].ipc;
    // One asked bit is enough here; configuration is not per monitor, so mask 3 on a configured
    // recorder returns 1 at m = 0 whatever the link.
    if ((mask & kGuiConfigured) && configured(sd)) return kGuiConfigured;
    if ((mask & kGuiConnected) && connected(ep)) return kGuiConnected;
    if ((mask & kGuiReady) && ready(ep)) return kGuiReady;
  }
  return 0;
}

int DVR_SendGuiDisplayUpdate(int mon, int value) {
  StateDesc* sd = DVR_GetStateDesc();
  if (mon == kGuiAnyMonitor) {
    int rc = -1;
    for (int m = 0; m < kMaxMonitors; ++m)
      if (sd->mon[m].ipc && DVR_IsGuiMode(m, kGuiOwns)) rc = g_link.IPC_SendDisplayUpdate(sd->mon[m].ipc, value, 1);
    return rc;
  }
  if (mon < 0) mon = sd->cur_mon;
  // Follows the substitution so that an out-of-range cur_mon never indexes mon; a link is
  // required, not ownership.
  if (mon < 0 || mon >= kMaxMonitors || !sd->mon[mon].ipc) return -1;
  return g_link.IPC_SendDisplayUpdate(sd->mon[mon].ipc, value, 1);
}
