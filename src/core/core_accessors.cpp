/*
 * Gathers small operations that other subsystems call, from key mapping to the configuration save.
 * The save has a second half that runs only with DDNS enabled: it merges the host name left by
 * DVR_SetDdnsHostBuf into the stored record, saves that and registers it. The host buffer is
 * shared between these two calls under one mutex.
 */
#include "core/core_accessors.h"

#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "core/config_accessors.h"
#include "common/config_ops.h"
#include "common/config_store.h"
#include "core/menu_ops.h"
#include "core/net_ops.h"
#include "common/state/state_desc.h"
#include "net/ddns.h"

namespace {

std::mutex g_host_mu;
char g_ddns_host[16];

}  // namespace

int DVR_GetBrandIdx() { return static_cast<int>(DVR_GetStateDesc()->brand_idx); }

// Polls every 50 ms. The return does not say which condition ended the wait, so the caller has to
// check ProgExit itself.
void DVR_WaitSysStartFlag() {
  const StateDesc* sd = DVR_GetStateDesc();
  while (!sd->ipcam_start.load() && !ProgExit.load()) CLK_SleepMs(50);
}

// Moves an analog key to the matching IP channel while an IP page is shown: with 16 analog
// channels, key 3 becomes 19. Keys at or above the analog count pass unchanged. On -1 the channel
// has already been moved past total_chnr and must not be used.
int DVR_MapChKeyToIPCam(MonDesc* mon, uint8_t* ch) {
  if (!mon || !ch) return 0;
  // The front end's own menu keeps the channel keys.
  const bool gui = CFG_UiOps()->DVR_IsGuiMode(-1, 1);  // the current monitor, configured
  const StateRoutine* st = mon->cur_state.load();
  if (gui && st && st->sfidx == kStateMenuIdx) return 0;
  if (mon->ipcam_page == 0) return 0;
  int analog = DVR_GetAnalogChNum();
  if (*ch >= analog) return 0;
  *ch = static_cast<uint8_t>(*ch + analog);
  return *ch < DVR_GetStateDesc()->total_chnr ? 0 : -1;
}

void DVR_ChKeyNop(void*, int) {}

void DVR_SetDdnsHostBuf(const char* host) {
  std::lock_guard<std::mutex> lk(g_host_mu);
  memset(g_ddns_host, 0, sizeof(g_ddns_host));
  // Takes at most 16 bytes; a null host leaves the buffer empty.
  if (host) memcpy(g_ddns_host, host, strnlen(host, sizeof(g_ddns_host)));
}

void DVR_SaveConfig() {
  StateDesc* sd = DVR_GetStateDesc();
  SaveAllCurrentConfig();
  if (!(rd_be32(sd->pCfg->raw, kCfgNet1) & kNet1Ddns)) return;

  tDdnsParms rec = {};
  CORE_NetOps()->get_ddns_parms(&rec);
  rec.activate = 1;
  rec.port = static_cast<uint16_t>(CORE_MenuOps()->ddns_port_menu_value());
  rec.update_time = static_cast<int32_t>(CLK_Time(nullptr));
  {
    // Nothing may have written the buffer: an empty one keeps the stored name.
    std::lock_guard<std::mutex> lk(g_host_mu);
    if (g_ddns_host[0]) memcpy(rec.host, g_ddns_host, sizeof(g_ddns_host));
  }
  // Stored before the update is tried, so the record is kept even if registration fails.
  CORE_NetOps()->save_ddns_parms(&rec);

  int rc = CORE_NetOps()->DDNS_Update("eth0", sd->model_name, sd->fw_version);
  if (rc == 0) {
    // The port enters the configuration block only once the update has succeeded.
    wr_be16(sd->pCfg->raw, kCfgDdnsPort, rec.port);
    COM_DBG("DDNS Update OK.\n");
  } else if (rc == 1) {
    COM_DBG("Host name already been used.\n");
  } else {
    COM_DBG("DDNS Update Fail.\n");
  }
  CORE_NetOps()->save_ddns_parms(&rec);
}
