// Sanyo cameras: a login whose session goes as the cookie, and settings
// read off the camera's own HTML pages.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

namespace {

// The setting's id is its position in c->setting, so s must point into that array.
int id_of(const RTSP_CamSetting* s, const RTSP_ClientContext* c) { return static_cast<int>(s - c->setting); }

// Case-blind search: the pages write their tags either way.
const char* find_ci(const char* text, const char* key) {
  // The compare stops at the end of the text, so a key longer than what is left is simply not
  // found.
  const size_t n = strlen(key);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, key, n) == 0) return p;
  return nullptr;
}

// Appends n bytes without spaces, cut at cap - 1.
void append(char* out, int cap, int* len, const char* p, size_t n) {
  // The bound of cap - 1 keeps one byte for the terminator written below. Dropped spaces do not
  // count: "10 fps" adds 5 to *len.
  for (size_t i = 0; i < n && *len < cap - 1; ++i)
    if (p[i] != ' ') out[(*len)++] = p[i];
  out[*len] = '\0';
}

// How one setting is read and written: the page that shows it, the text that locates its select
// there for each stream variant, and the request to which the setter adds "=" and the value.
struct SanyoSetting {
  const char* page;
  const char* select_jpeg;  // stream variant 1
  const char* select_h264;
  const char* set_jpeg;
  const char* set_h264;
};
// The ids are the ones listed in kRtspSanyoSettings; another id gives nullptr, which the getter
// and the setter turn into -1.
const SanyoSetting* setting_of(int id) {
  static const SanyoSetting kRes = {"cgi-bin/operate.cgi", "resol", "resol", "cgi-bin/codec_stream.cgi?jpeg_resol",
                                    "cgi-bin/codec_stream.cgi?h264_resol"};
  static const SanyoSetting kRate = {"cgi-bin/codec_stream.cgi", "jframe_rate_admin", "h264_frame_rate",
                                     "cgi-bin/codec_stream.cgi?jpeg_frame_rate",
                                     "cgi-bin/codec_stream.cgi?h264_frame_rate"};
  static const SanyoSetting kQuality = {"cgi-bin/operate.cgi", "name=\"quality\"", "name=\"quality\"",
                                        "cgi-bin/codec_stream.cgi?jpeg_quality",
                                        "cgi-bin/codec_stream.cgi?h264_quality"};
  // Brightness is the same for both stream variants, so both pairs hold equal texts.
  static const SanyoSetting kBright = {"cgi-bin/operate.cgi", "name=\"bright\"", "name=\"bright\"",
                                       "cgi-bin/opecmd.cgi?ope=15&num", "cgi-bin/opecmd.cgi?ope=15&num"};
  switch (id) {
    case 1: return &kRes;
    case 2: return &kRate;
    case 4: return &kQuality;
    case 6: return &kBright;
    default: return nullptr;
  }
}

bool jpeg(const RTSP_ClientContext* c) { return IPCAM_Variant(c->cfg->flags) == 1; }

// The options of a page's select, from a request of their own.
int parse_html(const char* page, const char* select, char* out, RTSP_ClientContext* c) {
  // Starts as nullptr so that the free below is harmless when the request fails without a reply.
  char* reply = nullptr;
  out[0] = '\0';
  const int rc = RTSP_HttpCgiGet(c, page, &reply);
  const int n = rc == 0 && reply ? RTSP_SanyoOptions(reply, select, out, kRtspOptionTextSize) : -1;
  free(reply);
  COM_DBG("%s=%s\n", select, out);
  return n;
}

// Fetches the same page twice: parse_html takes the option list from a reply it frees itself, then
// the slot's own request brings the reply in which the current choice is sought. That choice is
// copied into a local buffer before RTSP_SlotDropReply, so nothing here reads the reply
// afterwards.
int getter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const SanyoSetting* def = setting_of(id_of(s, c));
  if (!def) return -1;
  const char* select = jpeg(c) ? def->select_jpeg : def->select_h264;
  char options[kRtspOptionTextSize];
  if (parse_html(def->page, select, options, c) <= 0) return -1;
  if (RTSP_SlotCgiGet(s, c, def->page) <= 0) return -1;
  char current[kRtspOptionTextSize];
  const int n = RTSP_SanyoSelected(s->reply, select, current, sizeof current);
  RTSP_SlotDropReply(s);
  if (RTSP_SubConvertOptListToStrVec(options, s) != 0) return -1;
  // A closing apostrophe is cut off so that the text can equal an entry of the option list: "15'"
  // becomes "15".
  if (n > 0 && current[n - 1] == '\'')
    current[n - 1] = '\0';
  else
    COM_DBG("len=%d,[%c],parm=[%s]--\n", n, n > 0 ? current[n - 1] : ' ', n >= 0 ? current : "");
  // With no selected option on the page n is -1: the option list is still stored, the search is
  // left out and the call succeeds.
  if (n >= 0) RTSP_SubFindOption(current, s);
  return 0;
}

