// The M3864 camera: its login (a session the camera's requests carry as
// THREAD_ID), its configuration reply with every setting in one block, the
// setters and the save-and-restart step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/text_util.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

namespace {

constexpr int kReqSize = 256;

// The slot's number is its position in c->setting, so s must point into that array and not into a
// copy.
int id_of(const RTSP_CamSetting* s, const RTSP_ClientContext* c) { return static_cast<int>(s - c->setting); }

// Indexed by slot number. Slots 3 and 5 have no item and must not reach a request.
constexpr const char* kItems[kRtspCamSettings] = {"Model",      "Resolution", "Framerate", nullptr,     "Quality",
                                                  nullptr,      "Brightness", "Contrast",  "Saturation", "Hue"};

// Fills a slot from one item of the configuration reply.
int config_item(const char* reply, const char* name, RTSP_CamSetting* s) {
  // A missing reply means the source slot's fetch failed, so each slot derived from it fails as
  // well.
  if (!reply) return -1;
  tXmlParamItem item{};
  snprintf(item.name, sizeof item.name, "%s", name);
  if (COM_ParserXmlData(reply, &item) != 0) return -1;
  s->min = item.min;
  s->max = item.max;
  s->value = item.value;
  if (item.type == 1 || item.type == 2) {
    // Kept across the conversion, which is given the whole slot, and put back afterwards so that
    // the slot holds the camera's current choice.
    const int32_t value = item.value;
    if (RTSP_SubConvertOptListToStrVec(item.text, s) != 0) return -1;
    s->value = value;
  }
  return 0;
}

// The one request of a settings read. The reply stays in this slot, where the derive functions
// parse it, so slot 0 has to be read before them.
int product_name(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  if (RTSP_SlotCgiGet(s, c, "auth/Config.get") <= 0) return -1;
  return config_item(s->reply, kItems[0], s);
}

// A derive callback is not told its slot number, so the template argument supplies it: derive<6>
// looks up Brightness.
template <int Id>
int derive(const RTSP_CamSetting* source, RTSP_CamSetting* s) {
  return config_item(source->reply, kItems[Id], s);
}

// Sends req; 0 when the reply holds "<what>=[Success]".
int send_expect(RTSP_ClientContext* c, const char* req, const char* what, bool log_reply) {
  COM_DBG("cmd = [%s]\n", req);
  char* reply = nullptr;
  const int rc = RTSP_HttpCgiGet(c, req, &reply);
  // A completed request is not enough; the camera must confirm the item by name, as in
  // "Contrast=[Success]".
  const std::string expect = std::string(what) + "=[Success]";
  const bool ok = rc == 0 && reply && strstr(reply, expect.c_str());
  if (log_reply) COM_DBG("pReply = [%s]\n", reply ? reply : "");
  // reply starts as null, so this is also right when the request returned nothing.
  free(reply);
  return ok ? 0 : -1;
}

int setter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const int id = id_of(s, c);
  const char* page;
  if (id == 1 || id == 2 || id == 4)
    page = "auth/VideoSetup.set";
  else if (id >= 6 && id <= 9)
    page = "auth/ImageSetup.set";
  else {
    COM_DBG("Undefined cfg_idx = %d\n", id);
    return -1;
  }
  char session[kRtspSessionSize];
  RTSP_SessionGet(c, session);
  char req[kReqSize];
  const int n = snprintf(req, sizeof req, "%s?NOREBOOT=1&%s=%d&THREAD_ID=%s", page, kItems[id], s->value, session);
  // A cut-off request would lose part of the session at its end, so it is not sent.
  if (n < 0 || n >= kReqSize) return -1;
  return send_expect(c, req, kItems[id], false);
}

}  // namespace

// Stores the session that the setters and the restart request send, so it has to run before them.
// A failed login leaves the stored session as it was.
int RTSP_VelqM3864Login(RTSP_ClientContext* c) {
  if (!c || !c->cfg) return -1;
  char url[kRtspCmdTextSize];
  snprintf(url, sizeof url, "%s:%d/auth/Logininfo.get", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port));
  char* reply = nullptr;
  if (COM_GetHttpContent(url, &reply, &c->auth) <= 0 || !reply) {
    COM_DBG("Fail to get data from [%s]\n", url);
    free(reply);
    return -1;
  }
  char id[kRtspSessionSize];
  const int n = RTSP_LoginToken(reply, "ID=[", id, sizeof id);
  // The token has been copied into id, so the reply can go before the result is checked.
  free(reply);
  if (n < 0) {
    COM_DBG("Can't find keyword : [%s] from [%s]\n", "ID=[", url);
    return -1;
  }
  RTSP_SessionSet(c, id, static_cast<size_t>(n));
  return 0;
}

// Succeeds only when the reply confirms "Reboot=[Success]"; the int argument is ignored.
int RTSP_VelqM3864SaveReboot(RTSP_ClientContext* c, int) {
  if (!c || !c->cfg) return -1;
  char session[kRtspSessionSize];
  RTSP_SessionGet(c, session);
  char req[kReqSize];
  snprintf(req, sizeof req, "auth/Reboot.set?ON&THREAD_ID=%s", session);
  return send_expect(c, req, "Reboot", true);
}

// The number that starts a row must match its derive<N>, because the setter finds its item by slot
// number and the derive function by N. Only the first row fetches from the camera. The
// kRtspSettingEnd row closes the table.
const tRTSPCamSetting kRtspM3864Settings[] = {
    {0, kRtspSettingText, 0, 0, product_name, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, nullptr, setter, 0, derive<1>},
    {2, kRtspSettingText, 0, 0, nullptr, setter, 0, derive<2>},
    {4, kRtspSettingText, 0, 0, nullptr, setter, 0, derive<4>},
    {6, kRtspSettingNumber, 0, 0, nullptr, setter, 0, derive<6>},
    {7, kRtspSettingNumber, 0, 0, nullptr, setter, 0, derive<7>},
    {8, kRtspSettingNumber, 0, 0, nullptr, setter, 0, derive<8>},
    {9, kRtspSettingNumber, 0, 0, nullptr, setter, 0, derive<9>},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};
