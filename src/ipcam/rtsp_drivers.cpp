/*
 * Turns a channel's connection record into what the stream client works with. A driver resolves
 * the host first and gives up with -1 if that fails, before it changes anything else; then it
 * picks the path from variant and method, sets authentication and getter, and fills hooks and
 * tables as far as the camera has them. The Axis, Quelor and ONVIF drivers also send requests to
 * the camera to learn which path fits. Such probes must come before finish, because they change
 * the channel's authentication or variant, which finish and its arguments settle.
 */
#include "ipcam/rtsp_drivers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/dns_entry.h"
#include "common/http_client.h"
#include "ipcam/onvif.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_ptz.h"
#include "ipcam/rtsp_settings.h"
#include "ipcam/rtsp_vendor.h"
#include "net/dns_resolver.h"

namespace {

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }
int variant(const RTSP_ClientContext* c) { return IPCAM_Variant(c->cfg->flags); }
int method(const RTSP_ClientContext* c) { return IPCAM_Method(c->cfg->flags); }
int model(const RTSP_ClientContext* c) { return IPCAM_Model(c->cfg->flags); }
bool has_user(const RTSP_ClientContext* c) { return c->cfg->user[0] != '\0'; }

// Step 1 of every driver: the camera's IPv4 address from the host.
int resolve(RTSP_ClientContext* c, bool axis_log) {
  DNS_Entry e[DNS_MAX_ENTRIES] = {};
  const RtspHostText host = RTSP_HostText(c);
  if (DNS_GetA(host.text, e) != 0) {
    if (axis_log)
      COM_DBG("ch%02d invalid [%s]\n", ch_of(c), host.text);
    else
      COM_DBG("Invalid [%s]\n", host.text);
    return -1;
  }
  // Only the first entry counts, and cam_addr keeps its old value unless that entry is an IPv4
  // address.
  if (e[0].type != DNS_TYPE_A) return -1;
  c->cam_addr = e[0].addr;
  return 0;
}

void set_path(RTSP_ClientContext* c, const char* path) {
  // A path too long for the buffer is cut. Passing it through "%s" keeps a percent sign in it from
  // being read as a format.
  if (c->path) snprintf(c->path, kRtspPathSize, "%s", path);
}

// Methods from 2 up all give the HTTP getter here. Drivers that treat method 2 as interleaved
// choose their getter themselves.
RTSP_DataGetter by_method(int m) {
  if (m == 0) return RTSP_SubGetRTPData;
  if (m == 1) return RTSP_SubGetInterleavedData;
  return RTSP_SubGetHttpData;
}

// Steps 3 and 4: authentication, marker, getter and the last start code.
void finish(RTSP_ClientContext* c, uint32_t auth, bool marker, RTSP_DataGetter getter) {
  // Without a user name the kind is 0, whatever the driver asked for. This also takes back the
  // Basic kind that a probe has set through basic_auth.
  c->auth_kind = has_user(c) ? auth : 0;
  c->stream[0].use_marker = marker ? 1 : 0;
  // A null getter keeps the present one; the Hunt driver relies on this for methods it does not
  // handle.
  if (getter) c->stream[0].data_getter = getter;
  c->stream[0].last_start_code = kRtspStartCodeIdle;
}

// A null pointer leaves the channel's table as it is, while &kZero empties it. A driver that must
// get rid of an earlier camera's PTZ commands has to pass &kZero.
void tables(RTSP_ClientContext* c, const tRTSPPtzTable* ptz, const tRTSPPtzTable* aut, const tRTSPCamSetting* desc) {
  if (ptz) c->ptz = *ptz;
  if (aut) c->ptz_auto = *aut;
  if (desc) RTSP_FillSettingSlots(c, desc);
}

constexpr tRTSPPtzTable kZero = {};
constexpr int kOnvifDriverProfiles = 4;  // profiles the ONVIF driver asks a stream address for

bool marker_if_udp_jpeg(const RTSP_ClientContext* c) { return method(c) == 0 && variant(c) == 1; }

// The family table of the Quelor probe, one entry per channel.
int g_quelor_family[kRtspClients] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const char* const kSercomm[] = {"SERCOMM", "RC8020", "RC8061"};
const char* const kZavio[] = {"ZAVIO"};
const char* const kEdimax[] = {"EDIMAX", "IC-3010"};
const char* const kAmtk[] = {"AMTK", "AM-3511", "AM-3521", "AM-5121", "AM-5221", "IPC-1300", "IPC-2300", "IPC-5300"};

