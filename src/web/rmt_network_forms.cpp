/*
 * Serves the network and video setting pages and applies network changes in the background. The
 * read pages print options as HTML tables, and setVideoConfig writes its options directly while
 * the request is being answered. setNetworkConfig instead parks its values in gRMT.net_pending,
 * because applying them can cut the connection that carries the reply. RMT_SetNetworkThread polls
 * that table, closes the sessions, takes the values under the global lock, stores them and
 * restarts the network when an address changed.
 */
#include "web/rmt_network_forms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/thread_registry.h"
#include "common/menu_options.h"
#include "core/core_accessors.h"
#include "core/osd_redraw.h"
#include "ui/optcfg_http.h"
#include "web/rmt_config.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

constexpr int kNetSlots = 5;
constexpr int kMenuAccess = 5;
// These tables, the first five URLs and the rows of gRMT.net_pending share one index, so a new
// entry or a new order must be made in all of them together.
const char* const kNetKeys[kNetSlots] = {"port", "ip", "sm", "gw", "dns"};
const char* const kNetItems[kNetSlots] = {"Trigger Port", "IP", "Netmask", "Gateway", "DNS"};
// The single-key URLs in slot order, then the one that takes every key.
const char* const kNetUrls[kNetSlots + 1] = {"httpport.set", "ipaddress.set", "subnet.set",
                                             "gateway.set",  "dns.set",       "network.set"};
constexpr const char* kTableHead = "<table border=\"1\" >\r\n<tr><td>Name</td><td>Value</td><td>Items</td></tr>\r\n";
constexpr const char* kPageHead =
    "<HTML><BODY><meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>";

// A negative count is treated as 0, so the channel loop prints nothing and setVideoConfig refuses
// every channel number.
int channels() { return gRMT.channels < 0 ? 0 : gRMT.channels; }

// The session's rank with "Menu Access" granted; -1 after the refusal.
int session_item5(MaRequest* rq, const char* caller, int* slot_out) {
  int rank = 0;
  const int slot = RMT_SessionWithItem(rq, caller, kMenuAccess, &rank);
  if (slot < 0) return -1;
  // Written on success alone; after a refusal the caller's slot keeps its preset value.
  if (slot_out) *slot_out = slot;
  return rank;
}

int read_item(const char* name, int64_t idx, OptCfgReq* req) {
  *req = OptCfgReq{};
  req->name = name;
  req->arg_idx = static_cast<uint64_t>(idx);
  // Reads with the unit's own rank so that the value and its required level come back whoever
  // asks. The callers that change settings compare that level with the session's rank themselves.
  req->rank = kOptCfgRankSelf;
  return GetOptCfg4Http(req);
}

int set_item(const char* name, int64_t idx, int32_t value, int rank) {
  OptCfgReq req{};
  req.name = name;
  req.arg_idx = static_cast<uint64_t>(idx);
  req.value = value;
  // setVideoConfig passes the session's rank here. The network thread passes the unit's own, since
  // the rank was checked when the request came in.
  req.rank = rank;
  return SetOptCfg4Http(&req);
}

// The options the unit's brand offers, as the read-out tables list them.
void option_list(MaRequest* rq, const OptDesc* rec) {
  const uint32_t t = rec ? rec->v.argtype : 0;
  if (!rec || (t != ARGTYPE_STR && t != ARGTYPE_YESNO && t != ARGTYPE_ONOFF) || !rec->v.optlist) {
    maWriteStr(rq, "(null)");
    return;
  }
  const OptValueFields& v = rec->v;
  const int idx = DVR_GetBrandIdx();
  // A set bit hides an option from this brand: mask 0x4 hides option 2. With a brand index outside
  // the table the mask is 0 and the whole list is shown.
  const uint32_t mask = idx >= 0 && idx < kOptBrandWords ? rec->brand_optmask[idx] : 0;
  const size_t width = strlen(v.optlist);
  bool first = true;
  for (int j = v.arg_min; j <= v.arg_max; ++j) {
    if (j >= 0 && j < 32 && (mask & (1u << j))) continue;
    // The list is a run of equally wide texts, each with its own terminator. With width 3 and
    // arg_min 0, option 1 starts at byte 4.
    const char* text = v.optlist + static_cast<size_t>(j - v.arg_min) * (v.width + 1);
    if (first) {
      maWriteFmt(rq, "%.*s", static_cast<int>(width), text);
    } else {
      // Texts after the first lose their padding in front: "OFF" and " ON" are printed as
      // "OFF,ON".
      size_t skip = 0;
      while (skip < width && text[skip] == ' ') ++skip;
      maWriteFmt(rq, ",%.*s", static_cast<int>(width - skip), text + skip);
    }
    first = false;
  }
}

