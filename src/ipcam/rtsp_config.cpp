#include "ipcam/rtsp_config.h"

#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "hal/root_path.h"

namespace {
tRTSPClient g_clients[kRtspClients];
}  // namespace

tRTSPClient* RTSP_GetClientBlock() {
  for (int ch = 0; ch < kRtspClients; ++ch) g_clients[ch].cfg = pCfg->raw + CFG_IpCamOff(ch);
  return g_clients;
}

int RTSP_LoadConfig(const char* path, tRTSPClient* clients) {
  FILE* f = ROOT_Fopen(path, "rb");
  if (!f) return -1;
  for (int ch = 0; ch < kRtspClients; ++ch)
    if (fread(clients[ch].cfg, kIpCamRecSize, 1, f) != 1) break;
  fclose(f);
  return 0;
}
int RTSP_SaveConfig(const char* path, tRTSPClient* clients) {
  uint8_t all[kRtspClients * kIpCamRecSize];
  for (int ch = 0; ch < kRtspClients; ++ch)
    memcpy(all + ch * kIpCamRecSize, clients[ch].cfg, kIpCamRecSize);
  return COM_AtomicWriteFile(path, all, sizeof(all), 0600);
}
int RTSP_SaveDefaultConfig(const char* path) {
  static const uint8_t zeros[kRtspClients * kIpCamRecSize] = {};
  return COM_AtomicWriteFile(path, zeros, sizeof(zeros), 0600);
}
int RTSP_SetDefaultConfig(tRTSPClient* clients) {
  for (int ch = 0; ch < kRtspClients; ++ch) memset(clients[ch].cfg, 0, kIpCamRecSize);
  return 0;
}
int RTSP_DeleteConfig() { return ROOT_Unlink("/mtd0/config_data.rtsp") == 0 ? 0 : -1; }