// The path comes without its leading slash: port 80 and "video.cgi" give "host:80/video.cgi", and
// a null path gives "host:80". The caller sets *reply to null beforehand and frees it afterwards,
// also on failure.
int http_get(RTSP_ClientContext* c, const char* path, char** reply, bool header) {
  char url[512];
  const int n = snprintf(url, sizeof url, "%s:%d%s%s", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port),
                         path ? "/" : "", path ? path : "");
  // A URL that was cut would ask for something else, so it is not sent.
  if (n < 0 || n >= static_cast<int>(sizeof url)) return -1;
  return header ? COM_GetHttpContentWithHeader(url, reply, &c->auth) : COM_GetHttpContent(url, reply, &c->auth);
}

void basic_auth(RTSP_ClientContext* c) {
  c->auth_kind = HTTP_AUTH_BASIC;
  c->auth.type = HTTP_AUTH_BASIC;
  // The precision stops the copy at the field's size, so a name or password that fills its field
  // without a closing zero is not read past its end.
  snprintf(c->auth.user, sizeof c->auth.user, "%.*s", static_cast<int>(sizeof c->cfg->user), c->cfg->user);
  snprintf(c->auth.password, sizeof c->auth.password, "%.*s", static_cast<int>(sizeof c->cfg->password),
           c->cfg->password);
}

bool has_any(const char* text, const tQuelorKeywords& k) {
  for (int i = 0; i < k.count; ++i)
    if (strstr(text, k.words[i])) return true;
  return false;
}

}  // namespace

// The order here is 0, 3, 1, 4, so an index is not a family. RTSP_QuelorFamilyOfPage and
// RTSP_QuelorFamilyOfBrand use fixed indexes and return fixed numbers; moving a row means changing
// them too.
const tQuelorKeywords kQuelorKeywords[4] = {
    {0, 3, kSercomm}, {3, 1, kZavio}, {1, 2, kEdimax}, {4, 8, kAmtk}};

// The result is -1 for a channel out of range, for one not probed yet and for one whose last probe
// failed.
int RTSP_QuelorGetFamily(int ch) { return ch >= 0 && ch < kRtspClients ? g_quelor_family[ch] : -1; }

int RTSP_AxisReplyIsV3(const char* reply) {
  return reply && strstr(reply, "root.Properties.API.HTTP.Version=3") ? 1 : 0;
}

// Nothing is remembered between calls: each one sends a request to the camera.
int RTSP_AXISNewFireware(RTSP_ClientContext* c) {
  basic_auth(c);
  char* reply = nullptr;
  const int rc = http_get(c, "axis-cgi/admin/param.cgi?action=list&group=root.Properties.API.HTTP.Version", &reply,
                          false);
  int v3 = 0;
  // No answer or an empty one counts as old firmware, so the caller goes on with the older paths.
  if (rc > 0 && reply && reply[0]) {
    v3 = RTSP_AxisReplyIsV3(reply);
    COM_DBG(v3 ? "NEW AXIS V3 Model!!!\n" : "OLD AXIS Model!!!\n");
  }
  free(reply);
  return v3;
}

// The first match wins: a page with both "SERCOMM" and "ZAVIO" is family 0. The general title
// "QUELOR IP Camera" is tried last, so a vendor's keyword goes before it.
int RTSP_QuelorFamilyOfPage(const char* page) {
  if (!page) return -1;
  if (has_any(page, kQuelorKeywords[0])) {
    COM_DBG("QUELOR MODEL SERCOMM Found!!!!\n");
    return 0;
  }
  if (has_any(page, kQuelorKeywords[1])) {
    COM_DBG("QUELOR MODEL ZAVIO  Found!!!!\n");
    return 3;
  }
  if (has_any(page, kQuelorKeywords[2])) {
    COM_DBG("QUELOR MODEL EDIMAX Found!!!!\n");
    return 1;
  }
  if (strstr(page, "QUELOR IP Camera")) {
    COM_DBG("QUELOR MODEL VELQUARIN Found!!!!\n");
    return 5;
  }
  return -1;
}

