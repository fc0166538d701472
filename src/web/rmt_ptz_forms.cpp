/*
 * Moves dome cameras, sends and reads raw serial line traffic, passes commands to IP cameras, and
 * reads or writes the unit's serial number file. setDome scans the query into a bit word and hands
 * it on while holding the slot mutex. setCustomPtz instead decodes bytes from the query, builds
 * the line settings and sends one frame. Dome and serial line handlers that act for a session
 * check the "Dome Control" item first, while setSerial asks for an administrator.
 */
#include "web/rmt_ptz_forms.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/web_dome.h"
#include "hal/root_path.h"
#include "ipcam/rtsp_client.h"
#include "serial/dome.h"
#include "serial/dome_repeat.h"
#include "serial/rs485.h"
#include "web/rmt_config.h"
#include "web/rmt_form_ops.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

constexpr int kDomeItem = 1;  // authority item "Dome Control"
// The most bytes setCustomPtz puts into one frame; further groups of MSG are dropped.
constexpr int kMaxFrame = 10;
constexpr const char* kSerialPath = "/mtd0/serial.record";
constexpr int kSerialLen = 20;

struct DomeName {
  const char* name;
  uint32_t bit;
};
// Names are compared as prefixes in this order and the first hit wins. A new name that begins with
// an existing one must stand before it.
constexpr DomeName kDomeNames[] = {
    {"STOP", 0},         {"LEFT", 0x1},        {"RIGHT", 0x2},       {"UP", 0x4},
    {"DOWN", 0x8},       {"ZOOM_OUT", 0x10},   {"ZOOM_IN", 0x20},    {"IRIS_OPEN", 0x40},
    {"IRIS_CLOSE", 0x80}, {"FOCUS_FAR", 0x100}, {"FOCUS_NEAR", 0x200}, {"AUTO_FOCUS", 0x400},
    {"SET_PRESET", 0x800}, {"GO_PRESET", 0x1000}, {"GO_TOUR", 0x2000},
};

// A negative count becomes 0, so the range checks on a channel then refuse every number.
int channels() { return gRMT.channels < 0 ? 0 : gRMT.channels; }

// A numeric key, or dflt when it is missing.
long num_var(MaRequest* rq, const char* name, long dflt) {
  // dflt covers only a missing key. A key with empty or non-numeric text gives 0.
  const char* v = RMT_GetVar(rq, name, nullptr);
  return v ? strtol(v, nullptr, 10) : dflt;
}

// The session with authority item 1, under the global lock for the lookup
// only; -1 after the refusal (error page or 403).
int dome_session(MaRequest* rq, const char* caller) { return RMT_SessionWithItem(rq, caller, kDomeItem, nullptr); }

}  // namespace

// Bits add up as names are met: "LEFT&UP&CH=1" gives 0x1, then 0x5, and the rest is stepped over.
// *found separates STOP, whose word is 0, from a query with no command.
uint32_t RMT_ScanDomeCmds(const char* query, bool* found) {
  uint32_t word = 0;
  *found = false;
  const char* p = query ? query : "";
  while (*p) {
    if (*p == '&') ++p;
    const DomeName* hit = nullptr;
    for (const DomeName& d : kDomeNames)
      if (!strncmp(p, d.name, strlen(d.name))) {
        hit = &d;
        break;
      }
    if (!hit) {
      // Until a first name has matched, unknown text ends the scan, so commands must open the
      // query. After that, unknown text is skipped one character at a time.
      if (word == 0) break;
      // A trailing "&" has already moved p to the terminator; stepping again would read past the
      // string.
      if (*p) ++p;
      continue;
    }
    *found = true;
    p += strlen(hit->name);
    if (hit->bit == 0) {
      // STOP cancels the movements collected before it, and nothing after it is read.
      word = 0;
      break;
    }
    word |= hit->bit;
    // A preset or tour command standing alone ends the scan, so the text after it cannot add bits.
    // Combined with a movement, as in 0x1001, the scan goes on.
    if (word == 0x800 || word == 0x1000 || word == 0x2000) break;
  }
  return word;
}

int RMT_DecodePtzMsg(const char* msg, uint8_t* out, int cap) {
  int n = 0;
  const size_t len = msg ? strlen(msg) : 0;
  // Each group of four characters makes one byte: "0xFF0x01" gives FF and 01, and "01A1" keeps
  // only the low byte, A1. A shorter rest at the end is ignored.
  for (size_t at = 0; at + 4 <= len && n < cap; at += 4) {
    char group[5];
    memcpy(group, msg + at, 4);
    group[4] = '\0';
    out[n++] = static_cast<uint8_t>(strtoul(group, nullptr, 16) & 0xFF);
  }
  return n;
}

