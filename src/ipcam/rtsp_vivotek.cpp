// Settings of the Vivotek cameras (model code 2) and their Toshiba sibling
// (code 24): single parameters, and option lists read off the set-up page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_request.h"
#include "ipcam/rtsp_vendor.h"

namespace {

constexpr char kGetParam[] = "cgi-bin/admin/getparam.cgi?";
constexpr char kSetParam[] = "cgi-bin/admin/setparam.cgi?";
constexpr char kSetupPage[] = "setup/audiovideo.html";
// The image settings: eleven steps, the camera's -5..5.
constexpr char kImageSteps[] = "-5,-4,-3,-2,-1,0,1,2,3,4,5";
// Limit for a whole set request, NUL included: set_request refuses 512 characters or more.
constexpr int kPathSize = 512;

// Works only for a slot inside c->setting, as the id is its index there. The getters and setters
// shared by several settings rely on it to find their parameter name.
int id_of(const RTSP_CamSetting* s, const RTSP_ClientContext* c) { return static_cast<int>(s - c->setting); }
int code_of(const RTSP_ClientContext* c) { return IPCAM_Model(c->cfg->flags); }

// The parameter name of a setting for the channel's model code and stream.
std::string param_name(const RTSP_ClientContext* c, int id) {
  const bool toshiba = code_of(c) == 24;
  // Used only in the code 24 names: with variant 0, id 1 becomes "videoin_c0_s0_mpeg4_resolution";
  // any other variant gives "mjpeg" in its place.
  const char* codec = IPCAM_Variant(c->cfg->flags) != 0 ? "mjpeg" : "mpeg4";
  auto stream = [&](const char* what) { return std::string("videoin_c0_s0_") + codec + "_" + what; };
  switch (id) {
    case 0: return toshiba ? "system_info_extendedmodelname" : "system.modelname";
    case 1: return toshiba ? stream("resolution") : "video_resolution";
    case 2: return toshiba ? stream("maxframe") : "video_maxframe";
    case 4: return toshiba ? stream("quant") : "video_quant";
    case 5: return toshiba ? "image_c0_sharpness" : "sharpness";
    case 6: return toshiba ? "image_c0_brightness" : "image_brightness";
    case 7: return toshiba ? "image_c0_contrast" : "image_contrast";
    case 8: return toshiba ? "image_c0_saturation" : "image_saturation";
    case 9: return toshiba ? "image_c0_hue" : "image_hue";
    default: return "";
  }
}

int get_param(RTSP_CamSetting* s, RTSP_ClientContext* c, const std::string& name) {
  return RTSP_SlotCgiGet(s, c, (kGetParam + name).c_str());
}

// Appends [p, p + n) to out as one more option, cut at the buffer.
void add_option(char* out, int cap, int* len, const char* p, size_t n) {
  // len never passes cap - 1, so the NUL always fits. With cap 8, "abc" followed by "defgh" gives
  // "abc,def".
  if (*len > 0 && *len < cap - 1) out[(*len)++] = ',';
  const size_t room = static_cast<size_t>(cap - 1 - *len);
  if (n > room) n = room;
  memcpy(out + *len, p, n);
  *len += static_cast<int>(n);
  out[*len] = '\0';
}

// The "<select name=" of `select`, with or without quotes; null if absent.
const char* find_select(const char* page, const char* select) {
  const size_t n = strlen(select);
  for (const char* p = strstr(page, "<select name="); p; p = strstr(p + 1, "<select name=")) {
    // 13 is the length of "<select name=".
    const char* q = p + 13;
    if (*q == '"') ++q;
    // The character after the name must end it, so looking for "video_quant" does not stop at a
    // longer name that starts the same way. The result points just behind the name, inside the
    // tag.
    if (strncmp(q, select, n) == 0 && (q[n] == '"' || q[n] == '>' || q[n] == ' ' || q[n] == '\0')) return q + n;
  }
  return nullptr;
}

// Options from a text, current from a parameter reply: mode 1 by the
// option's text, mode 0 the 1-based number the camera gives.
int apply_list(RTSP_CamSetting* s, int code, const std::string& name, const char* reply, const char* options,
               int mode) {
  if (!reply || !options || !options[0]) return -1;
  char value[kRtspValueSize];
  // The option list goes into the slot first, because the current value is then looked up in it.
  if (RTSP_SubConvertOptListToStrVec(options, s) != 0) return -1;
  if (RTSP_VivotekValue(reply, code, name.c_str(), value, sizeof value) < 0) return -1;
  // In mode 0 a camera value of 3 is stored as 2, as slot values count from 0; set_quality adds
  // the 1 again.
  if (mode == 1)
    RTSP_SubFindOption(value, s);
  else
    s->value = static_cast<int32_t>(strtol(value, nullptr, 10)) - 1;
  return 0;
}

// The options must not point into the slot's reply, which this request replaces. The reply is
// dropped whether or not the value could be read.
int list_getter(RTSP_CamSetting* s, RTSP_ClientContext* c, const std::string& name, const char* options, int mode) {
  if (get_param(s, c, name) <= 0) return -1;
  const int rc = apply_list(s, code_of(c), name, s->reply, options, mode);
  RTSP_SlotDropReply(s);
  return rc;
}

int image_getter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  // The value becomes the position in the fixed list: a camera value of -5 is 0, 0 is 5 and 5 is
  // 10. set_image turns it back.
  return list_getter(s, c, param_name(c, id_of(s, c)), kImageSteps, 1);
}

