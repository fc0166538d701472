// The vendor reply parsers of the camera settings: Vivotek set-up pages and
// parameter replies, Sanyo pages, ACTi system information, the login
// tokens, and the ICANTEK frame body. The first byte picks the Vivotek
// model code and form, the text up to the first NUL is the select or key,
// the rest the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ipcam/rtsp_ptz.h"
#include "ipcam/rtsp_vendor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 2 || size > 65536) return 0;
  const int code = (data[0] & 1) ? 24 : 2;
  const int form = (data[0] >> 1) & 1;
  const int cap = (data[0] & 4) ? 8 : kRtspOptionTextSize;
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = all.find('\0');
  const std::string key = all.substr(0, nul);
  const std::string reply = nul == std::string::npos ? "" : all.substr(nul + 1);
  char out[kRtspOptionTextSize];
  RTSP_VivotekCollectOptions(reply.c_str(), form, code, key.c_str(), out, cap);
  RTSP_VivotekValue(reply.c_str(), code, key.c_str(), out, cap);
  RTSP_SanyoOptions(reply.c_str(), key.c_str(), out, cap);
  RTSP_SanyoSelected(reply.c_str(), key.c_str(), out, cap);
  RTSP_ActiLineValue(reply.c_str(), key.c_str(), out, cap);
  if (RTSP_ActiOptions(reply.c_str(), key.c_str(), out, cap) > 0) {
    RTSP_CamSetting slot{};
    if (RTSP_SubConvertOptListToStrVec(out, &slot) == 0) RTSP_SubFindOption(key.c_str(), &slot);
    free(slot.options);
  }
  RTSP_LoginToken(reply.c_str(), key.c_str(), out, cap);
  RTSP_LoginToken(reply.c_str(), "ID=[", out, cap);
  char body[300];
  RTSP_IcantekBody(key.c_str(), body, sizeof body);
  return 0;
}