uint32_t RMT_Rs485SetWord(const char* data, const char* stop, const char* parity, const char* baud) {
  uint32_t w = 0;
  const long d = data ? strtol(data, nullptr, 10) : 0;
  // Sizes 6 and 7 become codes 1 and 2, and other non-zero numbers code 3. Missing or zero leaves
  // the field clear.
  if (d) w |= static_cast<uint32_t>(d == 6 ? 1 : d == 7 ? 2 : 3) << kRs485SizeShift;
  if (stop && strtol(stop, nullptr, 10) == 2) w |= kRs485StopBit;
  if (parity && !strcasecmp(parity, "ODD")) w |= 0x80;
  if (parity && !strcasecmp(parity, "EVEN")) w |= 0x40;
  const long b = baud ? strtol(baud, nullptr, 10) : 0;
  // 9600 and rates not listed here share code 3. A missing or zero rate sets no bits.
  if (b) w |= b == 2400 ? 1 : b == 4800 ? 2 : b == 19200 ? 4 : b == 38400 ? 5 : b == 57600 ? 6 : 3;
  return w;
}

void setDome(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot == kRmtNoSlot) {
    RMT_WriteAuthError(rq);
    pthread_mutex_unlock(&gRMT.lock);
    return;
  }
  if (RMT_CheckItemPriv(rq, "setDome", rank, kDomeItem) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    return;
  }
  // Taken before the global lock goes, so the slot cannot be given away between the check and the
  // command.
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  pthread_mutex_unlock(&gRMT.lock);
  if (RMT_IsSlotFree(slot)) {
    maWriteStr(rq, "<p>Not available THREAD_ID</p>\n");
    maWriteStr(rq, kRmtPageEnd);
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
    return;
  }
  const long ch = num_var(rq, "CH", 255);
  // A channel the unit does not have ends like a missing one.
  if (ch < 1 || ch > channels()) {
    maWriteStr(rq, kRmtPageEnd);
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
    return;
  }
  const long id = num_var(rq, "DOME_ID", 0);
  // The client's protocol number is converted in place only if the key was sent; the default 0
  // stays as it is.
  int32_t protocol = static_cast<int32_t>(num_var(rq, "DOME_PROTOCOL", 0));
  if (RMT_GetVar(rq, "DOME_PROTOCOL", nullptr)) RMT_VisibleToOptIdx(&protocol, "Dome Protocol");
  // Only a starting value: "GO_PRESET=5" overrides DOME_PRESET below. If several of the three keys
  // are present, the last in the order SET_PRESET, GO_PRESET, GO_TOUR decides.
  long preset = num_var(rq, "DOME_PRESET", -1);
  const long percent = num_var(rq, "PERCENTAGE", 100);
  bool found = false;
  const uint32_t word = RMT_ScanDomeCmds(query, &found);
  if (found && word != 0)
    for (const char* key : {"SET_PRESET", "GO_PRESET", "GO_TOUR"})
      if (RMT_GetVar(rq, key, nullptr)) preset = num_var(rq, key, preset);
  // Tests found rather than word, since STOP has word 0 and must still be sent.
  if (found) {
    WebDomeCmd(slot, static_cast<int>(ch), word, protocol, static_cast<int>(id), static_cast<int>(preset),
               static_cast<int>(percent));
    maWriteStr(rq, "Success\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
}

void getDome(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  RMT_WriteDomeInfo(rq);
  maWriteStr(rq, "]</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}

void setCustomPtz(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (dome_session(rq, "setCustomPtz") < 0) return;
  const StateDesc* sd = gRMT.sd;
  const uint32_t model = sd ? sd->model_id : 0, brand = sd ? sd->brand_id : 0;
  // Both the model and the brand must match for 1. Without a state description both are 0, which
  // gives 3.
  const uint32_t selector = (model == 96 || model == 104 || model == 120) && (brand == 2 || brand == 7) ? 1 : 3;
  // An omitted item keeps the line's present setting.
  char cur[4][32] = {"", "", "", ""};
  // Items are numbered from 1 and land in cur as baud, data bits, parity and stop bits, the order
  // the defaults below rely on.
  for (int i = 0; i < 4; ++i) RMT_FormOps()->COM2_Get_485_Cfg_Str(i + 1, cur[i]);
  char baud[32], data[32], parity[32], stop[32];
  snprintf(baud, sizeof baud, "%s", RMT_GetVar(rq, "Baud", cur[0]));
  snprintf(data, sizeof data, "%s", RMT_GetVar(rq, "nData", cur[1]));
  snprintf(parity, sizeof parity, "%s", RMT_GetVar(rq, "nParity", cur[2]));
  snprintf(stop, sizeof stop, "%s", RMT_GetVar(rq, "nStop", cur[3]));
  const uint32_t line = RMT_Rs485SetWord(data, stop, parity, baud);

  const char* msg = RMT_GetVar(rq, "MSG", nullptr);
  uint8_t bytes[kMaxFrame];
  const int n = RMT_DecodePtzMsg(msg, bytes, kMaxFrame);
  int sent = 0;
  if (n > 0) {
    tDome_Interface rec{};
    const tDomeParam param{};
    Dome_Setup_tDome_Interface(&rec, 1, 0, 0, &param, kDomePathRaw, selector, line);
    tDomeSendCmd cmd{};
    tDomeFrame frame{};
    // The received bytes and their length go into the frame after both setup calls, so that the
    // setup cannot overwrite them.
    Dome_Setup_SendCmd(&rec, &cmd, &frame, nullptr);
    memcpy(frame.bytes, bytes, static_cast<size_t>(n));
    frame.length = static_cast<uint8_t>(n);
    cmd.frame = &frame;
    sent = RMT_FormOps()->Dome_Repeat_Cmd_Send(&cmd);
  }
  // An empty or too short MSG sends nothing and is reported as FAILED, because sent stays 0.
  maWriteFmt(rq, "SENT %s: [", sent == 1 ? "OK" : "FAILED");
  for (int i = 0; i < n; ++i) maWriteFmt(rq, "0x%02x ", bytes[i]);
  maWriteFmt(rq, "] AT [%d/%d/%d/%s]</p>\r\n", atoi(baud), atoi(data), atoi(stop), parity);
  maWriteStr(rq, kRmtPageEnd);
}

void getCustomPtz(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (dome_session(rq, "getCustomPtz") < 0) return;
  for (int i = 0; i < kCom2Slots; ++i) {
    char text[kCom2IncomeText] = "";
    if (RMT_FormOps()->COM2_Get_Income_Buffer(i, text) != 0) continue;
    // Ends the text inside the buffer even if the income data filled it completely.
    text[sizeof text - 1] = '\0';
    maWriteFmt(rq, "<p>%s</p>", text);
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setPost485Cmd(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (dome_session(rq, "setPost485Cmd") < 0) return;
  // This channel counts from 0, unlike CH in setDome. With 8 analog channels out of 16, the
  // numbers 8 to 15 are accepted, and the default -1 is refused.
  const long ch = num_var(rq, "ch", -1);
  size_t len = 0;
  const char* body = maGetBody(rq, &len);
  bool ok = false;
  // Only an IP camera has the host, port and credentials to post with.
  if (ch >= DVR_GetAnalogChNum() && ch < channels() && ch < kCfgChannels && len > 0) {
    const auto* cam = reinterpret_cast<const tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(static_cast<int>(ch)));
    char url[96];
    // The precision stops reading a host without a terminator after 32 characters. Even with the
    // longest port the text stays well below the 96 bytes of url.
    snprintf(url, sizeof url, "%.32s:%d/%s", cam->host, int{cam->http_port}, "ptz.htm");
    HttpAuth auth{};
    // The login of the camera's running client comes first. The configured user and password serve
    // only when that has no user name, and then type becomes 1 unless it is 2.
    if (RTSP_ClientContext* ctx = RTSP_GetClientBlock()) auth = ctx[ch].auth;
    if (!auth.user[0]) {
      snprintf(auth.user, sizeof auth.user, "%.16s", cam->user);
      snprintf(auth.password, sizeof auth.password, "%.16s", cam->password);
      if (auth.user[0] && auth.type != 2) auth.type = 1;
    }
    char* reply = nullptr;
    const int rc = COM_PostHttpContent(url, &reply, &auth, body, "use_tcp=true; use_http=false");
    // A positive result still counts as sent when the reply holds this confirmation text.
    ok = rc == 0 || (rc > 0 && reply && strstr(reply, "Active-X submitted"));
    free(reply);
  }
  maWriteStr(rq, ok ? "SEND OK" : "SEND FAIL");
  maWriteFmt(rq, "\r\nCh=%02ld PostCmd=[%s]\r\n", ch, body);
  maWriteStr(rq, kRmtPageEnd);
}

void getSerial(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  FILE* f = ROOT_Fopen(kSerialPath, "r");
  if (!f) {
    maWriteStr(rq, "<p>No Serial Number File</p>\r\n");
  } else {
    // One byte more than is read, so a full 20-character number still gets its terminator.
    char text[kSerialLen + 1] = "";
    const size_t n = fread(text, 1, kSerialLen, f);
    text[n] = '\0';
    fclose(f);
    maWriteFmt(rq, "<p>%s</p>\r\n", text);
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setSerial(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  // The whole query is the serial number; there is no key in front of it.
  const char* q = query ? query : "";
  constexpr const char* kLength = "<p>In-Correct Serial Number : Must Be 20 Characters Long</p>\r\n";
  if (strlen(q) > kSerialLen) {
    maWriteStr(rq, kLength);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // Longer text was refused above, and a terminator met here means it is too short. All checks run
  // before the file is opened, because mode "w" empties the old number.
  for (int i = 0; i < kSerialLen; ++i) {
    const char c = q[i];
    if (!c) {
      maWriteStr(rq, kLength);
      maWriteStr(rq, kRmtPageEnd);
      return;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      maWriteStr(rq, "<p>In-Correct Serial Number : Each Character Must Be Value Between 0x0 To 0xF</p>\r\n");
      maWriteStr(rq, kRmtPageEnd);
      return;
    }
  }
  FILE* f = ROOT_Fopen(kSerialPath, "w");
  if (!f) {
    COM_DBG("%s cannot be created\n", kSerialPath);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  const size_t n = fwrite(q, 1, kSerialLen, f);
  // fclose comes first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the file only then.
  const bool ok = fclose(f) == 0 && n == kSerialLen;
  maWriteStr(rq, ok ? kRmtSuccess : "<p>Failed While Writing Serial Number.</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}
