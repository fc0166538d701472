// A camera record file left by another version (or handed over on a stick):
// loaded by its stored record size into the 32 connection records, then
// the records are used as the client uses them.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 64 * 1024) return 0;
  static tRTSPClientConfig rec[kRtspClients];
  static std::vector<RTSP_ClientContext> ctx = [] {
    FUZZ_MakeDir("/tmp");
    std::vector<RTSP_ClientContext> all(kRtspClients);
    for (int ch = 0; ch < kRtspClients; ++ch) {
      all[ch].ch = static_cast<uint32_t>(ch);
      all[ch].cfg = &rec[ch];
      RTSP_ClientInit(&all[ch]);
    }
    return all;
  }();
  for (tRTSPClientConfig& r : rec) RTSP_InitConfigRecord(&r);
  FUZZ_WriteFile(kRtspConfigPath, data, size);
  if (RTSP_LoadConfig(kRtspConfigPath, ctx.data()) == 0) {
    for (int ch = 0; ch < kRtspClients; ++ch) {
      RTSP_ShowConfig(&ctx[ch]);
      RTSP_ApplyModelTable(&rec[ch]);
    }
    RTSP_SaveConfig("/tmp/records.rtsp", ctx.data());
  }
  FUZZ_EndRun();
  return 0;
}
