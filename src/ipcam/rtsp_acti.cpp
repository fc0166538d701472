// ACTi video servers: every request carries the credentials in its query
// (the server's own protocol), percent-encoded so that a password with '&'
// or '#' stays one value, and masked in the logs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/url_text.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

namespace {

// The slot number is the position in the channel's setting array, so s must point into that array
// of the same c.
int id_of(const RTSP_CamSetting* s, const RTSP_ClientContext* c) { return static_cast<int>(s - c->setting); }

// strnlen bounds the read, so a value that fills its array without a NUL is still taken correctly.
std::string field(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }

// "cgi-bin/<form>?USER=..&PWD=..&" followed by rest.
std::string request(const RTSP_ClientContext* c, const char* form, const std::string& rest) {
  // For user admin and password a&b, reading the hue gives
  // cgi-bin/mpeg4?USER=admin&PWD=a%26b&VIDEO_HUE. The configuration must be present, as it is read
  // without a check.
  return std::string("cgi-bin/") + form + "?USER=" + COM_QueryEscape(field(c->cfg->user, sizeof c->cfg->user).c_str()) +
         "&PWD=" + COM_QueryEscape(field(c->cfg->password, sizeof c->cfg->password).c_str()) + "&" + rest;
}

int get_param(RTSP_CamSetting* s, RTSP_ClientContext* c, const char* name) {
  // On a positive result the text is in s->reply, and the caller drops it once it has read its
  // value.
  return RTSP_SlotCgiGet(s, c, request(c, "mpeg4", name).c_str());
}

int system_info(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return RTSP_SlotCgiGet(s, c, request(c, "system", "SYSTEM_INFO").c_str());
}

// The names the settings are read and written under, by slot.
constexpr const char* kNumberNames[kRtspCamSettings] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        "VIDEO_BRIGHTNESS", "VIDEO_CONTRAST", "VIDEO_SATURATION",
                                                        "VIDEO_HUE"};
// Unlike kNumberNames, this has entries for slots 1 and 2, which are read through change_type but
// written like the others. A null name makes setter refuse the slot.
constexpr const char* kSetNames[kRtspCamSettings] = {nullptr, "VIDEO_RESOLUTION_CURRENT", "VIDEO_FPS_NUM",
                                                     nullptr, nullptr, nullptr, "VIDEO_BRIGHTNESS", "VIDEO_CONTRAST",
                                                     "VIDEO_SATURATION", "VIDEO_HUE"};

int product_name(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  if (system_info(s, c) <= 0) return -1;
  char value[kRtspValueSize];
  const char* at = strstr(s->reply, "Production ID");
  // The search for " = " starts at the label, so separators on earlier lines are not matched. The
  // value is copied out before the reply is dropped.
  const int n = at ? RTSP_ActiLineValue(at, " = ", value, sizeof value) : -1;
  RTSP_SlotDropReply(s);
  return n < 0 ? -1 : RTSP_SlotSetText(s, value);
}

int number_getter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const char* name = kNumberNames[id_of(s, c)];
  if (!name || get_param(s, c, name) <= 0) return -1;
  // The opening quote is part of the key, so the number starts right after it: VIDEO_HUE='50'
  // gives 50, with strtol stopping at the closing quote.
  const std::string key = std::string(name) + "='";
  const char* at = strstr(s->reply, key.c_str());
  if (at) s->value = static_cast<int32_t>(strtol(at + key.size(), nullptr, 10));
  RTSP_SlotDropReply(s);
  if (!at) return -1;
  // The range is set only after a successful read; a failed one leaves the slot's limits as they
  // were.
  s->min = 0;
  s->max = 100;
  return 0;
}

