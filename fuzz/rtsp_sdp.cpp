// An SDP text and its pieces as a camera sends them: the parameter sets of
// an H.264 stream, the MPEG-4 configuration in hex, a media section with
// its control URL, and a value looked up by key.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RTSP_ParseSpropParameterSets(text.c_str(), 5);
  const tRtspParamSets* ps = RTSP_GetParamSets(5);
  if (ps->len > sizeof ps->buf) abort();
  static RTSP_StreamRecord st{};
  RTSP_ParserVideoObjectDataInHexStr(text.c_str(), &st);
  char* line = nullptr;
  if (const char* section = RTSP_ExtractSDPValue(text.c_str(), "m=video", &line))
    RTSP_ParseSDPMedia(section, line, "rtsp://192.168.1.20/live.sdp/", &st);
  if (strnlen(st.control_url, sizeof st.control_url) == sizeof st.control_url) abort();
  free(line);
  free(st.mp4_config);
  st = RTSP_StreamRecord{};
  return 0;
}