// Fills every pending slot with "empty".
void clear_pending() {
  for (auto& slot : gRMT.net_pending)
    for (auto& w : slot) w.store(-1);
}

bool any_pending() {
  // Word 0 alone decides whether a slot is filled; octets run from 0 to 255, so -1 cannot be one.
  for (auto& slot : gRMT.net_pending)
    if (slot[0].load() != -1) return true;
  return false;
}

// Waits up to ms for the stop; true when it came.
bool wait_stop(int64_t ms) {
  pthread_mutex_lock(&gRMT.server_mutex);
  // The end is fixed once on the monotonic clock and the rest worked out on each turn, so an early
  // wake-up neither shortens nor lengthens the wait, and setting the clock does not disturb it.
  const int64_t end = CLK_MonoMs() + ms;
  while (!gRMT.bStop.load()) {
    const int64_t left = end - CLK_MonoMs();
    if (left <= 0) break;
    CLK_CondWaitMs(&gRMT.server_cond, &gRMT.server_mutex, left);
  }
  pthread_mutex_unlock(&gRMT.server_mutex);
  return gRMT.bStop.load() != 0;
}

}  // namespace

int RMT_ParseNetAddr(const char* text, int32_t out[4]) {
  if (!text || !*text) return -1;
  for (const char* p = text; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return -1;
  int parts = 0;
  const char* p = text;
  while (true) {
    // Each part: digits up to the next "." or the end.
    long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      // Tested after each digit, so a long run of digits is refused before v can overflow: "2555"
      // stops at its fourth digit.
      if (v > 255) return -1;
      ++p, ++digits;
    }
    if (!digits) return -1;
    if (parts < 4) out[parts] = static_cast<int32_t>(v);
    ++parts;
    if (*p != '.') break;
    ++p;
  }
  return parts >= 4 ? 0 : -1;
}

void getVideoInfo(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kPageHead);
  maWriteStr(rq, kTableHead);
  pthread_mutex_lock(&gRMT.lock);
  OptCfgReq req;
  for (const char* item : {"Preset Config", "Record Resolution"}) {
    // An option that cannot be read is left out of the table instead of being shown with a false
    // value.
    if (read_item(item, 0, &req) != 0) continue;
    maWriteFmt(rq, "<tr><td>%s</td><td>%d</td><td>", item, req.value);
    option_list(rq, FindOptByName(item));
    maWriteStr(rq, "</td></tr>\r\n");
  }
  maWriteStr(rq, "</table>\r\n\r\n");
  maWriteStr(rq, "<table border=\"1\" >\r\n<tr><td>Channel</td><td>Name</td><td>Value</td><td>Items</td></tr>\r\n");
  static const char* const kItems[] = {"Normal PPS", "Event Max PPS", "Normal Qlty", "Event Qlty"};
  static const char* const kPeriods[] = {"Day", "Night", "Weekend"};
  for (int ch = 1; ch <= channels(); ++ch)
    for (const char* item : kItems) {
      const OptDesc* rec = FindOptByName(item);
      for (int p = 0; p < 3; ++p) {
        // Each channel has three elements in a row, for day, night and weekend, and channels count
        // from 1: channel 2 at night is 3 * 1 + 1 = 4.
        if (read_item(item, 3 * (ch - 1) + p, &req) != 0) continue;
        maWriteFmt(rq, "<tr><td>%d</td><td>%s-%s</td><td>%d</td><td>", ch, item, kPeriods[p], req.value);
        option_list(rq, rec);
        maWriteStr(rq, "</td></tr>\r\n");
      }
    }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
}