// Options from the system information; current from it, or for the frame
// rate from a second request.
int change_type(RTSP_CamSetting* s, RTSP_ClientContext* c, const char* current, const char* options, int mode) {
  if (system_info(s, c) <= 0) return -1;
  char list[kRtspOptionTextSize];
  const int n = RTSP_ActiOptions(s->reply, options, list, sizeof list);
  // An empty option list counts as failure, because the current value could not be matched against
  // anything.
  if (n <= 0 || RTSP_SubConvertOptListToStrVec(list, s) != 0) {
    RTSP_SlotDropReply(s);
    return -1;
  }
  for (char* p = list; *p;) {
    const size_t len = strcspn(p, ",");
    COM_DBG(" [%.*s]\n", static_cast<int>(len), p);
    // Steps over the comma when there is one; after the last option p lands on the NUL and the
    // loop ends. The list itself is not changed.
    p += len + (p[len] ? 1 : 0);
  }
  // The options are already stored in the slot by now, so the second request's reply can serve for
  // the current value alone.
  if (strcmp(current, "VIDEO_FPS_NUM='") == 0 && get_param(s, c, "VIDEO_FPS_NUM") <= 0) return -1;
  char value[kRtspValueSize];
  const int vl = RTSP_ActiLineValue(s->reply, current, value, sizeof value);
  RTSP_SlotDropReply(s);
  if (vl < 0) return -1;
  // Mode 1 looks the value's text up among the options. Otherwise the value is a number counted
  // from 1 and is stored counted from 0, so 3 becomes 2.
  if (mode == 1)
    RTSP_SubFindOption(value, s);
  else
    s->value = static_cast<int32_t>(strtol(value, nullptr, 10)) - 1;
  return 0;
}

int resolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return change_type(s, c, "VIDEO_RESOLUTION_CURRENT = ", "VIDEO_RESOLUTION_CAP = ", 1);
}
int frame_rate(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  // The keys differ because the replies do: system information lines read NAME = value, while the
  // parameter request answers NAME='value'.
  return change_type(s, c, "VIDEO_FPS_NUM='", "VIDEO_FPS_CAP = ", 1);
}

int setter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const char* name = kSetNames[id_of(s, c)];
  if (!name) return -1;
  const int got = RTSP_SlotCgiGet(s, c, request(c, "mpeg4", std::string(name) + "=" + RTSP_SlotValueText(s)).c_str());
  // The change counts as done only when the reply names the parameter; a reply without it is a
  // failure even though the request went through.
  const bool ok = got > 0 && strstr(s->reply, name);
  RTSP_SlotDropReply(s);
  return ok ? 0 : -1;
}

}  // namespace

int RTSP_ActiLineValue(const char* info, const char* key, char* out, int cap) {
  if (!info || !key || !out || cap <= 0) return -1;
  const char* at = strstr(info, key);
  if (!at) return -1;
  const char* v = at + strlen(key);
  // The value ends at the line break. With the key VIDEO_FPS_NUM=' a line VIDEO_FPS_NUM='15'
  // yields 15 and the length 2, as quotes are left out. An empty value gives 0, not -1, and a long
  // one is cut to cap - 1 characters.
  const size_t n = strcspn(v, "\r\n");
  int len = 0;
  for (size_t i = 0; i < n && len < cap - 1; ++i)
    if (v[i] != '\'') out[len++] = v[i];
  out[len] = '\0';
  return len;
}

int RTSP_ActiOptions(const char* info, const char* key, char* out, int cap) {
  const int n = RTSP_ActiLineValue(info, key, out, cap);
  if (n < 0) return -1;
  char* dash = strchr(out, '-');
  // The list ends at the first dash: A,B-C becomes A,B and the result is 3, measured again after
  // the cut.
  if (dash) *dash = '\0';
  return static_cast<int>(strlen(out));
}

int RTSP_ActiSaveReboot(RTSP_ClientContext* c, int) {
  if (!c || !c->cfg) return -1;
  const std::string req = request(c, "system", "SAVE_REBOOT");
  // The request holds the user and password in clear query form, so only the masked text may go to
  // the log.
  COM_DBG("cmd = [%s]\n", COM_MaskQuerySecrets(req.c_str()).c_str());
  char* reply = nullptr;
  const int rc = RTSP_HttpCgiGet(c, req.c_str(), &reply);
  const bool ok = rc == 0 && reply && strstr(reply, "SAVE_REBOOT");
  // Freed on every outcome, after the search has read it; free accepts a null reply.
  free(reply);
  return ok ? 0 : -1;
}

// Slots 6 to 9 share one getter and one setter, which tell them apart through id_of. A further row
// using them needs its name at the same index in kNumberNames and kSetNames, and the end row must
// stay last.
const tRTSPCamSetting kRtspActiSettings[] = {
    {0, kRtspSettingText, 0, 0, product_name, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, resolution, setter, 0, nullptr},
    {2, kRtspSettingText, 0, 0, frame_rate, setter, 0, nullptr},
    {6, kRtspSettingNumber, 0, 100, number_getter, setter, 0, nullptr},
    {7, kRtspSettingNumber, 0, 100, number_getter, setter, 0, nullptr},
    {8, kRtspSettingNumber, 0, 100, number_getter, setter, 0, nullptr},
    {9, kRtspSettingNumber, 0, 100, number_getter, setter, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};
