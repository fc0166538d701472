/*
 * Keeps camera settings in the channel's slots and moves them to and from the camera as HTTP GET
 * requests on its parameter pages. A descriptor list first gives the slots their getters and
 * setters. A getter then asks for "key=value" lines, cuts out the value and stores it as a number
 * or an option list; a setter turns the slot back into text and sends it in an update request. The
 * key follows from the slot's position in the channel's array or from the camera family. Replies
 * are heap texts owned by the slot until they are dropped or replaced.
 */
#include "ipcam/rtsp_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "common/http_client.h"
#include "ipcam/rtsp_model.h"

namespace {

constexpr int kUrlSize = 1024;

// Pointer difference, so slot must be an element of this context's own setting array; the result
// indexes the key tables.
int id_of(const RTSP_CamSetting* slot, const RTSP_ClientContext* c) { return static_cast<int>(slot - c->setting); }

// One GET on the camera's HTTP port with the channel's credentials; the
// reply body replaces slot->reply. Its length, or -1.
int get_into(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* path) {
  char url[kUrlSize];
  const int n = snprintf(url, sizeof url, "%s:%d/%s", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port), path);
  // snprintf returns the length it wanted, so sizeof url or more means the text was cut. Such a
  // request is refused, since a shortened query would name another key or value.
  if (n < 0 || n >= static_cast<int>(sizeof url)) return -1;
  free(slot->reply);
  slot->reply = nullptr;
  const int rc = COM_GetHttpContent(url, &slot->reply, &c->auth);
  // A buffer that came with a failing result is freed here, so after a failed request the slot
  // holds no reply.
  if (rc <= 0 || !slot->reply) {
    free(slot->reply);
    slot->reply = nullptr;
    return -1;
  }
  // Counted up to the first NUL, so 0 is possible even after a good request; callers therefore
  // test for <= 0 and not just for -1.
  return static_cast<int>(strlen(slot->reply));
}

// The key goes onto the prefix unchanged, so it may also be several keys joined by commas, as
// pair_resolution passes them.
int list_param(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* prefix, const char* key) {
  char path[kUrlSize];
  const int n = snprintf(path, sizeof path, "%s%s", prefix, key);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return -1;
  return get_into(slot, c, path);
}

void drop_reply(RTSP_CamSetting* slot) {
  free(slot->reply);
  slot->reply = nullptr;
}

// A parameter-list family: where it lists and where it updates.
struct ParamFamily {
  const char* list;
  const char* update;
};
// Both strings are prefixes: list ends where the key follows, update where "key=value" follows.
// Key Image.I0.Stream.FPS with value 15 becomes
// "axis-cgi/admin/param.cgi?action=update&Image.I0.Stream.FPS=15".
constexpr ParamFamily kAxis = {"axis-cgi/admin/param.cgi?action=list&group=", "axis-cgi/admin/param.cgi?action=update&"};
constexpr ParamFamily kKJ = {"cgi-bin/admin/param.cgi?action=list&group=", "cgi-bin/admin/param.cgi?action=update&"};
constexpr ParamFamily kQuelor2 = {"param.cgi?action=list&group=", "param.cgi?action=update&"};
constexpr ParamFamily kQuelor3 = {"cgi-bin/view/param?action=list&group=", "cgi-bin/admin/param?action=update&"};
constexpr ParamFamily kQuelor4 = {"config.cgi?action=list&group=", "config.cgi?action=update&"};

// The Quelor family of a channel when its firmware keeps a parameter list.
const ParamFamily* quelor_family(const RTSP_ClientContext* c, int* family) {
  const int model = IPCAM_Model(c->cfg->flags);
  if (model != 13 && model != 15 && model != 16) return nullptr;
  const int f = RTSP_QuelorGetFamily(static_cast<int>(c->ch));
  // Written even when the switch below finds no parameter list, but not for other models, where
  // the caller's initial value stays.
  if (family) *family = f;
  switch (f) {
    case 2: return &kQuelor2;
    case 3: return &kQuelor3;
    case 4: return &kQuelor4;
    default: return nullptr;
  }
}