// There is no failure result: a null or unknown brand text ends as family 2.
int RTSP_QuelorFamilyOfBrand(const char* brand) {
  if (brand && has_any(brand, kQuelorKeywords[3])) {
    COM_DBG("QUELOR MODEL AMTK NEW Found!!!!\n");
    return 4;
  }
  COM_DBG("Maybe belong AMTK model!!Can't find QUELOR MODEL keyword from [%s]\n", brand ? brand : "");
  return 2;
}

int RTSP_QuelorCheckModel(RTSP_ClientContext* c) {
  int family;
  // Model codes 15 and 16 name the family outright, so these cameras get no request.
  const int code = model(c);
  if (code == 15) {
    family = 2;
  } else if (code == 16) {
    family = 3;
  } else {
    char* page = nullptr;
    // If the root page can't be fetched, the family is -1 and the Brand list is not asked for.
    if (http_get(c, nullptr, &page, true) <= 0 || !page) {
      COM_DBG("Fail to get data from [%s:%d]\n", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port));
      family = -1;
    } else {
      COM_DBG("======\n%s======\n", page);
      family = RTSP_QuelorFamilyOfPage(page);
      if (family < 0) {
        char* brand = nullptr;
        // The return value can be ignored because a brand that stayed null is handled by
        // RTSP_QuelorFamilyOfBrand.
        http_get(c, "config.cgi?action=list&group=Brand", &brand, false);
        family = RTSP_QuelorFamilyOfBrand(brand);
        free(brand);
      }
    }
    free(page);
  }
  // A failed probe is stored as well and replaces a family found earlier.
  if (c->ch < kRtspClients) g_quelor_family[c->ch] = family;
  return family;
}

int RTSP_HalvstromCustomInit(RTSP_ClientContext* c) {
  basic_auth(c);
  char* reply = nullptr;
  // Frees the previous reply before the next request overwrites the pointer, so one free at the
  // end of the function is enough. Failures are logged and do not stop the sequence.
  auto log_get = [&](const char* path) {
    free(reply);
    reply = nullptr;
    if (http_get(c, path, &reply, false) > 0 && reply)
      COM_DBG("pReply = [%s]\n", reply);
    else
      COM_DBG("Fail to get data from [%s]\n", path);
  };
  // RTSP is switched on only if the camera reports it as off; the motion and rate settings below
  // are sent in either case.
  if (http_get(c, "cgi-bin/view/param?action=list&group=General.Network.RTSP", &reply, false) > 0 && reply &&
      strstr(reply, "Enabled=0"))
    log_get("cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1");
  log_get(
      "cgi-bin/admin/param?action=update&General.Network.Yoics.Enabled=off&Motion.M0.Enabled=yes&"
      "Motion.M0.Sensitivity=460&Image.I0.MJPEG.FPS=30&Image.I0.MPEG4.FPS=30&Image.I0.MPEG4.RateControl.Mode=cbr&"
      "Image.I0.MPEG4.RateControl.TargetBitrate=768");
  free(reply);
  CLK_SleepMs(1000);
  return -1;
}

int RTSP_GetVelqM3864(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  set_path(c, variant(c) == 0 ? "video.m4v" : "video.mjv");
  const int m = method(c);
  // From method 2 up this camera uses RTSP_SubGetDrvData where by_method would give the HTTP
  // getter.
  finish(c, HTTP_AUTH_DIGEST, false, m <= 1 ? by_method(m) : RTSP_SubGetDrvData);
  c->prepare_hook = RTSP_VelqM3864Login;
  c->apply_hook = RTSP_VelqM3864SaveReboot;
  tables(c, &kRtspPtzM3864, &kRtspAutoM3864, kRtspM3864Settings);
  return 0;
}

int RTSP_GetVelqKJ(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  // The variant is a two-bit field, so the table needs a fourth entry: variant 3 gives an empty
  // path.
  static const char* const kPaths[4] = {"mpeg4", "jpeg", "h264", ""};
  set_path(c, method(c) >= 2 ? "" : kPaths[variant(c)]);
  finish(c, HTTP_AUTH_BASIC, marker_if_udp_jpeg(c), by_method(method(c)));
  c->prepare_hook = nullptr;
  c->apply_hook = RTSP_VelqM3864SaveReboot;
  tables(c, &kRtspPtzKJ, &kRtspAutoKJ, kRtspKJSettings);
  return 0;
}