int number_getter(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const std::string name = param_name(c, id_of(s, c));
  if (get_param(s, c, name) <= 0) return -1;
  COM_DBG("pReply = [%s]\n", s->reply);
  char value[kRtspValueSize];
  const int vl = RTSP_VivotekValue(s->reply, code_of(c), name.c_str(), value, sizeof value);
  // The value has been copied out by now, so one drop serves both the good and the failed parse.
  RTSP_SlotDropReply(s);
  if (vl < 0) return -1;
  s->value = static_cast<int32_t>(strtol(value, nullptr, 10));
  // Sharpness of a code 2 camera is a plain number, so the slot gets a range here and no option
  // list.
  s->min = 0;
  s->max = 100;
  return 0;
}

int product_name(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const std::string name = param_name(c, 0);
  if (get_param(s, c, name) <= 0) return -1;
  COM_DBG("pReply = [%s]\n", s->reply);
  char value[kRtspValueSize];
  const int vl = RTSP_VivotekValue(s->reply, code_of(c), name.c_str(), value, sizeof value);
  RTSP_SlotDropReply(s);
  if (vl < 0) return -1;
  COM_DBG("[%s] = [%s]\n", name.c_str(), value);
  return RTSP_SlotSetText(s, value);
}

// The set-up page's options: form 0 the resolution list, form 1 the select.
int page_options(RTSP_CamSetting* s, RTSP_ClientContext* c, int form, const char* select, char* out) {
  // The page takes the place of any reply in the slot; a caller that still needs the earlier one
  // must copy it first.
  if (RTSP_SlotCgiGet(s, c, kSetupPage) <= 0) return -1;
  const int n = RTSP_VivotekCollectOptions(s->reply, form, code_of(c), select, out, kRtspOptionTextSize);
  RTSP_SlotDropReply(s);
  return n;
}

int resolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const std::string name = param_name(c, 1);
  if (get_param(s, c, name) <= 0) return -1;
  // Copied because page_options loads the page into the same slot and then drops it, which would
  // free this reply before apply_list reads it.
  const std::string reply = s->reply;
  char options[kRtspOptionTextSize] = "";
  // A page without any option text gives 0 and passes here, but apply_list then refuses the empty
  // list.
  if (page_options(s, c, 0, nullptr, options) < 0) return -1;
  COM_DBG("Resolution=%s\n", options);
  return apply_list(s, code_of(c), name, reply.c_str(), options, 1);
}

int frame_rate(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  char options[kRtspOptionTextSize] = "";
  const std::string name = param_name(c, 2);
  // The page is read before the parameter, so no reply has to be kept across the two requests. The
  // select on the page bears the parameter's own name.
  if (page_options(s, c, 1, name.c_str(), options) < 0) return -1;
  COM_DBG("Maxfram =%s\n", options);
  return list_getter(s, c, name, options, 1);
}

// Code 24 cameras report no quality. Code 2 quality values are 1-based.
int quality(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  if (code_of(c) == 24) return -1;
  char options[kRtspOptionTextSize] = "";
  // Fetched here and not through page_options, since the same page may be searched twice.
  if (RTSP_SlotCgiGet(s, c, kSetupPage) <= 0) return -1;
  int n = RTSP_VivotekCollectOptions(s->reply, 1, 2, "video_quant", options, sizeof options);
  if (n < 0) n = RTSP_VivotekCollectOptions(s->reply, 1, 2, "video_maxframe", options, sizeof options);
  RTSP_SlotDropReply(s);
  if (n < 0) return -1;
  COM_DBG("Quality=%s\n", options);
  return list_getter(s, c, "video_quant", options, 0);
}

int sharpness(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  // Code 24 has sharpness as one of the eleven steps, code 2 as a number. set_sharpness makes the
  // same choice and has to stay in step with this one.
  return code_of(c) == 24 ? image_getter(s, c) : number_getter(s, c);
}

// Sends the request; 0 when the reply holds `expect`.
int set_request(RTSP_CamSetting* s, RTSP_ClientContext* c, const std::string& req, const char* expect, bool log) {
  // Too long a request is refused whole, because a cut one could set a wrong value.
  if (req.size() >= kPathSize) {
    COM_DBG("cmd of %d bytes refused\n", static_cast<int>(req.size()));
    return -1;
  }
  if (log) COM_DBG("cmd = [%s]\n", req.c_str());
  const int got = RTSP_SlotCgiGet(s, c, req.c_str());
  // The length is tested first, as the slot holds no reply after a failed request and strstr must
  // not be given null.
  const bool ok = got > 0 && strstr(s->reply, expect);
  RTSP_SlotDropReply(s);
  return ok ? 0 : -1;
}