// Stores the value as an option list with one entry, so the same code can read it as any other
// list. The old text is freed only once a new value has been read; a failed request leaves it in
// place.
int text_getter(RTSP_CamSetting* slot, RTSP_ClientContext* c, const ParamFamily& fam, const char* key) {
  if (list_param(slot, c, fam.list, key) <= 0) return -1;
  char value[kRtspValueSize];
  const int rc = RTSP_ParamValue(slot->reply, key, value, sizeof value);
  // The value is already copied out, so the reply can go before the result is tested and no return
  // path has to free it.
  drop_reply(slot);
  if (rc != 0) return -1;
  RTSP_FreeSlotTexts(slot);
  const size_t len = strlen(value);
  slot->options = static_cast<char*>(malloc(len + 1));
  if (!slot->options) {
    COM_DBG("[%s] MALLOC(%d) fail : %s\n", key, static_cast<int>(len + 1), strerror(errno));
    return -1;
  }
  memcpy(slot->options, value, len + 1);
  // One option has index 0 as its first and last. A name of 5 characters gives width 5 and a block
  // of 6 bytes.
  slot->min = slot->max = 0;
  slot->width = static_cast<int32_t>(len);
  return 0;
}

int number_getter(RTSP_CamSetting* slot, RTSP_ClientContext* c, const ParamFamily& fam, const char* key) {
  // The key tables hold null for ids without a key, and common_key returns null for them too; no
  // request is made then.
  if (!key) return -1;
  if (list_param(slot, c, fam.list, key) <= 0) return -1;
  char value[kRtspValueSize];
  const int rc = RTSP_ParamValue(slot->reply, key, value, sizeof value);
  drop_reply(slot);
  if (rc != 0) return -1;
  // strtol stops at the first character that is no digit, so "30 fps" gives 30, and a value
  // without leading digits gives 0.
  slot->value = static_cast<int32_t>(strtol(value, nullptr, 10));
  return 0;
}

// Sends the slot's current value in an update request. The slot's reply serves as scratch space
// for the camera's answer and is dropped before returning, so the outcome is only in the return
// value.
int param_setter(RTSP_CamSetting* slot, RTSP_ClientContext* c, const ParamFamily& fam, const char* key, bool log_cmd,
                 bool log_reply) {
  if (!key) return -1;
  char value[kRtspAxisValueSize];
  RTSP_SettingText(slot, value, sizeof value);
  char path[kUrlSize];
  const int n = snprintf(path, sizeof path, "%s%s=%s", fam.update, key, value);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return -1;
  if (log_cmd) COM_DBG("cmd = [%s]\n", path);
  const int len = get_into(slot, c, path);
  // After a failed request the reply may be null, so an empty text is logged in its place.
  if (log_reply) COM_DBG("pReply = [%s]\n", len > 0 ? slot->reply : "");
  // The length is tested first, which keeps strstr away from a null reply. An answer counts as
  // success when "OK" stands anywhere in it.
  const bool ok = len > 0 && strstr(slot->reply, "OK") != nullptr;
  drop_reply(slot);
  return ok ? 0 : -1;
}

// Asks for the current resolution and the list of possible ones in one request, then parses both
// lines from the same reply. cap limits how much of the list line is read.
int pair_resolution(RTSP_CamSetting* slot, RTSP_ClientContext* c, const ParamFamily& fam, int cap) {
  if (list_param(slot, c, fam.list, "Image.I0.Appearance.Resolution,Properties.Image.Resolution") <= 0) return -1;
  const int rc = RTSP_SubParseResolution(slot->reply, slot, cap, "Image.I0.Appearance.Resolution");
  drop_reply(slot);
  return rc;
}