void getNetworkConfig(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  // The refusal has been answered by the session check, so nothing more is written here.
  if (session_item5(rq, "getNetworkConfig", nullptr) < 0) return;
  maWriteStr(rq, kPageHead);
  maWriteStr(rq, kTableHead);
  pthread_mutex_lock(&gRMT.lock);
  for (const char* item : {"DHCP", "IP", "Netmask", "Gateway", "DNS", "Trigger Port"}) {
    const OptDesc* rec = FindOptByName(item);
    OptCfgReq req;
    // Options with several integers are printed straight from their storage, joined by their
    // separator: 192, 168, 1 and 10 with "." show as 192.168.1.10. The others go through read_item
    // and show 0 when that fails.
    if (rec && rec->v.argtype == ARGTYPE_INT && rec->v.count > 1 && rec->v.arg_vec) {
      maWriteFmt(rq, "<tr><td>%s</td><td>", item);
      for (int i = 0; i < rec->v.count; ++i)
        maWriteFmt(rq, i ? "%s%d" : "%s%d", i ? rec->v.sep : "", rec->v.arg_vec[i]);
      maWriteStr(rq, "</td><td>");
    } else {
      const int32_t v = read_item(item, 0, &req) == 0 ? req.value : 0;
      maWriteFmt(rq, "<tr><td>%s</td><td>%d</td><td>", item, v);
    }
    option_list(rq, rec);
    maWriteStr(rq, "</td></tr>\r\n");
  }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, "</table></BODY></HTML>\r\n\r\n");
}

void setNetworkConfig(MaRequest* rq, const char*, const char* path, const char* query) {
  maWriteStr(rq, kRmtPageBeginBare);
  int slot = kRmtNoSlot;
  if (session_item5(rq, "setNetworkConfig", &slot) < 0) return;
  int url = -1;
  // The first match wins. An index below 5 limits the request to that one setting, while 5,
  // "network.set", takes all the keys.
  for (int u = 0; u <= kNetSlots && url < 0; ++u)
    if (path && strstr(path, kNetUrls[u])) url = u;
  if (url < 0) {
    COM_DBG("uri=[%s] Failed!\n", path ? path : "");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  const int rank = RMT_GetSlotPriv(slot);
  bool close_sessions = false;
  unsigned accepted = 0;
  pthread_mutex_lock(&gRMT.lock);
  int pos = 0;
  char name[64], key[128];
  const char* q = query ? query : "";
  while (getKeyName(q, &pos, name, sizeof name, key, sizeof key) != ~0ULL) {
    if (!strcmp(key, "THREAD_ID")) continue;
    int n = -1;
    // A key is taken if it belongs to this URL and has not been accepted before in this request. A
    // second "ip", or "ip" sent to "dns.set", is reported as an unknown item.
    for (int k = 0; k < kNetSlots; ++k)
      if (!strcmp(name, kNetKeys[k]) && !(accepted & (1u << k)) && (url == kNetSlots || url == k)) n = k;
    if (n < 0) {
      RMT_ReportSetResult(rq, kOptCfgNoItem, key, 0);
      continue;
    }
    OptCfgReq req;
    read_item(kNetItems[n], 0, &req);
    if (rank < req.level) {
      // Levels 99 and 50 are answered with a missing privilege; for other levels the key is passed
      // over without a line in the reply.
      if (req.level == 99 || req.level == 50) RMT_ReportSetResult(rq, kOptCfgNoPriv, key, 0);
      continue;
    }
    char value[64];
    // After getKeyName, pos stands at the value, which runs to the next "&" or the end of the
    // query. The copy is cut at 63 characters.
    snprintf(value, sizeof value, "%.*s", static_cast<int>(strcspn(q + pos, "&")), q + pos);
    if (n == 0) {
      gRMT.net_pending[0][0].store(static_cast<int32_t>(strtoul(value, nullptr, 10)));
      accepted |= 1u;
      continue;
    }
    int32_t addr[4];
    if (RMT_ParseNetAddr(value, addr) != 0) {
      RMT_ReportSetResult(rq, kOptCfgBadValue, key, 0);
      continue;
    }
    // Every slot word is written before word 0 tells the thread.
    for (int w = 3; w >= 0; --w) gRMT.net_pending[n][w].store(addr[w]);
    if (!accepted) close_sessions = true;
    maWriteStr(rq, kRmtSuccess);
    accepted |= 1u << n;
  }
  pthread_mutex_unlock(&gRMT.lock);
  // Closing takes the global lock itself.
  if (close_sessions) RMT_CloseAllSessions();
  maWriteStr(rq, kRmtPageEnd);
}

void setVideoConfig(MaRequest* rq, const char*, const char* path, const char* query) {
  maWriteStr(rq, kRmtPageBeginBare);
  // Held from the session lookup to the last option, so the session's rank and the settings stay
  // consistent. Each early return has to unlock, and the authorisation error is written after
  // unlocking.
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    RMT_WriteAuthError(rq);
    return;
  }
  if (RMT_CheckItemPriv(rq, "setVideoConfig", rank, kMenuAccess) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    return;
  }
  // A missing or empty channel is refused like channel 0.
  const char* ch_text = RMT_GetVar(rq, "ch", "");
  char* end = nullptr;
  const long ch = strtol(ch_text, &end, 10);
  // *end catches trailing characters, so "3x" is refused and not taken as 3.
  if (!*ch_text || *end || ch < 1 || ch > channels()) {
    char name[] = "ch";
    RMT_ReportSetResult(rq, kOptCfgBadValue, name, 0);
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // The same six keys serve two URLs: this one sets frame rates, any other path reaching the
  // handler sets quality.
  const bool fps = path && strstr(path, "videofps.set");
  int pos = 0;
  char name[64], key[128];
  const char* q = query ? query : "";
  static const char* const kKeys[] = {"norday", "nornight", "norwd", "evtday", "evtnight", "evtwd"};
  while (getKeyName(q, &pos, name, sizeof name, key, sizeof key) != ~0ULL) {
    if (!strcmp(key, "THREAD_ID") || !strcmp(key, "ch")) continue;
    int k = -1;
    for (int i = 0; i < 6; ++i)
      if (!strcmp(key, kKeys[i])) k = i;
    if (k < 0) {
      RMT_ReportSetResult(rq, kOptCfgNoItem, key, 0);
      continue;
    }
    const char* item = k < 3 ? (fps ? "Normal PPS" : "Normal Qlty") : (fps ? "Event Max PPS" : "Event Qlty");
    // k / 3 tells normal from event and k % 3 gives the period. For channel 2, "evtnight" has k =
    // 4, so the event item is used with element 3 * 1 + 1 = 4.
    const int64_t elem = 3 * (ch - 1) + k % 3;
    OptCfgReq req;
    // Read for the level the option requires, before anything is written.
    read_item(item, elem, &req);
    int rc;
    if (rank >= req.level)
      rc = set_item(item, elem, static_cast<int32_t>(strtoul(RMT_GetVar(rq, key, ""), nullptr, 10)), rank);
    else
      rc = req.level == 99 || req.level == 50 ? kOptCfgNoPriv : kOptCfgNoItem;
    // Read again so that the reply carries the value now in force, whether the change was made,
    // refused or failed. The key is shown with its channel, as in "ch2evtnight".
    read_item(item, elem, &req);
    char shown[160];
    snprintf(shown, sizeof shown, "ch%ld%s", ch, key);
    RMT_ReportSetResult(rq, rc, shown, req.value);
  }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageEnd);
}

