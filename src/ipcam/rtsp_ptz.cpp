/*
 * Turns pan, tilt, zoom, focus, iris and preset operations into the HTTP requests of several
 * camera makes. An operation is a slot number from 0 to 19: 0 to 7 move, 8 and 9 zoom, 10 is
 * autofocus, 16 and 17 recall and store a preset, and 19 stops. Each make has a template or
 * function that maps a slot to its request text, and the tables at the end expose the slots that
 * make supports. Most requests leave through send_fmt; the two serial operations instead forward a
 * dome frame, stored beforehand by the dome layer, in an HTTP exchange of their own.
 */
#include "ipcam/rtsp_ptz.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/url_text.h"
#include "core/ip_ptz_link.h"
#include "ipcam/rtsp_drivers.h"
#include "ipcam/rtsp_model.h"
#include "ipcam/rtsp_request.h"

namespace {

// Both limits include the terminating zero, so a short request holds at most 95 characters.
constexpr int kShortReq = 96;
constexpr int kLongReq = 128;

int ch_of(const RTSP_ClientContext* c) { return static_cast<int>(c->ch); }
int model_of(const RTSP_ClientContext* c) { return c->cfg ? IPCAM_Model(c->cfg->flags) : -1; }

// Formats a request into a buffer of `cap` bytes and sends it; a request
// that does not fit is refused rather than cut, which would change its
// meaning.
__attribute__((format(printf, 3, 4))) int send_fmt(RTSP_ClientContext* c, int cap, const char* fmt, ...) {
  // The buffer has kLongReq bytes whatever the caller passes, so cap must not exceed kLongReq.
  char req[kLongReq];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(req, static_cast<size_t>(cap), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs, without the zero. With cap 96 a text of 95
  // characters passes and one of 96 is refused, as its zero would not fit.
  if (n < 0 || n >= cap) {
    COM_DBG("ch%02d PTZ request of %d bytes does not fit %d\n", ch_of(c), n, cap);
    return -1;
  }
  return RTSP_HttpCgiSend(c, req);
}

// The text goes in as an argument, not as the format, so a percent sign in it is sent as it
// stands.
int send_text(RTSP_ClientContext* c, const char* text) { return send_fmt(c, kShortReq, "%s", text); }

// ---- M3864: every request ends with the session as THREAD_ID.
constexpr const char* kM3864[kRtspPtzSlots] = {
    "DOWN", "UP", "LEFT", "RIGHT", "DOWN&LEFT", "DOWN&RIGHT", "UP&LEFT", "UP&RIGHT", "ZOOM_OUT", "ZOOM_IN",
    "AUTOFOCUS", "FOCUS_FAR", "FOCUS_NEAR", nullptr, "IRIS_OPEN", "IRIS_CLOSE", "GO_PRESET=%d", "SET_PRESET=%d",
    nullptr, "STOP"};

template <int S>
int m3864_op(RTSP_ClientContext* c, int preset) {
  // Slots without a request are null in the table and must be turned away before the text reaches
  // a %s.
  if (!kM3864[S]) return -1;
  char session[kRtspSessionSize];
  RTSP_SessionGet(c, session);
  // Only the two preset entries are formats themselves, so they are expanded first: slot 16 with
  // preset 5 becomes GO_PRESET=5, which then takes its place before THREAD_ID. The session adds to
  // the length, hence the long limit.
  if constexpr (S == 16 || S == 17) {
    char action[32];
    snprintf(action, sizeof action, kM3864[S], preset);
    return send_fmt(c, kLongReq, "DomeControl.set?%s&THREAD_ID=%s", action, session);
  } else {
    return send_fmt(c, kLongReq, "DomeControl.set?%s&THREAD_ID=%s", kM3864[S], session);
  }
}

// ---- KJ: pan and tilt at the fixed magnitude 10.
constexpr const char* kKJ[kRtspPtzSlots] = {
    "continuouspantiltmove=0,-10", "continuouspantiltmove=0,10", "continuouspantiltmove=-10,0",
    "continuouspantiltmove=10,0", "continuouspantiltmove=-10,-10", "continuouspantiltmove=10,-10",
    "continuouspantiltmove=-10,10", "continuouspantiltmove=10,10", "continuouszoommove=-10",
    "continuouszoommove=10", "autofocus=on", "autofocus=off&continuousfocusmove=-10",
    "autofocus=off&continuousfocusmove=10", nullptr, "continuousirismove=10", "continuousirismove=-10",
    "gotoserverpresetno=%d", "setserverpresetno=%d", nullptr, nullptr};

template <int S>
int kj_op(RTSP_ClientContext* c, int preset) {
  if (!kKJ[S]) return -1;
  // Preset entries hold a %d and are expanded in a step of their own; the other texts are inserted
  // unchanged. A new entry with a %d in another slot would be sent with the %d unexpanded.
  if constexpr (S == 16 || S == 17) {
    char action[40];
    snprintf(action, sizeof action, kKJ[S], preset);
    return send_fmt(c, kShortReq, "cgi-bin/com/ptz.cgi?%s", action);
  } else {
    return send_fmt(c, kShortReq, "cgi-bin/com/ptz.cgi?%s", kKJ[S]);
  }
}

// Stopping needs all four motions ended; the camera's last answer decides.
int kj_stop(RTSP_ClientContext* c, int) {
  int rc = -1;
  for (const char* m : {"continuouspantiltmove=0,0", "continuouszoommove=0", "continuousirismove=0",
                        "continuousfocusmove=0"})
    rc = send_fmt(c, kShortReq, "cgi-bin/com/ptz.cgi?%s", m);
  return rc;
}

// ---- Vivotek (code 2) and its Toshiba sibling (code 24).
constexpr const char* kVivotek[kRtspPtzSlots] = {"move=down", "move=up",   "move=left",  "move=right", "move=downleft",
                                      "move=downright", "move=upleft", "move=upright", "zoom=wide", "zoom=tele",
                                      "focus=auto", "focus=far", "focus=stop", "iris=auto", "iris=open",
                                      "iris=stop", nullptr, nullptr, nullptr, nullptr};

template <int S>
int vivotek_op(RTSP_ClientContext* c, int preset) {
  // Both makes share one set of functions, so the path is chosen at run time from the configured
  // model code.
  const bool toshiba = model_of(c) == 24;
  // Slots 18 and 19 are null in kVivotek and must not reach the %s below. Slots 16 and 17 are null
  // too, but their requests are built without the table.
  if (S > 17) return -1;
  if constexpr (S == 16)
    return send_fmt(c, kShortReq, toshiba ? "cgi-bin/viewer/recall.cgi?recall=%d" : "cgi-bin/recall.cgi?recall=%d",
                    preset);
  else if constexpr (S == 17)
    return send_fmt(c, kShortReq,
                    toshiba ? "cgi-bin/operator/preset.cgi?addpos=%d" : "cgi-bin/admin/preset.cgi?addpos=%d", preset);
  else
    return send_fmt(c, kShortReq, "%s%s", toshiba ? "cgi-bin/viewer/camctrl.cgi?" : "cgi-bin/camctrl.cgi?",
                    kVivotek[S]);
}

// ---- Axis: camera 1 of the server.
constexpr const char* kAxis[kRtspPtzSlots] = {"move=down",     "move=up",      "move=left",     "move=right",  "move=downleft",
                                   "move=downright", "move=upleft", "move=upright",  "rzoom=-2500", "rzoom=2500",
                                   "autofocus=on",  "rfocus=2500", "rfocus=-2500",  "autoiris=on", "riris=250",
                                   "riris=-250",    nullptr, nullptr, nullptr, nullptr};

template <int S>
int axis_op(RTSP_ClientContext* c, int preset) {
  // The preset requests are written out here because kAxis has null in 16 and 17. Recalling goes
  // to ptz.cgi, while storing goes to ptzconfig.cgi. Slots 18 and 19 end in the final -1.
  if constexpr (S == 16)
    return send_fmt(c, kShortReq, "axis-cgi/com/ptz.cgi?camera=%d&gotoserverpresetno=%d", 1, preset);
  else if constexpr (S == 17)
    return send_fmt(c, kShortReq, "axis-cgi/com/ptzconfig.cgi?camera=%d&setserverpresetno=%d", 1, preset);
  else if constexpr (S < 16)
    return send_fmt(c, kShortReq, "axis-cgi/com/ptz.cgi?camera=%d&%s", 1, kAxis[S]);
  else
    return -1;
}

// ---- Sony.
constexpr const char* kSonyRelative[kRtspPtzSlots] = {"0201", "0801", "0401", "0601", "0101",
                                           "0301", "0701", "0901", "1001", "1101"};

template <int S>
int sony_op(RTSP_ClientContext* c, int preset) {
  // kSonyRelative names ten strings and the rest of the array is null, so the table may be read
  // only up to slot 9.
  if constexpr (S <= 9) return send_fmt(c, kShortReq, "command/ptzf.cgi?Relative=%s", kSonyRelative[S]);
  if constexpr (S == 11) return send_text(c, "command/ptzf.cgi?Move=far,1");
  if constexpr (S == 12) return send_text(c, "command/ptzf.cgi?Move=near,1");
  if constexpr (S == 16) return send_fmt(c, kShortReq, "command/presetposition.cgi?PresetCall=%d", preset);
  if constexpr (S == 17) return send_fmt(c, kShortReq, "command/presetposition.cgi?PresetSet=%d", preset);
  // Reached by the slots none of the tests above match: 10, 13, 14, 15, 18 and 19.
  return -1;
}

// ---- The shared operations of the Hunt (9, 11), Sanyo (10), ICANTEK (12)
// and Quelor (13, 15, 16) cameras.
constexpr const char* kHunt[kRtspPtzSlots] = {
    "SetPTZ.cgi?Dir=Down",      "SetPTZ.cgi?Dir=Up",        "SetPTZ.cgi?Dir=Left",      "SetPTZ.cgi?Dir=Right",
    "",                         "",                         "",                         "",
    "SetPTZ.cgi?Dir=ZoomOut",   "SetPTZ.cgi?Dir=ZoomIn",    "SetPTZ.cgi?Dir=FocusAUTO", "SetPTZ.cgi?Dir=FocusFar",
    "SetPTZ.cgi?Dir=FocusNear", " ",                        "SetPTZ.cgi?Dir=IRISLarge", "SetPTZ.cgi?Dir=IRISSmall",
    "SetPTZ.cgi?Dir=Point%d",   "SetPTZ.cgi?Dir=Preset%d",  nullptr,                    nullptr};
constexpr const char* kSanyo[kRtspPtzSlots] = {
    "cgi-bin/opecmd.cgi?ope=4",  "cgi-bin/opecmd.cgi?ope=0",  "cgi-bin/opecmd.cgi?ope=3",
    "cgi-bin/opecmd.cgi?ope=1",  "cgi-bin/opecmd.cgi?ope=43", "cgi-bin/opecmd.cgi?ope=44",
    "cgi-bin/opecmd.cgi?ope=41", "cgi-bin/opecmd.cgi?ope=42", "cgi-bin/opecmd.cgi?ope=19",
    "cgi-bin/opecmd.cgi?ope=18", "cgi-bin/opecmd.cgi?ope=49&action=3", "cgi-bin/opecmd.cgi?ope=49&action=1",
    "cgi-bin/opecmd.cgi?ope=49&action=0", nullptr, "cgi-bin/opecmd.cgi?ope=50&action=0",
    "cgi-bin/opecmd.cgi?ope=50&action=1", "cgi-bin/opecmd.cgi?ope=11&execution=%d",
    "cgi-bin/opecmd.cgi?ope=8&registration=%d", nullptr, nullptr};
// The two follow-up requests of a Sanyo pan or tilt (slots 0 to 3).
constexpr const char* kSanyoCmd[4] = {"7", "2", "4", "5"};
// The last entry stops all four motions in one request. It is 86 characters long, and the short
// limit allows 95, so little can be added to it before send_fmt refuses it.
constexpr const char* kIcantek[20] = {
    "ptz.cgi?cmd=movecont&dir=0,-1", "ptz.cgi?cmd=movecont&dir=0,1",   "ptz.cgi?cmd=movecont&dir=-1,0",
    "ptz.cgi?cmd=movecont&dir=1,0",  "ptz.cgi?cmd=movecont&dir=-1,-1", "ptz.cgi?cmd=movecont&dir=1,-1",
    "ptz.cgi?cmd=movecont&dir=-1,1", "ptz.cgi?cmd=movecont&dir=1,1",   "ptz.cgi?cmd=zoomcont&ds=-1",
    "ptz.cgi?cmd=zoomcont&ds=1",     "",                               "ptz.cgi?cmd=focuscont&ds=1",
    "ptz.cgi?cmd=focuscont&ds=-1",   "ptz.cgi?cmd=autoiris&setvalue=1", "ptz.cgi?cmd=iriscont&dir=1",
    "ptz.cgi?cmd=iriscont&dir=-1",   "ptz.cgi?cmd=presetgoto&id=%d",   "ptz.cgi?cmd=presetsave&id=%d",
    nullptr,
    "ptz.cgi?cmd=movecont&dir=0,0&cmd=focuscont&dir=0&cmd=iriscont&dir=0&cmd=zoomcont&dir=0"};
// The Quelor families turn the other way up and down; sent as they expect.
constexpr const char* kQ3Move[kRtspPtzSlots] = {"move=up",       "move=down",     "move=left",     "move=right",
                                     "move=upleft",   "move=upright",  "move=downleft", "move=downright",
                                     "zoom=1",        "zoom=9999"};
constexpr const char* kQOtherMove[kRtspPtzSlots] = {"move=up",      "move=down",     "move=left",
                                         "move=right",   "move=upleft",   "move=upright",
                                         "move=downleft", "move=downright", "continuouszoommove=-10",
                                         "continuouszoommove=10"};

int hunt(RTSP_ClientContext* c, int s, int preset) {
  if (!kHunt[s]) return -1;
  // A preset above 32 is sent as 32, so a recall of 40 asks for Point32. The lower end is not
  // limited.
  if (s == 16 || s == 17) return send_fmt(c, kShortReq, kHunt[s], preset > 32 ? 32 : preset);
  return send_text(c, kHunt[s]);
}

int sanyo(RTSP_ClientContext* c, int s, int preset) {
  if (!kSanyo[s]) return -1;
  if (s == 16 || s == 17) return send_fmt(c, kShortReq, kSanyo[s], preset);
  int rc = send_text(c, kSanyo[s]);
  // A straight move takes three requests in this order: slot 2 sends ope=3, then ope=51&cmd=4,
  // then ope=51&cmd=12. kSanyoCmd has only four entries, so the bound must stay at 3.
  if (s <= 3) {
    rc += send_fmt(c, kShortReq, "cgi-bin/opecmd.cgi?ope=51&cmd=%s", kSanyoCmd[s]);
    rc += send_text(c, "cgi-bin/opecmd.cgi?ope=51&cmd=12");
  }
  // For slots 0 to 3 this is the sum of three results, not the last one: two results of -1 and one
  // of 0 give -2.
  return rc;
}

int icantek(RTSP_ClientContext* c, int s, int preset) {
  if (!kIcantek[s]) return -1;
  if (s == 16 || s == 17) return send_fmt(c, kShortReq, kIcantek[s], preset);
  // The stop is sent twice and the two results are added, so two refusals give -2 rather than -1.
  if (s == 19) return send_text(c, kIcantek[s]) + send_text(c, kIcantek[s]);
  return send_text(c, kIcantek[s]);
}

int quelor(RTSP_ClientContext* c, int s, int preset) {
  // The request syntax depends on the family known for the channel, looked up at each call, so one
  // table serves all three model codes.
  const int family = RTSP_QuelorGetFamily(ch_of(c));
  // Both move tables fill only slots 0 to 9; the slots above are null and must not be read.
  if (s <= 9) {
    if (family == 3) return send_fmt(c, kShortReq, "cgi-bin/operator/ptzset?%s", kQ3Move[s]);
    // Family 1 has its move requests under camera-cgi/; the families other than 1 and 3 use the
    // same text without that prefix.
    return send_fmt(c, kShortReq, "%scom/ptz.cgi?%s", family == 1 ? "camera-cgi/" : "", kQOtherMove[s]);
  }
  if (s == 16)
    return send_fmt(c, kShortReq,
                    family == 3 ? "cgi-bin/operator/ptzset?gotoserverpresetno=%d"
                                : "com/ptzconfig.cgi?gotoserverpresetIndex=%d",
                    preset - 1);
  // Presets are numbered from 0 on the wire: preset 5 is stored as number 4. Outside family 3 the
  // request also carries a name, and that keeps the caller's number, preset_5.
  if (s == 17) {
    if (family == 3) return send_fmt(c, kShortReq, "cgi-bin/operator/ptzconfig?setserverpresetno=%d", preset - 1);
    return send_fmt(c, kShortReq, "com/ptzconfig.cgi?setserverpresetname=preset_%d&presetNo=%d", preset, preset - 1);
  }
  return -1;
}

template <int S>
int common_op(RTSP_ClientContext* c, int preset) {
  // The Hunt, Sanyo, ICANTEK and Quelor tables all hold these same functions, so the model
  // configured at the time of the call, not the table, decides which make's request is sent. A
  // model added to one of those tables needs a case here as well.
  switch (model_of(c)) {
    case 9:
    case 11: return hunt(c, S, preset);
    case 10: return sanyo(c, S, preset);
    case 12: return icantek(c, S, preset);
    case 13:
    case 15:
    case 16: return quelor(c, S, preset);
    default:
      COM_DBG("ch%02d model %d has no PTZ request for %d\n", ch_of(c), model_of(c), S);
      return -1;
  }
}

// The dome frame the dome layer stored for this thread, as hex text.
bool frame_text(char* text) {
  // Emptied first, so the test below reads a valid string even if the call writes nothing. The
  // size of the buffer is not passed on; both callers provide kIpPtzTextBytes.
  text[0] = '\0';
  return CORE_IpPtzLinkOps()->Dome_IpDomeCmdText(text, 1) == 0 && text[0];
}

// A field filled to its last byte has no terminating zero, so the length is bounded by the size of
// the array.
std::string record_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// The preset argument is ignored: the stored dome frame already says what to do. That is why one
// function can stand in every slot of a table.
int RTSP_ActiPtzSerial(RTSP_ClientContext* c, int) {
  if (!c || !c->cfg) return -1;
  char hex[kIpPtzTextBytes];
  if (!frame_text(hex)) {
    COM_DBG("ch%02d no dome frame to forward\n", ch_of(c));
    return -1;
  }
  // The camera takes its credentials in the query; an '&' or '#' in them
  // must not end the value.
  const std::string path = "cgi-bin/mpeg4?USER=" + COM_QueryEscape(record_text(c->cfg->user, sizeof c->cfg->user).c_str()) +
                           "&PWD=" + COM_QueryEscape(record_text(c->cfg->password, sizeof c->cfg->password).c_str()) +
                           "&SERIAL_HEX=" + COM_QueryEscape(hex);
  char url[kRtspCmdTextSize];
  const int n = snprintf(url, sizeof url, "%s:%d/%s", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port),
                         path.c_str());
  // A cut URL would lose the end of SERIAL_HEX, the last value in the query, and so forward a
  // damaged frame; it is refused instead.
  if (n < 0 || n >= static_cast<int>(sizeof url)) return -1;
  char* reply = nullptr;
  const int rc = COM_GetHttpContentWithHeader(url, &reply, &c->auth);
  // Success needs a positive result and a reply with text in it; an empty answer counts as
  // failure.
  const bool ok = rc > 0 && reply && reply[0];
  // The reply buffer belongs to this function and is released on both outcomes; free accepts the
  // null it still holds if no reply was set.
  free(reply);
  return ok ? 0 : -1;
}

// Rewrites pairs of hex digits as a list of bytes: "FF01" becomes "Ch1 custom:0xff,0x01" and the
// result is its length, 20. Empty text, an odd number of digits or a character that is not a hex
// digit gives -1. The text is built aside, so out is untouched on failure.
int RTSP_IcantekBody(const char* hex, char* out, int cap) {
  if (!hex || !out || cap <= 0) return -1;
  const size_t len = strlen(hex);
  if (len == 0 || len % 2) return -1;
  std::string body = "Ch1 custom:";
  for (size_t i = 0; i < len; i += 2) {
    // The cast keeps a char with its top bit set from reaching isxdigit as a negative value, which
    // the function does not allow.
    if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return -1;
    if (i) body += ',';
    body += "0x";
    body += static_cast<char>(tolower(static_cast<unsigned char>(hex[i])));
    body += static_cast<char>(tolower(static_cast<unsigned char>(hex[i + 1])));
  }
  // The terminating zero needs a place too, so the 20 characters of the example call for a cap of
  // at least 21.
  if (body.size() >= static_cast<size_t>(cap)) return -1;
  memcpy(out, body.c_str(), body.size() + 1);
  return static_cast<int>(body.size());
}

// Sends the stored dome frame as the body of a POST to ptz.htm. As in RTSP_ActiPtzSerial the
// preset is ignored, and success again means a positive result with a reply that is not empty.
int RTSP_IcantekPtzSerial(RTSP_ClientContext* c, int) {
  if (!c || !c->cfg) {
    COM_DBG("(pClient, pCMD, pReply) = (%p, %p, %p)\n", static_cast<void*>(c), nullptr, nullptr);
    return -1;
  }
  char hex[kIpPtzTextBytes];
  char body[2 * kIpPtzTextBytes + 16];
  // The order matters: hex is converted only once frame_text has filled it. A body too long for
  // its buffer also ends here, under the same message.
  if (!frame_text(hex) || RTSP_IcantekBody(hex, body, sizeof body) < 0) {
    COM_DBG("ch%02d no dome frame to forward\n", ch_of(c));
    return -1;
  }
  char url[kRtspCmdTextSize];
  const int n = snprintf(url, sizeof url, "%s:%d/ptz.htm", RTSP_HostText(c).text, static_cast<int>(c->cfg->http_port));
  if (n < 0 || n >= static_cast<int>(sizeof url)) return -1;
  COM_DBG("ch%02d - [%s]\n", ch_of(c), body);
  char* reply = nullptr;
  const int rc = COM_PostHttpContent(url, &reply, &c->auth, body, "use_tcp=true; use_http=false");
  const bool ok = rc > 0 && reply && reply[0];
  if (ok)
    COM_DBG("pReply = [%s]\n", reply);
  else
    COM_DBG("result = %d\n", rc);
  free(reply);
  return ok ? 0 : -1;
}

namespace {

// All twenty operations of one template; each table keeps the slots it fills.
#define PTZ_ALL(op)                                                                                          \
  {op<0>, op<1>, op<2>, op<3>, op<4>, op<5>, op<6>, op<7>, op<8>, op<9>, op<10>, op<11>, op<12>, op<13>, \
   op<14>, op<15>, op<16>, op<17>, op<18>, op<19>}

// Copies only the listed slots; the others stay null, so an entry must be tested before it is
// called. The slot numbers index the array unchecked and must lie within it.
constexpr tRTSPPtzTable keep(const tRTSPPtzTable& all, std::initializer_list<int> slots) {
  tRTSPPtzTable t{};
  for (int s : slots) t.op[s] = all.op[s];
  return t;
}

// These full tables hold a function for each of the twenty slots, including those that just return
// -1. They stay private to this file; the tables below publish a selection.
constexpr tRTSPPtzTable kM3864All = {PTZ_ALL(m3864_op)};
constexpr tRTSPPtzTable kKJAll = {PTZ_ALL(kj_op)};
constexpr tRTSPPtzTable kVivotekAll = {PTZ_ALL(vivotek_op)};
constexpr tRTSPPtzTable kAxisAll = {PTZ_ALL(axis_op)};
constexpr tRTSPPtzTable kSonyAll = {PTZ_ALL(sony_op)};
constexpr tRTSPPtzTable kCommonAll = {PTZ_ALL(common_op)};

}  // namespace

// Slots 13 and 18 are left out, matching the null entries of kM3864. When a request is added
// there, its slot has to be added here too.
const tRTSPPtzTable kRtspPtzM3864 = keep(kM3864All, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 19});
const tRTSPPtzTable kRtspAutoM3864 = keep(kM3864All, {10});
const tRTSPPtzTable kRtspPtzKJ = [] {
  tRTSPPtzTable t = keep(kKJAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17});
  // kKJ has no text for slot 19, so kj_op<19> would only return -1; the four-request stop is put
  // in by hand.
  t.op[19] = kj_stop;
  return t;
}();
const tRTSPPtzTable kRtspAutoKJ = keep(kKJAll, {10});
const tRTSPPtzTable kRtspPtzVivotek = keep(kVivotekAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
// Slot 10 is autofocus and slot 13 automatic iris; the automatic tables of makes without a slot 13
// request carry slot 10 alone.
const tRTSPPtzTable kRtspAutoVivotek = keep(kVivotekAll, {10, 13});
const tRTSPPtzTable kRtspPtzAxis = keep(kAxisAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
const tRTSPPtzTable kRtspAutoAxis = keep(kAxisAll, {10, 13});
// The slots omitted are exactly those for which sony_op returns -1.
const tRTSPPtzTable kRtspPtzSony = keep(kSonyAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 17});
const tRTSPPtzTable kRtspPtzActi = [] {
  tRTSPPtzTable t{};
  // Slot 18 stays null here as in the other tables; the rest share one function, since the frame
  // carries the command.
  for (int s = 0; s < kRtspPtzSlots; ++s)
    if (s != 18) t.op[s] = RTSP_ActiPtzSerial;
  return t;
}();
const tRTSPPtzTable kRtspAutoActi = [] {
  tRTSPPtzTable t{};
  t.op[10] = t.op[13] = RTSP_ActiPtzSerial;
  return t;
}();
// Slots 4 to 7 are absent, so this table offers no diagonal moves.
const tRTSPPtzTable kRtspPtzHunt = keep(kCommonAll, {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
const tRTSPPtzTable kRtspPtzSanyo = keep(kCommonAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17});
const tRTSPPtzTable kRtspAutoSanyo = keep(kCommonAll, {10});
// Of the four tables built on common_op for full control, this is the only one with a stop in slot
// 19.
const tRTSPPtzTable kRtspPtzIcantek =
    keep(kCommonAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19});
// Only the slots that quelor() answers are listed: moves, zoom and the two presets.
const tRTSPPtzTable kRtspPtzQuelor = keep(kCommonAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17});
// Selects the forwarding of dome frames to an ICANTEK camera in place of the text requests of
// kRtspPtzIcantek.
const tRTSPPtzTable kRtspPtzSerial = [] {
  tRTSPPtzTable t{};
  for (int s = 0; s < kRtspPtzSlots; ++s)
    if (s != 18) t.op[s] = RTSP_IcantekPtzSerial;
  return t;
}();