// Keys by slot id of the Axis and KJ descriptors.
constexpr const char* kAxisKeys[kRtspCamSettings] = {
    "Brand.ProdShortName", "Image.I0.Appearance.Resolution", "Image.I0.Stream.FPS",
    "Image.I0.Appearance.Compression", nullptr, "ImageSource.I0.Sensor.Sharpness",
    "ImageSource.I0.Sensor.Brightness", nullptr, nullptr, nullptr};
// Null at 2 and 3 because kRtspKJSettings offers neither. An id added to a descriptor list with
// these getters or setters needs its key here as well, or each call returns -1.
constexpr const char* kKJKeys[kRtspCamSettings] = {
    "Brand.ProdShortName", "Image.I0.Appearance.Resolution", nullptr, nullptr, nullptr,
    "ImageSource.I0.Sensor.Sharpness", "ImageSource.I0.Sensor.Brightness", "ImageSource.I0.Sensor.Contrast",
    nullptr, nullptr};

// These wrappers give the shared functions the two-argument form the descriptors need; the slot's
// id picks the key. Of the two setters only the Axis one logs its request.
int axis_get_number(RTSP_CamSetting* s, RTSP_ClientContext* c) { return number_getter(s, c, kAxis, kAxisKeys[id_of(s, c)]); }
int axis_set(RTSP_CamSetting* s, RTSP_ClientContext* c) { return param_setter(s, c, kAxis, kAxisKeys[id_of(s, c)], true, false); }
int kj_get_number(RTSP_CamSetting* s, RTSP_ClientContext* c) { return number_getter(s, c, kKJ, kKJKeys[id_of(s, c)]); }
int kj_set(RTSP_CamSetting* s, RTSP_ClientContext* c) { return param_setter(s, c, kKJ, kKJKeys[id_of(s, c)], false, false); }

// The Quelor key of a slot for its family and the channel's variant.
const char* common_key(const RTSP_ClientContext* c, int id, int family) {
  const bool mpeg4 = IPCAM_Variant(c->cfg->flags) == 0;
  // Only family 3 has separate resolution and frame rate keys for the two variants. The other ids
  // have one key whatever the family, and ids 0, 4 and 5 have none.
  switch (id) {
    case 1:
      if (family == 3) return mpeg4 ? "Image.I0.MPEG4.Resolution" : "Image.I0.MJPEG.Resolution";
      return "Image.I0.Appearance.Resolution";
    case 2:
      if (family == 3) return mpeg4 ? "Image.I0.MPEG4.FPS" : "Image.I0.MJPEG.FPS";
      return "Image.I0.Stream.FPS";
    case 3: return "Image.I0.Appearance.Compression";
    case 6: return "ImageSource.I0.Sensor.Brightness";
    case 7: return "ImageSource.I0.Sensor.Contrast";
    case 8: return "ImageSource.I0.Sensor.Saturation";
    case 9: return "ImageSource.I0.Sensor.Hue";
    default: return nullptr;
  }
}

// Families without a parameter list take their numbers as read and writes
// as done, without asking the camera.
int common_get_number(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  int family = -1;
  const ParamFamily* fam = quelor_family(c, &family);
  if (!fam) return 0;
  return number_getter(s, c, *fam, common_key(c, id_of(s, c), family));
}
int common_set(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  int family = -1;
  const ParamFamily* fam = quelor_family(c, &family);
  if (!fam) return 0;
  return param_setter(s, c, *fam, common_key(c, id_of(s, c), family), false, true);
}

}  // namespace