int setter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const SanyoSetting* def = setting_of(id_of(s, c));
  if (!def) return -1;
  char req[128];
  // For id 1, value 3 and the JPEG variant the request is "cgi-bin/codec_stream.cgi?jpeg_resol=3".
  // One that does not fit is refused rather than sent cut.
  const int n = snprintf(req, sizeof req, "%s=%d", jpeg(c) ? def->set_jpeg : def->set_h264, s->value);
  if (n < 0 || n >= static_cast<int>(sizeof req)) return -1;
  const int got = RTSP_SlotCgiGet(s, c, req);
  RTSP_SlotDropReply(s);
  return got > 0 ? 0 : -1;
}

}  // namespace

int RTSP_SanyoOptions(const char* page, const char* select, char* out, int cap) {
  if (!page || !select || !out || cap <= 0) return -1;
  out[0] = '\0';
  const char* p = strstr(page, select);
  if (!p) return -1;
  // Bounds the search to this select, or the options of the next one on the page would be taken
  // too. Without a closing tag the rest of the page counts.
  const char* end = find_ci(p, "</SELECT>");
  if (!end) end = p + strlen(p);
  int len = 0;
  // Two options with the texts "10 fps" and "5 fps" give "10fps,5fps". The visible text is
  // collected, not the VALUE attribute.
  for (const char* o = find_ci(p, "OPTION VALUE=\""); o && o < end; o = find_ci(o, "OPTION VALUE=\"")) {
    const char* gt = strchr(o, '>');
    if (!gt || gt >= end) break;
    const char* text = gt + 1;
    // The text ends at the next tag or at an entity such as a non-breaking space.
    size_t n = strcspn(text, "<&");
    if (text + n > end) n = static_cast<size_t>(end - text);
    if (len > 0 && len < cap - 1) {
      out[len++] = ',';
      out[len] = '\0';
    }
    append(out, cap, &len, text, n);
    o = text + n;
  }
  return len;
}

int RTSP_SanyoSelected(const char* page, const char* select, char* out, int cap) {
  if (!page || !select || !out || cap <= 0) return -1;
  out[0] = '\0';
  const char* p = strstr(page, select);
  if (!p) return -1;
  const char* end = find_ci(p, "</SELECT>");
  if (!end) end = p + strlen(p);
  int found = -1;
  // found goes from -1 to 0 at the first match, which tells an empty choice from a missing one. It
  // restarts at 0 for each match, so the last of several selected options is the one returned.
  for (const char* o = find_ci(p, "selected>"); o && o < end; o = find_ci(o, "selected>")) {
    const char* text = o + 9;
    size_t n = strcspn(text, "<&");
    if (text + n > end) n = static_cast<size_t>(end - text);
    found = 0;
    append(out, cap, &found, text, n);
    o = text + n;
  }
  return found;
}

int RTSP_SanyoLogin(RTSP_ClientContext* c) {
  if (!c || !c->cfg) return -1;
  char url[kRtspCmdTextSize];
  snprintf(url, sizeof url, "%s:%d/cgi-bin/lang.cgi", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port));
  char* reply = nullptr;
  if (COM_GetHttpContentWithHeader(url, &reply, &c->auth) <= 0 || !reply) {
    COM_DBG("Fail to get data from [%s]\n", url);
    free(reply);
    return -1;
  }
  char token[kRtspSessionSize];
  const int n = RTSP_LoginToken(reply, "NOBSESS=", token, sizeof token);
  free(reply);
  if (n < 0) {
    COM_DBG("Can't find keyword : [%s] from [%s]\n", "NOBSESS=", url);
    return -1;
  }
  // The name stays in front of the token because the session text is sent as a complete cookie.
  const std::string session = std::string("NOBSESS=") + token;
  RTSP_SessionSet(c, session.c_str(), session.size());
  return 0;
}

// All entries share one getter and one setter, which tell the settings apart by slot position. The
// kRtspSettingEnd entry closes the table and must stay last.
const tRTSPCamSetting kRtspSanyoSettings[] = {
    {1, kRtspSettingText, 0, 0, getter, setter, 0, nullptr},
    {2, kRtspSettingText, 0, 0, getter, setter, 0, nullptr},
    {4, kRtspSettingText, 0, 0, getter, setter, 0, nullptr},
    {6, kRtspSettingText, 0, 0, getter, setter, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};