void* RMT_SetNetworkThread(void*) {
  COM_LogThread("RMT_SetNetworkThread");
  // RMT_init leaves the table zeroed, and a 0 in word 0 would count as a waiting setting, so the
  // slots are marked empty before the first poll.
  clear_pending();
  while (!gRMT.bStop.load()) {
    if (!any_pending()) {
      if (wait_stop(1000)) break;
      continue;
    }
    // Called without the global lock, which it takes itself. The sessions are ended before the
    // address under them changes, and the two seconds after it give them time to finish.
    RMT_CloseAllSessions();
    if (wait_stop(2000)) break;
    // Take and empty the filled slots in one step: a request answered in
    // between lands in the next pass instead of being wiped.
    int32_t taken[kNetSlots][4];
    unsigned filled = 0;
    pthread_mutex_lock(&gRMT.lock);
    for (int s = 0; s < kNetSlots; ++s) {
      for (int w = 0; w < 4; ++w) taken[s][w] = gRMT.net_pending[s][w].exchange(-1);
      if (taken[s][0] != -1) filled |= 1u << s;
    }
    // The port is a single value in word 0; the address slots below write one octet to each of
    // their four elements.
    if (filled & 1u) set_item(kNetItems[0], 0, taken[0][0], kOptCfgRankSelf);
    for (int s = 1; s < kNetSlots; ++s)
      if (filled & (1u << s))
        for (int w = 0; w < 4; ++w) set_item(kNetItems[s], w, taken[s][w], kOptCfgRankSelf);
    pthread_mutex_unlock(&gRMT.lock);
    COM_DBG("network settings applied: slots %#x\n", filled);
    // The mask covers slots 1 to 4. Address and DNS together give filled = 0x12 and a restart; the
    // trigger port alone gives 0x1 and none.
    if (filled & 0x1Eu) set_item("Network Restart", 0, 1, kOptCfgRankSelf);
    DVR_RedrawOsd();
    if (wait_stop(1000)) break;
  }
  return nullptr;
}