int RTSP_GetVelqKQ(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c), m = method(c);
  if (v == 0)
    set_path(c, "axis-media/media.amp?videocodec=mpeg4");
  else if (v == 1)
    set_path(c, m == 4 ? "video.mjv" : "axis-media/media.amp?videocodec=jpeg");
  else
    set_path(c, m == 4 ? "video.mjv?START1" : "axis-media/media.amp?videocodec=h264");
  RTSP_DataGetter g = by_method(m);
  // Variants 1 and 2 leave the HTTP getter for RTSP_SubGetDrvData from method 2 up; variants 0 and
  // 3 keep what by_method chose.
  if (m >= 2 && (v == 1 || v == 2)) g = RTSP_SubGetDrvData;
  finish(c, HTTP_AUTH_DIGEST, false, g);
  // Method 4 needs the login for these variants. Otherwise the hook is set to null, so that one
  // left by an earlier driver does not run.
  c->prepare_hook = m == 4 && (v == 1 || v == 2) ? RTSP_VelqM3864Login : nullptr;
  tables(c, &kZero, &kZero, nullptr);
  return 0;
}

int RTSP_GetViVoTek7000(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c), m = method(c);
  if (v == 1)
    set_path(c, model(c) == 24 ? "video.mjpg" : "cgi-bin/video.jpg");
  else
    set_path(c, "live.sdp");
  RTSP_DataGetter g = RTSP_SubGetRTPData;
  // Methods other than 1, 2 and 4 stay with the RTP getter set above.
  if (m == 1 || m == 2) g = RTSP_SubGetInterleavedData;
  if (m == 4) {
    g = RTSP_SubGetHttpData;
    // Goes with the path "cgi-bin/video.jpg" of model 2; model 24 has "video.mjpg" instead and
    // does not get the flag. It is written to the channel's live record.
    if (model(c) == 2 && v == 1) c->cfg->flags = c->cfg->flags | kIpCamFlagPerRequest;
  }
  finish(c, HTTP_AUTH_BASIC, true, g);
  tables(c, &kRtspPtzVivotek, &kRtspAutoVivotek, kRtspVivotekSettings);
  return 0;
}

int RTSP_GetAxis231D(RTSP_ClientContext* c) {
  if (resolve(c, true) != 0) return -1;
  const int v = variant(c), m = method(c);
  if (v == 1) {
    set_path(c, m == 4 ? "mjpg/video.mjpg" : "axis-media/media.amp?videocodec=jpeg");
  } else {
    // The JPEG path does not depend on the firmware, so only the other variants ask here. Variant
    // 0 gives "mpeg4/media.amp" on old firmware and the axis-media path on version 3.
    const bool v3 = RTSP_AXISNewFireware(c) == 1;
    if (v == 2)
      set_path(c, v3 ? "axis-media/media.amp?videocodec=h264" : "h264/media.amp");
    else
      set_path(c, v3 ? "axis-media/media.amp?videocodec=mpeg4" : "mpeg4/media.amp");
  }
  // The user is tested first, so a channel without one sends no second request. The probe sets
  // auth_kind to Basic, which is why finish has to come after it.
  const uint32_t auth = has_user(c) && RTSP_AXISNewFireware(c) == 1 ? HTTP_AUTH_DIGEST : HTTP_AUTH_BASIC;
  RTSP_DataGetter g = RTSP_SubGetRTPData;
  if (m == 1 || m == 2) g = RTSP_SubGetInterleavedData;
  if (m == 4) g = RTSP_SubGetHttpData;
  finish(c, auth, true, g);
  tables(c, &kRtspPtzAxis, &kRtspAutoAxis, kRtspAxisSettings);
  return 0;
}

int RTSP_GetSonySNC(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c);
  set_path(c, v == 1 ? "mjpeg?speed=30" : v == 2 ? "h264" : "mpeg4");
  // The method is not looked at: this camera is read over HTTP in every case.
  finish(c, HTTP_AUTH_BASIC, true, RTSP_SubGetHttpData);
  tables(c, &kRtspPtzSony, nullptr, kRtspSonySettings);
  return 0;
}

int RTSP_GetPixordP400(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  set_path(c, "mp");
  finish(c, HTTP_AUTH_BASIC, false, method(c) == 0 ? RTSP_SubGetRTPData : RTSP_SubGetInterleavedData);
  return 0;
}