// Ids missing here leave their slots as they were, which after RTSP_ClearSettingSlots means
// without getter and setter. The model name has no setter because it is only read. The last
// entry's id ends the walk in RTSP_FillSettingSlots.
const tRTSPCamSetting kRtspAxisSettings[] = {
    {0, kRtspSettingText, 0, 0, RTSP_AxisGetConfigProductName, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, RTSP_AxisGetConfigResolution, axis_set, 0, nullptr},
    {2, kRtspSettingNumber, 0, 30, axis_get_number, axis_set, 0, nullptr},
    {3, kRtspSettingNumber, 0, 100, axis_get_number, axis_set, 0, nullptr},
    {5, kRtspSettingNumber, 0, 100, axis_get_number, axis_set, 0, nullptr},
    {6, kRtspSettingNumber, 0, 100, axis_get_number, axis_set, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};

// The order of entries has no effect, since each one is stored by its id; contrast may stand
// before sharpness. Sharpness and brightness run from 1 to 11 here, not from 0 to 100.
const tRTSPCamSetting kRtspKJSettings[] = {
    {0, kRtspSettingText, 0, 0, RTSP_VelqKJGetConfigProductName, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, RTSP_VelqKJGetConfigResolution, kj_set, 0, nullptr},
    {7, kRtspSettingNumber, 0, 100, kj_get_number, kj_set, 0, nullptr},
    {5, kRtspSettingNumber, 1, 11, kj_get_number, kj_set, 0, nullptr},
    {6, kRtspSettingNumber, 1, 11, kj_get_number, kj_set, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};

// One list serves all the Quelor families, because the getters and setters look the family up
// again at each call.
const tRTSPCamSetting kRtspCommonSettings[] = {
    {0, kRtspSettingText, 0, 0, RTSP_CommonGetConfigProductName, nullptr, 0, nullptr},
    {1, kRtspSettingText, 0, 0, RTSP_CommonGetConfigResolution, common_set, 0, nullptr},
    {2, kRtspSettingNumber, 0, 30, common_get_number, common_set, 0, nullptr},
    {3, kRtspSettingNumber, 0, 100, common_get_number, common_set, 0, nullptr},
    {6, kRtspSettingNumber, 0, 100, common_get_number, common_set, 0, nullptr},
    {7, kRtspSettingNumber, 0, 100, common_get_number, common_set, 0, nullptr},
    {8, kRtspSettingNumber, 0, 100, common_get_number, common_set, 0, nullptr},
    {9, kRtspSettingNumber, 0, 100, common_get_number, common_set, 0, nullptr},
    {kRtspSettingEnd, 0, 0, 0, nullptr, nullptr, 0, nullptr},
};

// min, max and width keep their old numbers; the null pointer is what tells RTSP_SettingText and
// RTSP_SubFindOption that there is no list.
void RTSP_FreeSlotTexts(RTSP_CamSetting* slot) {
  free(slot->options);
  slot->options = nullptr;
}

void RTSP_ClearSettingSlots(RTSP_ClientContext* c) {
  for (RTSP_CamSetting& s : c->setting) {
    // Both texts have to be freed before the assignment below, which overwrites the only pointers
    // to them.
    free(s.options);
    free(s.reply);
    s = RTSP_CamSetting{};
  }
  // Moves on with each clearing, even when the slots were already empty.
  ++c->setting_gen;
}

void RTSP_FillSettingSlots(RTSP_ClientContext* c, const tRTSPCamSetting* list) {
  // The range test both ends the list and keeps the id within the slots. A null list fills
  // nothing.
  for (const tRTSPCamSetting* d = list; d && d->id >= 0 && d->id < kRtspSettingEnd; ++d) {
    RTSP_CamSetting& s = c->setting[d->id];
    s.argtype = d->kind;
    // A text slot gets its min and max from the option list when it is read, so the descriptor's
    // zeros must not replace them.
    if (d->kind == kRtspSettingNumber) {
      s.min = d->min;
      s.max = d->max;
    }
    s.getter = d->getter;
    s.setter = d->setter;
    s.source = d->source;
    s.derive = d->derive;
  }
}

void RTSP_FreeSettingReplies(RTSP_ClientContext* c) {
  // Option lists and values stay; only the raw answers go.
  for (RTSP_CamSetting& s : c->setting) drop_reply(&s);
}

// Packs the options into one block of equally long entries, so option i starts at i * (width + 1).
// A first pass counts and measures, a second one copies. "640x480,1280x720" gives count 2, width 8
// and 18 bytes: " 640x480" at 0 and "1280x720" at 9, with max 1.
int RTSP_SubConvertOptListToStrVec(const char* text, RTSP_CamSetting* slot) {
  if (!text) return -1;
  int count = 0, width = 0;
  // Runs of commas are skipped, so ",,a,,b" holds two options. The copying loop must split the
  // text in the same way, because the block has room for exactly the options counted here.
  for (const char* p = text; *p;) {
    while (*p == ',') ++p;
    if (!*p) break;
    const int len = static_cast<int>(strcspn(p, ","));
    ++count;
    if (len > width) width = len;
    p += len;
  }
  if (count == 0) return -1;
  const size_t entry = static_cast<size_t>(width) + 1;
  char* block = static_cast<char*>(malloc(entry * static_cast<size_t>(count)));
  if (!block) {
    COM_DBG("CALLOC(%d, %d) error : %s\n", count, width + 1, strerror(errno));
    return -1;
  }
  // The spaces become the padding in front of shorter options.
  memset(block, ' ', entry * static_cast<size_t>(count));
  int i = 0;
  for (const char* p = text; *p;) {
    while (*p == ',') ++p;
    if (!*p) break;
    const int len = static_cast<int>(strcspn(p, ","));
    COM_DBG("(cnt, len) = (%d, %d, %.*s)\n", i, len, len, p);
    char* e = block + entry * static_cast<size_t>(i);
    // Right-aligned: with width 8 a 7-character option starts at byte 1, and the NUL is always at
    // e[width].
    memcpy(e + (width - len), p, static_cast<size_t>(len));
    e[width] = '\0';
    ++i;
    p += len;
  }
  // The old list goes only after the new one is complete, so each -1 above leaves the slot as it
  // was.
  free(slot->options);
  slot->options = block;
  slot->width = width;
  slot->min = 0;
  // value is not adjusted and may now lie above max; RTSP_SettingText checks for that before it
  // indexes the list.
  slot->max = count - 1;
  return 0;
}

int RTSP_SubFindOption(const char* text, RTSP_CamSetting* slot) {
  if (!slot->options || !text) return -1;
  const size_t entry = static_cast<size_t>(slot->width) + 1;
  for (int i = 0; i <= slot->max; ++i) {
    const char* e = slot->options + entry * static_cast<size_t>(i);
    while (*e == ' ') ++e;
    // The whole entry has to match. Only the entry's padding is skipped, so a text that itself
    // begins with a space finds nothing.
    if (strcmp(e, text) == 0) {
      slot->value = i;
      return 0;
    }
  }
  return -1;
}

int RTSP_ParamValue(const char* reply, const char* key, char* out, int cap) {
  if (!reply || !key || !*key || cap <= 0) return -1;
  const size_t klen = strlen(key);
  for (const char* p = strstr(reply, key); p; p = strstr(p + 1, key)) {
    // strstr also hits longer names that begin with the key: a search for "Sensor.Hue" passes over
    // "Sensor.HueMax=3". Text before the key does not matter, so a prefixed name is accepted.
    if (p[klen] != '=') continue;
    const char* v = p + klen + 1;
    const size_t len = strcspn(v, "\r\n");
    // With cap 128 at most 127 bytes are copied, which leaves room for the NUL. An empty value is
    // still a success and gives an empty text.
    const size_t take = len < static_cast<size_t>(cap - 1) ? len : static_cast<size_t>(cap - 1);
    memcpy(out, v, take);
    out[take] = '\0';
    return 0;
  }
  return -1;
}

void RTSP_SettingText(const RTSP_CamSetting* slot, char* out, int cap) {
  // All conditions must hold before the list is indexed; otherwise the bare number is sent. In the
  // list above, value 1 gives "1280x720", while a number slot holding 50 gives "50".
  if (slot->options && slot->argtype == kRtspSettingText && slot->value >= 0 && slot->value <= slot->max) {
    const char* e = slot->options + (static_cast<size_t>(slot->width) + 1) * static_cast<size_t>(slot->value);
    while (*e == ' ') ++e;
    snprintf(out, static_cast<size_t>(cap), "%s", e);
  } else {
    snprintf(out, static_cast<size_t>(cap), "%d", slot->value);
  }
}

int RTSP_SubParseResolution(const char* reply, RTSP_CamSetting* slot, int cap, const char* cur_key) {
  constexpr const char* kListKey = "Properties.Image.Resolution";
  char list[kRtspAxisValueSize];
  // cap is held to the size of the local buffer, whatever the caller passes.
  if (RTSP_ParamValue(reply, kListKey, list, cap > kRtspAxisValueSize ? kRtspAxisValueSize : cap) != 0) return -1;
  COM_DBG("[%s] = [%s]\n", kListKey, list);
  if (RTSP_SubConvertOptListToStrVec(list, slot) != 0) return -1;
  char cur[kRtspValueSize];
  // A missing or unknown current option is no failure: the options are usable and value keeps what
  // it held.
  if (cur_key && RTSP_ParamValue(reply, cur_key, cur, sizeof cur) == 0) RTSP_SubFindOption(cur, slot);
  return 0;
}

// The reply is left in the slot for the caller to parse and stays there until it is freed or
// another request replaces it.
int RTSP_AxisSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* key) {
  return list_param(slot, c, kAxis.list, key);
}
int RTSP_VelqKJSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* key) {
  return list_param(slot, c, kKJ.list, key);
}
int RTSP_CommonSubGetParam(RTSP_CamSetting* slot, RTSP_ClientContext* c, const char* key) {
  const ParamFamily* fam = quelor_family(c, nullptr);
  return fam ? list_param(slot, c, fam->list, key) : -1;
}