int set_plain(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const std::string name = param_name(c, id_of(s, c));
  // A reply that contains the parameter's name counts as success. The value is percent-encoded, so
  // a '&' in an option text cannot start another parameter.
  return set_request(s, c, kSetParam + name + "=" + RTSP_SlotValueText(s), name.c_str(), false);
}

int set_image(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  const std::string name = param_name(c, id_of(s, c));
  // Turns the list position back into the camera's step: 0 is sent as -5, 10 as 5.
  return set_request(s, c, kSetParam + name + "=" + std::to_string(s->value - 5), "OK", true);
}

int set_sharpness(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return code_of(c) == 24 ? set_image(s, c) : set_plain(s, c);
}

int set_quality(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  // Undoes the subtraction in apply_list: stored value 2 is sent as 3.
  const std::string value = std::to_string(s->value + 1);
  if (code_of(c) == 24) return set_request(s, c, kSetParam + std::string("&") + param_name(c, 4) + "=" + value, "OK", false);
  return set_request(s, c, kSetParam + std::string("video_quality=1&video_quant=") + value, "OK", false);
}

}  // namespace

int RTSP_VivotekValue(const char* reply, int code, const char* name, char* out, int cap) {
  if (!reply || !name || !out || cap <= 0) return -1;
  // For code 2 the line "video_quant = 3" gives "3"; for code 24 the value stands in quotes, as in
  // name='3'.
  const std::string key = std::string(name) + (code == 24 ? "='" : " = ");
  const char* at = strstr(reply, key.c_str());
  if (!at) return -1;
  const char* v = at + key.size();
  // For code 24 a line end stops the value too, so a missing closing quote does not pull in the
  // following lines.
  size_t n = strcspn(v, code == 24 ? "'\r\n" : "\r\n");
  if (n > static_cast<size_t>(cap - 1)) n = static_cast<size_t>(cap - 1);
  memcpy(out, v, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int RTSP_VivotekCollectOptions(const char* page, int form, int code, const char* select, char* out, int cap) {
  if (!page || !out || cap <= 0) return -1;
  // Emptied before the page is searched, so out is a valid text even when the select is absent.
  out[0] = '\0';
  int len = 0;
  if (form == 0) {
    if (!find_select(page, "video_resolution")) return -1;
    for (const char* p = strstr(page, "<option>"); p; p = strstr(p, "<option>")) {
      p += 8;
      const size_t n = strcspn(p, "<");
      add_option(out, cap, &len, p, n);
      // The next search starts behind this text, so each option is added once.
      p += n;
    }
    return len;
  }
  if (!select) return -1;
  const char* p = find_select(page, select);
  if (!p) return -1;
  if (code == 24) {
    const char* custom = strstr(p, "customize</option>");
    if (!custom) return -1;
    // Skips the 18 characters of "customize</option>", so this entry and those before it are not
    // offered.
    p = custom + 18;
  }
  // Finds the end of the closing tag, which keeps the options of later selects out. Without one
  // the rest of the page is searched.
  const char* end = strstr(p, "select>");
  if (!end) end = p + strlen(p);
  // Both opening marks are two characters long, which the o += 2 below relies on.
  const char* open = code == 24 ? "\">" : " >";
  const char* stop = code == 24 ? "f" : "<";
  // In code 2 style " >30<" gives "30"; in code 24 style "\">15fps" gives "15", because the text
  // stops at the 'f'.
  for (const char* o = strstr(p, open); o && o < end; o = strstr(o, open)) {
    o += 2;
    size_t n = strcspn(o, stop);
    // If the stop character comes only after the select, the text is cut at the select's end.
    if (o + n > end) n = static_cast<size_t>(end - o);
    add_option(out, cap, &len, o, n);
    o += n;
  }
  return len;
}

// Ids 6 to 9 share one getter and one setter, as param_name picks the parameter from the slot's
// id.
const tRTSPCamSetting kRtspVivotekSettings[] = {
    {0, kRtspSettingText, 0, 0, product_name, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, resolution, set_plain, 0, nullptr},
    {2, kRtspSettingText, 0, 0, frame_rate, set_plain, 0, nullptr},
    {4, kRtspSettingText, 0, 0, quality, set_quality, 0, nullptr},
    {5, kRtspSettingText, 0, 0, sharpness, set_sharpness, 0, nullptr},
    {6, kRtspSettingText, 0, 0, image_getter, set_image, 0, nullptr},
    {7, kRtspSettingText, 0, 0, image_getter, set_image, 0, nullptr},
    {8, kRtspSettingText, 0, 0, image_getter, set_image, 0, nullptr},
    {9, kRtspSettingText, 0, 0, image_getter, set_image, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};