int RTSP_GetHuntIPC(RTSP_ClientContext* c) {
  const int result = resolve(c, false);
  if (result != 0) return -1;
  const int m = method(c);
  // Method 3 and methods above 4 match neither branch, so path and getter both stay as they were.
  RTSP_DataGetter g = nullptr;  // left as it was
  if (m == 4) {
    set_path(c, "GetStream.cgi?Video=0");
    g = RTSP_SubGetHttpData;
  } else if (m <= 2) {
    set_path(c, "");
    g = m == 0 ? RTSP_SubGetRTPData : RTSP_SubGetInterleavedData;
  }
  finish(c, HTTP_AUTH_BASIC, true, g);
  tables(c, &kRtspPtzHunt, nullptr, nullptr);
  COM_DBG("(result, sdp, IP) = (%d, %s, 0x%08X)\n", result, c->path ? c->path : "", c->cam_addr);
  return 0;
}

int RTSP_GetACTiVideoServer(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int m = method(c);
  // Method 2 differs in path and authentication but shares the interleaved getter with the other
  // methods except 0.
  set_path(c, m == 2 ? "unicast/media1" : "");
  finish(c, m == 2 ? HTTP_AUTH_BASIC : HTTP_AUTH_DIGEST, true,
         m == 0 ? RTSP_SubGetRTPData : RTSP_SubGetInterleavedData);
  c->apply_hook = RTSP_ActiSaveReboot;
  tables(c, &kRtspPtzActi, &kRtspAutoActi, kRtspActiSettings);
  return 0;
}

int RTSP_GetSanyo(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c), m = method(c);
  // The null entry for variant 2 is not used, since the next statement picks that path by method.
  static const char* const kPaths[4] = {"liveimg.cgi?stream=1", "liveimg.cgi?nnnnnn", nullptr, ""};
  set_path(c, v == 2 ? (m == 4 ? "liveimg.cgi?stream=1" : "VideoInput/1/h264/1") : kPaths[v]);
  // The flag goes with the variant 1 path, "liveimg.cgi?nnnnnn", when it is not fetched by method
  // 0 or 1.
  if (m >= 2 && v == 1) c->cfg->flags = c->cfg->flags | kIpCamFlagPerRequest;
  finish(c, HTTP_AUTH_BASIC, true, by_method(m));
  c->prepare_hook = m == 4 ? RTSP_SanyoLogin : nullptr;
  tables(c, &kRtspPtzSanyo, &kRtspAutoSanyo, kRtspSanyoSettings);
  return 0;
}

int RTSP_GetICANTEK(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  set_path(c, method(c) == 4 ? "stream.cgi?mode=dynamic,dataonly" : "Ch1");
  finish(c, HTTP_AUTH_BASIC, marker_if_udp_jpeg(c), by_method(method(c)));
  c->prepare_hook = nullptr;
  // A channel with a dome protocol set is steered through the serial table, not through the
  // camera's own commands.
  c->ptz = c->dome_protocol != 0 ? kRtspPtzSerial : kRtspPtzIcantek;
  c->ptz_auto = kZero;
  return 0;
}

int RTSP_GetQUELOR(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  // Has to run before finish, as the probe may leave the channel on Basic authentication even
  // without a user.
  const int f = RTSP_QuelorCheckModel(c);
  const int v = variant(c), m = method(c);
  // Columns: families 0-4, then 5 or unknown.
  static const char* const kPaths[3][6] = {
      {"img/media.sav", "ipcam.sdp", "mpeg4/media.amp?resolution=VGA", "video.mp4", "media/media.amp?videocodec=mpeg4",
       "mpeg4/media.amp?resolution=VGA"},
      {"img/video.mjpeg", "mjpg/video.mjpg", "mjpg/video.mjpg?resolution=VGA", "video.mjpg",
       "media/media.amp?videocodec=jpeg", "mjpg/video.mjpg?resolution=VGA"},
      {"", "", "h264/media.amp?resolution=VGA", "video.h264", "media/media.amp?videocodec=h264", ""},
  };
  // Family 5 and a failed probe (-1) share the last column; with variant 0 both get
  // "mpeg4/media.amp?resolution=VGA".
  const int col = f >= 0 && f <= 4 ? f : 5;
  // Variant 3 must be caught first because kPaths has only three rows. The next case is an
  // exception to the table: family 4 has another JPEG path for method 4.
  if (v == 3)
    set_path(c, "");
  else if (v == 1 && f == 4 && m == 4)
    set_path(c, "mjpg/video.mjpg");
  else
    set_path(c, kPaths[v][col]);
  finish(c, HTTP_AUTH_BASIC, true, by_method(m));
  c->prepare_hook = nullptr;
  tables(c, &kRtspPtzQuelor, &kZero, kRtspCommonSettings);
  return 0;
}

