// The parameter-list readers: a reply of "name=value" lines read for a key,
// as a resolution list with its current option, and as a setter's text.
// The first byte picks the value buffer (Axis's or the others'), the text up
// to the first NUL is the key, the rest the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ipcam/rtsp_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size < 2 || size > 65536) return 0;
  const int cap = (data[0] & 1) ? kRtspAxisValueSize : kRtspValueSize;
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = all.find('\0');
  const std::string key = all.substr(0, nul);
  const std::string reply = nul == std::string::npos ? "" : all.substr(nul + 1);
  char value[kRtspAxisValueSize];
  RTSP_ParamValue(reply.c_str(), key.c_str(), value, cap);
  RTSP_CamSetting slot{};
  slot.argtype = kRtspSettingText;
  if (RTSP_SubParseResolution(reply.c_str(), &slot, cap, key.c_str()) == 0) {
    char out[kRtspAxisValueSize];
    for (int i = 0; i <= slot.max && i < 4; ++i) {
      slot.value = i;
      RTSP_SettingText(&slot, out, sizeof out);
    }
  }
  free(slot.options);
  RTSP_CamSetting list{};
  if (RTSP_SubConvertOptListToStrVec(reply.c_str(), &list) == 0) RTSP_SubFindOption(key.c_str(), &list);
  free(list.options);
  return 0;
}
