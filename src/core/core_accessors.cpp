#include "core/core_accessors.h"

#include <cstring>
#include <mutex>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "core/config_accessors.h"
#include "core/core_externals.h"
#include "common/state/state_desc.h"

namespace {

constexpr int kStateMenu = 15;

std::mutex g_host_mu;
char g_ddns_host[16];

}  // namespace

uint32_t DVR_GetCfgVersion() { return rd_be32(DVR_GetStateDesc()->pCfg->raw, kCfgVersion); }

int DVR_GetBrandIdx() { return static_cast<int>(DVR_GetStateDesc()->brand_idx); }

void DVR_WaitSysStartFlag() {
  const StateDesc* sd = DVR_GetStateDesc();
  while (!sd->ipcam_start.load() && !ProgExit.load()) CLK_SleepMs(50);
}

int DVR_MapChKeyToIPCam(MonDesc* mon, uint8_t* ch) {
  if (!mon || !ch) return 0;
  if (CORE_IsGuiMode(1) && mon->cur_state && mon->cur_state->sfidx == kStateMenu) return 0;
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
  if (host) memcpy(g_ddns_host, host, strnlen(host, sizeof(g_ddns_host)));
}

void DVR_SaveConfig() {
  StateDesc* sd = DVR_GetStateDesc();
  CORE_SaveAllCurrentConfig();
  if (!(rd_be32(sd->pCfg->raw, kCfgNet1) & kNet1Ddns)) return;

  tDdnsParms rec = {};
  CORE_GetDdnsParms(&rec);
  rec.activate = 1;
  rec.port = static_cast<uint16_t>(CORE_DdnsPortMenuValue());
  rec.update_time = static_cast<int32_t>(CLK_Time(nullptr));
  {
    // Nothing may have written the buffer: an empty one keeps the stored name.
    std::lock_guard<std::mutex> lk(g_host_mu);
    if (g_ddns_host[0]) memcpy(rec.host, g_ddns_host, sizeof(g_ddns_host));
  }
  CORE_SaveDdnsParms(&rec);

  int rc = CORE_DdnsUpdate("eth0", sd->ddns_reply[0], sd->ddns_reply[1]);
  if (rc == 0) {
    wr_be16(sd->pCfg->raw, kCfgDdnsPort, rec.port);
    COM_DBG("DDNS Update OK.\n");
  } else if (rc == 1) {
    COM_DBG("Host name already been used.\n");
  } else {
    COM_DBG("DDNS Update Fail.\n");
  }
  CORE_SaveDdnsParms(&rec);
}