int RTSP_GetONVIF(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  // The profile table is the program's: no other channel may refill it
  // before this one has asked for its streams. Probes of two channels at
  // once would also share the discovery port and lose each other's answers.
  pthread_mutex_lock(ONVIF_ProfileLock());
  tOnvifDevice* found = nullptr;
  const int n = ONVIF_SubDiscoverDevice(nullptr, &found, 1);
  const RtspHostText host = RTSP_HostText(c);
  char service[512] = "";
  // The service address is copied out because the list is freed below. If no found device has the
  // channel's address, it stays empty and is passed on like that.
  for (int i = 0; found && i < n; ++i)
    if (strcmp(found[i].ip, host.text) == 0) {
      snprintf(service, sizeof service, "%s", found[i].service);
      break;
    }
  free(found);
  char uri[128] = "";
  const int profiles = ONVIF_GetProfiles(c, service);
  const tOnvifProfile* table = ONVIF_Profile();
  // The table holds more, but a camera's stream is one of its first four.
  for (int i = 0; i < profiles && i < kOnvifDriverProfiles; ++i) {
    const char* enc = table[i].encoding;
    const int v = strcmp(enc, "MPEG4") == 0 ? 0 : strcmp(enc, "JPEG") == 0 ? 1 : strcmp(enc, "H264") == 0 ? 2 : -1;
    if (v < 0) continue;
    char got[128] = "";
    // The loop does not stop at the first success, so the last usable profile wins: if profile 0
    // is H264 and profile 1 is JPEG and both answer, the JPEG address is kept.
    if (ONVIF_GetStreamUri(table[i].token, c, got, service) > 0 && got[0]) {
      memcpy(uri, got, sizeof uri);
      // Keeps the variant in step with the address just stored. In the example above bits 18-19
      // become 1, and marker_if_udp_jpeg reads them further down.
      c->cfg->flags = (c->cfg->flags & ~(3u << 18)) | (static_cast<uint32_t>(v) << 18);
    }
  }
  pthread_mutex_unlock(ONVIF_ProfileLock());
  // Works on the local copy, so the lock is no longer needed. If no profile gave an address, the
  // path is empty and the result is still 0.
  set_path(c, uri);
  finish(c, HTTP_AUTH_BASIC, marker_if_udp_jpeg(c), by_method(method(c)));
  c->prepare_hook = nullptr;
  tables(c, &kZero, &kZero, nullptr);
  return 0;
}

namespace {
// The drivers that only pick a path: marker as given, prepare none, empty
// PTZ tables.
int simple(RTSP_ClientContext* c, const char* path, bool marker) {
  // The host must be resolved by the caller beforehand, since this helper does not set cam_addr.
  set_path(c, path);
  finish(c, HTTP_AUTH_BASIC, marker, by_method(method(c)));
  c->prepare_hook = nullptr;
  tables(c, &kZero, &kZero, nullptr);
  return 0;
}
}  // namespace

int RTSP_GetTervoli(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c);
  // Variants 2 and 3 have no path of their own and get an empty one.
  return simple(c, v == 0 ? "cgi/mpeg4/mpeg4.cgi" : v == 1 ? "cgi/mjpg/mjpeg.cgi" : "", marker_if_udp_jpeg(c));
}

int RTSP_GetETROVISION(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  return simple(c, method(c) == 4 ? "stream/av_stream.cgi" : "", false);
}

int RTSP_GetFlexWATCH(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  return simple(c, variant(c) == 2 ? "cam0_1" : "cam0_0", false);
}

int RTSP_GetPitta(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  return simple(c, "", false);
}

int RTSP_GetHIKVISION(RTSP_ClientContext* c) {
  if (resolve(c, false) != 0) return -1;
  const int v = variant(c);
  // Variant 1 has an empty path; variants 2 and 3 share the H.264 one.
  return simple(c, v == 0 ? "mpeg4/ch01/main/av_stream" : v == 1 ? "" : "h.264/ch01/main/av_stream", false);
}