int RTSP_AxisGetConfigResolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return pair_resolution(s, c, kAxis, kRtspAxisValueSize);
}
int RTSP_VelqKJGetConfigResolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return pair_resolution(s, c, kKJ, kRtspValueSize);
}

// Needs two requests, one for the options and one for the current choice, whose key depends on
// family and variant. Only the first decides the result.
int RTSP_CommonGetConfigResolution(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  int family = -1;
  const ParamFamily* fam = quelor_family(c, &family);
  if (!fam) return -1;
  if (list_param(s, c, fam->list, "Properties.Image.Resolution") <= 0) return -1;
  const int rc = RTSP_SubParseResolution(s->reply, s, kRtspValueSize, nullptr);
  drop_reply(s);
  if (rc != 0) return -1;
  const char* cur_key = common_key(c, 1, family);
  char cur[kRtspValueSize];
  // This request replaces the slot's reply, so the options had to be taken from the first one
  // before.
  if (list_param(s, c, fam->list, cur_key) > 0 && RTSP_ParamValue(s->reply, cur_key, cur, sizeof cur) == 0)
    RTSP_SubFindOption(cur, s);
  else
    COM_DBG("Get current resolution fail!!!\n");
  drop_reply(s);
  return 0;
}

int RTSP_AxisGetConfigProductName(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return text_getter(s, c, kAxis, "Brand.ProdShortName");
}
int RTSP_VelqKJGetConfigProductName(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  return text_getter(s, c, kKJ, "Brand.ProdShortName");
}
int RTSP_CommonGetConfigProductName(RTSP_CamSetting* s, RTSP_ClientContext* c) {
  int family = -1;
  const ParamFamily* fam = quelor_family(c, &family);
  if (!fam) return -1;
  // Family 3 is asked for its product name under a different key.
  return text_getter(s, c, *fam, family == 3 ? "General.Brand.ProdNbr" : "Brand.ProdShortName");
}
