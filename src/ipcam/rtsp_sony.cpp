// Settings of the Sony cameras: two inquiry replies, four settings derived
// from the second.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/text_util.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

namespace {

// The id is the slot's index in the channel's array, so s must point into c->setting.
int id_of(const RTSP_CamSetting* s, const RTSP_ClientContext* c) { return static_cast<int>(s - c->setting); }

// Indexed by setting id. Only ids 5 to 8 have a key, and setter refuses a slot whose entry is
// null.
constexpr const char* kSonyKeys[kRtspCamSettings] = {nullptr,      nullptr,      nullptr,    nullptr,
                                                     nullptr,      "Sharpness",  "Brightness", "Contrast",
                                                     "Saturation", nullptr};

int quoted_text(RTSP_CamSetting* s, const char* key) {
  char value[kRtspValueSize] = "";
  if (!s->reply || !COM_GetStrInDoubleQuotes(s->reply, key, value, sizeof value)) return -1;
  return RTSP_SlotSetText(s, value);
}

int product_name(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  if (RTSP_SlotCgiGet(s, c, "command/inquiry.cgi?inqjs=system") <= 0) return -1;
  const int rc = quoted_text(s, "ModelName");
  RTSP_SlotDropReply(s);
  return rc;
}

// The reply stays in the slot: the picture settings are read from it.
int resolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  if (RTSP_SlotCgiGet(s, c, "command/inquiry.cgi?inqjs=camera") <= 0) return -1;
  // The variant picks which codec's size is read: 1 the JPEG one, 2 the H.264 one, anything else
  // the MPEG-4 one.
  const int v = IPCAM_Variant(c->cfg->flags);
  const int rc = quoted_text(s, v == 1 ? "JpImageSize" : v == 2 ? "H264ImageSize" : "M4ImageSize");
  if (rc != 0) RTSP_SlotDropReply(s);
  return rc;
}

// The id is a template argument because this callback gets two slots and no channel, so id_of
// cannot be used here.
template <int Id>
int derive(const RTSP_CamSetting* source, RTSP_CamSetting* s) {
  char value[32] = "";
  // The source slot must still hold its reply. After a failed inquiry it has none, and the setting
  // fails without a request of its own.
  if (!source->reply || !COM_GetStrInDoubleQuotes(source->reply, kSonyKeys[Id], value, sizeof value)) return -1;
  s->value = static_cast<int32_t>(strtol(value, nullptr, 10));
  return 0;
}

int setter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const char* key = kSonyKeys[id_of(s, c)];
  if (!key) return -1;
  char req[96];
  // For id 6 with value 3 the request is "command/camera.cgi?Brightness=3".
  snprintf(req, sizeof req, "command/camera.cgi?%s=%d", key, s->value);
  return RTSP_HttpCgiSend(c, req);
}

}  // namespace

// Ids 5 to 8 have no getter: derive fills their value from a reply already fetched, which spares
// the camera four requests.
const tRTSPCamSetting kRtspSonySettings[] = {
    {0, kRtspSettingText, 0, 0, product_name, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, resolution, nullptr, 0, nullptr},
    {5, kRtspSettingNumber, 0, 6, nullptr, setter, 1, derive<5>},
    {6, kRtspSettingNumber, 0, 10, nullptr, setter, 1, derive<6>},
    {7, kRtspSettingNumber, 0, 6, nullptr, setter, 1, derive<7>},
    {8, kRtspSettingNumber, 0, 6, nullptr, setter, 1, derive<8>},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};
