/*
 * Reads and changes the alarm side of the recorder through web forms: alert destinations, channel
 * filters, activation bytes, authorization codes, relays and the channels' live status. Stored
 * settings sit in one custom object and are touched under its mutex; the relay and status forms
 * work with gRMT.lock, and setChannelAlert, which needs both, takes gRMT.lock first. Setters
 * change the object in memory, release its mutex and then save. The three status forms share one
 * table writer, and forms that accept repeated keys walk the raw query instead of asking for
 * single variables.
 */
#include "web/rmt_alarm_forms.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/rec_callbacks.h"
#include "ui/optcfg_http.h"
#include "web/rmt_config.h"
#include "web/rmt_form_ops.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

constexpr int kDests = 3;
constexpr int kFilterChannels = 32;
constexpr const char* kOtherAdmin = "<p>There is another administrator online</p>\r\n";
constexpr const char* kTableBegin = "<table border=\"1\" >\r\n";

// Prefers the object that gRMT carries and falls back to the configuration store's. Callers use
// the result without a null check.
tCustomObj* custom_obj() {
  auto* obj = static_cast<tCustomObj*>(gRMT.custom_cfg);
  return obj ? obj : CFG_GetCustomObj();
}
// The configuration is a view into the object's data, not a copy, so the pointer may be used only
// while the object's mutex is held.
tCustomConfig* custom(tCustomObj* obj) { return reinterpret_cast<tCustomConfig*>(obj->data); }

// The result bounds indexes into Destination, so it is held within 0 to 3 whatever the form
// operations answer.
int max_dest() {
  const int n = RMT_FormOps()->Alert_GetMaxDestination();
  return n < 0 ? 0 : n > kDests ? kDests : n;
}

int channels() { return gRMT.channels < 0 ? 0 : gRMT.channels; }

// One key of a query with its raw value; false after the last.
struct Key {
  char name[64];
  char key[128];
  char value[128];
  // What getKeyName returned for this key; ~0 means no key was left. setRelayOut uses it as the
  // relay number.
  uint64_t idx;
};
// getKeyName leaves pos at the value, which runs up to the next "&" and is cut to 127 characters.
// Start with pos at 0 and pass the same variable on each call, since it carries the place in the
// query.
bool next_key(const char* query, int* pos, Key* k) {
  if (!query) return false;
  k->idx = getKeyName(query, pos, k->name, sizeof k->name, k->key, sizeof k->key);
  if (k->idx == ~0ULL) return false;
  const char* v = query + *pos;
  const size_t n = strcspn(v, "&");
  snprintf(k->value, sizeof k->value, "%.*s", static_cast<int>(n), v);
  return true;
}

// A whole decimal number in [lo, hi], or -1.
long strict_number(const char* text, long lo, long hi) {
  // Without the empty check strtol would give 0 with nothing left over, and an empty value would
  // pass as channel 0.
  if (!text || !*text) return -1;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  // The end test refuses "7x", while "07" still gives 7. An overflowing number comes back from
  // strtol as the largest long and fails the range. Use it only with lo at 0 or above, or -1 stops
  // being a clear failure.
  if (*end || v < lo || v > hi || text[0] == '-' || text[0] == '+' || text[0] == ' ') return -1;
  return v;
}

// A single digit in [0, hi], or -1.
int one_digit(const char* text, int hi) {
  // The length test keeps "12" from passing as 1, and null gives -1, so a missing variable can be
  // handed in directly. hi must not exceed 9.
  if (!text || strlen(text) != 1 || text[0] < '0' || text[0] > '0' + hi) return -1;
  return text[0] - '0';
}

// The request's session with authority item 5; -1 after the refusal.
int session_item5(MaRequest* rq, const char* caller) { return RMT_SessionWithItem(rq, caller, 5, nullptr); }

// A session of the administrator's rank (for the code forms); -1 after the
// refusal.
int admin_session(MaRequest* rq, const char* caller) {
  int rank = 0;
  if (RMT_FindSession(rq, &rank) < 0) return -1;
  if (RMT_RequireAdmin(rq, rank) != 0) {
    COM_DBG("%s: rank %d refused\n", caller, rank);
    return -1;
  }
  return rank;
}

// True while the alert setup page is in use on the shared option state. When the page is not found
// or there is no shared state, it counts as not busy.
bool alert_page_busy() {
  const OptDesc* page = FindOptByName("Alert Notification Setup");
  return page && gRMT.sd && CheckOptBusy(gRMT.sd, page) != 0;
}

// Destinations are numbered from 1 in the answer: index 0 prints as IP1.
void write_dest(MaRequest* rq, int n, const tCustomDest& d) {
  maWriteFmt(rq, "<p>IP%d=%d.%d.%d.%d:%d</p>\r\n", n + 1, d.addr[0], d.addr[1], d.addr[2], d.addr[3],
             int{d.port});
}

// Only records the wanted state, 1 for open; an id outside 0 to 2 does nothing. Both callers
// follow it with DVR_RelayOutControl, last argument 1.
void set_manual_relay(int id, int v) {
  if (id == 0) DVR_SetManualRelayA(v);
  if (id == 1) DVR_SetManualRelayB(v);
  if (id == 2) DVR_SetManualRelayC(v);
}

// The order must match kHeads in status_table, which is indexed by this value.
enum TableKind { kEventTable, kRecordTable, kSensorTable };

void status_table(MaRequest* rq, const char* caller, const char* query, TableKind kind) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, caller) < 0) return;
  // One copy of the channel state serves the whole table, so all rows come from the same snapshot
  // even if the live state moves on meanwhile. With no shared state the copy is all zero.
  const tChStateBlock cs = gRMT.sd ? gRMT.sd->ch_state : tChStateBlock{};
  const uint32_t recording = DVR_GetRecordingChMask();
  pthread_mutex_lock(&gRMT.lock);
  maWriteStr(rq, kTableBegin);
  static const char* const kHeads[] = {
      "<tr><td>Channel</td><td>Alarm in</td><td>Motion</td><td>Video loss</td></tr>\r\n",
      "<tr><td>Channel</td><td>Record status</td></tr>\r\n",
      "<tr><td>Channel</td><td>Sensor status</td></tr>\r\n",
  };
  maWriteStr(rq, kHeads[kind]);
  auto row = [&](long ch) {
    if (kind == kEventTable)
      maWriteFmt(rq, "<tr><td>%ld</td><td>%d</td><td>%d</td><td>%d</td></tr>", ch, RMT_ChannelBit(cs.alarm_mask, ch),
                 RMT_ChannelBit(cs.motion_mask, ch), RMT_ChannelBit(cs.vloss_mask, ch));
    else if (kind == kRecordTable)
      maWriteFmt(rq, "<tr><td>%ld</td><td>%d</td></tr>", ch, RMT_ChannelBit(recording, ch));
    else  // a clear sensor bit is an active sensor
      maWriteFmt(rq, "<tr><td>%ld</td><td>%d</td></tr>", ch, RMT_ChannelBit(~cs.third_mask, ch));
  };
  int pos = 0;
  Key k;
  // A query may repeat ch, and each one adds its rows in order: "ch=2&ch=all" prints channel 2 and
  // then every channel. Other keys are passed over.
  while (next_key(query, &pos, &k)) {
    if (strcmp(k.name, "ch") != 0) continue;
    if (!strcmp(k.value, "all")) {
      for (int ch = 1; ch <= channels(); ++ch) row(ch);
      continue;
    }
    char* end = nullptr;
    const long ch = strtol(k.value, &end, 10);
    // Channels count from 1 here, so 0 is an error just like text without a leading number. A
    // number beyond 32 still gets a row, filled with zeros by RMT_ChannelBit.
    if (end == k.value || ch == 0)
      maWriteFmt(rq, "<p>The %s Value error</p>\r\n", k.value);
    else
      row(ch);
  }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageEnd);
}

// The activation byte a path names, and whether the get form answers it inverted.
struct ActPath {
  const char* name;
  int byte;
  // Set for bytes that store "blocked": a stored 0 is answered as 1, meaning delivery is on, and
  // anything else as 0.
  bool inverted;
  bool settable;
};
constexpr ActPath kActPaths[] = {
    {"RS485emailActivation", kAlertActRs485Mail, false, true},
    {"RS485eventActivation", kAlertActRs485Event, false, true},
    {"RS485recordActivation", kAlertActRs485Record, false, true},
    {"emailDelivery", kAlertActMailBlocked, true, false},
    {"eventNotification", kAlertActEventBlocked, true, false},
};
// Matches a name anywhere in the path, so prefixes and suffixes around it do not matter. No table
// name contains another, which keeps the order of the table free. A null path gives null.
const ActPath* act_path(const char* path) {
  for (const ActPath& a : kActPaths)
    if (path && strstr(path, a.name)) return &a;
  return nullptr;
}

}  // namespace

int RMT_ChannelBit(uint32_t word, long ch) {
  // A shift outside 0-31 is undefined: range first.
  if (ch < 1 || ch > 32) return 0;
  // Channel 1 is bit 0 and channel 32 is bit 31: for the word 5, channels 1 and 3 give 1 and
  // channel 2 gives 0.
  return (word >> (ch - 1)) & 1;
}

void getAlert(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, "<HTML><TITLE>Login</TITLE><BODY>\r\n");
  OptCfgReq req{};
  req.name = "Alert Configuration Set";
  req.rank = kOptCfgRankSelf;
  // A failed lookup is shown as 0, the same as a stored 0.
  const int sel = GetOptCfg4Http(&req) == 0 ? req.value : 0;
  maWriteFmt(rq, "<p>ALERT_Notification=[%d]</p>\n", sel);
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  // The copy lets the lists below be written without holding the mutex, and all three describe the
  // same moment.
  const tCustomConfig c = *custom(obj);
  pthread_mutex_unlock(&obj->mutex);
  maWriteStr(rq, "</p>\r\n<p>ALERT_Notification=[");
  for (const tCustomDest& d : c.Destination) maWriteFmt(rq, "%d,", d.opt[0] & 3);
  maWriteStr(rq, "]</p>\r\n<p>ALERT_IP=[");
  for (const tCustomDest& d : c.Destination) maWriteFmt(rq, "%d.%d.%d.%d,", d.addr[0], d.addr[1], d.addr[2], d.addr[3]);
  maWriteStr(rq, "]</p>\r\n<p>ALERT_PORT=[");
  for (const tCustomDest& d : c.Destination) maWriteFmt(rq, "%d,", int{d.port});
  maWriteStr(rq, "]</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}

void getAlertIP(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  const char* q = query ? query : "";
  // This empty range is what an unknown query keeps, so the loop prints nothing. "IP2" makes both
  // ends 1, and "ALL" gives 0 to 2; the loop also stops at max_dest.
  int first = 0, last = -1;
  if (!strncmp(q, "ALL", 3)) first = 0, last = kDests - 1;
  if (!strncmp(q, "IP", 2) && q[2] >= '1' && q[2] <= '3') first = last = q[2] - '1';
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  if (alert_page_busy()) {
    maWriteStr(rq, kOtherAdmin);
  } else {
    const int n = max_dest();
    for (int i = first; i <= last && i < n; ++i) write_dest(rq, i, custom(obj)->Destination[i]);
  }
  pthread_mutex_unlock(&obj->mutex);
  maWriteStr(rq, kRmtPageEnd);
}

void setAlertIP(MaRequest* rq, const char*, const char*, const char*) {
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  // Checked with the mutex already held and before the first change, so a refused request leaves
  // every destination as it was.
  if (alert_page_busy()) {
    maWriteStr(rq, kOtherAdmin);
    pthread_mutex_unlock(&obj->mutex);
    maWriteStr(rq, kRmtPageBegin);
    return;
  }
  maWriteStr(rq, kRmtPageBegin);
  tCustomConfig* c = custom(obj);
  // The two notify bits are common to all destinations, and destination 0 supplies the current
  // ones. Bit 0 is event, bit 1 is alive; a variable that is absent keeps its bit. With opt[0] at
  // 5 and ALIVE_NOTIFY_ON=TRUE, 5 loses bit 2 and becomes 1, then 3, and that goes into the low
  // two bits of each destination.
  uint8_t notify = c->Destination[0].opt[0] & ~4u;
  if (const char* v = RMT_GetVar(rq, "EVENT_NOTIFY_ON", nullptr))
    notify = !strcasecmp(v, "TRUE") ? (notify | 1u) : (notify & ~1u);
  if (const char* v = RMT_GetVar(rq, "ALIVE_NOTIFY_ON", nullptr))
    notify = !strcasecmp(v, "TRUE") ? (notify | 2u) : (notify & ~2u);
  notify &= 3;
  for (tCustomDest& d : c->Destination) d.opt[0] = static_cast<uint8_t>((d.opt[0] & ~3u) | notify);

  auto is_one = [&](const char* name) {
    const char* v = RMT_GetVar(rq, name, nullptr);
    return v && atoi(v) == 1;
  };
  // One bit per destination, gathered from three kinds of request before anything is cleared:
  // CLEAR_ALL gives 7, CLEAR_IP2 adds 2, and CLEAR_IP adds every destination holding that address,
  // duplicates included.
  unsigned clear = is_one("CLEAR_ALL") ? 7u : 0u;
  for (int i = 0; i < kDests; ++i) {
    char name[16];
    snprintf(name, sizeof name, "CLEAR_IP%d", i + 1);
    if (is_one(name)) clear |= 1u << i;
  }
  if (const char* v = RMT_GetVar(rq, "CLEAR_IP", nullptr)) {
    int32_t ip[4] = {0, 0, 0, 0};
    RMT_ParseAlertIp(v, ip);
    for (int i = 0; i < kDests; ++i) {
      const uint8_t* a = c->Destination[i].addr;
      if (a[0] == ip[0] && a[1] == ip[1] && a[2] == ip[2] && a[3] == ip[3]) clear |= 1u << i;
    }
  }
  // Clearing runs before the new values are stored, so one request can clear everything and set a
  // fresh address. In the other order the new address would be wiped.
  for (int i = 0; i < kDests; ++i) {
    if (!(clear & (1u << i))) continue;
    tCustomDest& d = c->Destination[i];
    memset(d.addr, 0, sizeof d.addr);
    d.port = 9999;
    d.opt[0] = static_cast<uint8_t>(notify | 4u);
    d.opt[1] = 120;
  }
  // New addresses and ports are taken only for the destinations max_dest allows, whereas clearing
  // and the report below cover all three.
  const int n = max_dest();
  for (int i = 0; i < n; ++i) {
    tCustomDest& d = c->Destination[i];
    char name[16];
    snprintf(name, sizeof name, "IP%d", i + 1);
    if (const char* v = RMT_GetVar(rq, name, nullptr)) {
      int32_t ip[4];
      const int got = RMT_ParseAlertIp(v, ip);
      // Copies only as many parts as were parsed; ip is not initialised, so reading past got would
      // store garbage.
      for (int b = 0; b < got; ++b) d.addr[b] = static_cast<uint8_t>(ip[b]);
      d.opt[0] |= 4;
    }
    snprintf(name, sizeof name, "PORT%d", i + 1);
    if (const char* v = RMT_GetVar(rq, name, nullptr)) {
      d.port = static_cast<uint16_t>(strtoul(v, nullptr, 10));
      d.opt[0] |= 4;
    }
  }
  for (int i = 0; i < kDests; ++i) write_dest(rq, i, c->Destination[i]);
  pthread_mutex_unlock(&obj->mutex);
  // The save takes the object's mutex itself.
  if (CFG_SaveCustomConfig(obj) < 0) COM_DBG("custom configuration not saved\n");
  maWriteStr(rq, kRmtPageBegin);
}

void getAuthCode(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (admin_session(rq, "getAuthCode") < 0) return;
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  const tCustomConfig* c = custom(obj);
  bool asked = false;
  for (int i = 0; i < 2; ++i) {
    const char* v = RMT_GetVar(rq, i == 0 ? "c1" : "c2", nullptr);
    // A value of 0 counts as not asking. When neither c1 nor c2 asks, both codes are shown.
    if (!v || atoi(v) == 0) continue;
    asked = true;
    // The precision stops the print at 16 characters, so a code that fills its field needs no
    // terminator.
    maWriteFmt(rq, "<p>Authorization %d = %.16s</p>\r\n", i + 1, c->AuthCode[i]);
  }
  if (!asked)
    for (int i = 0; i < 2; ++i) maWriteFmt(rq, "<p>Authorization %d = %.16s</p>\r\n", i + 1, c->AuthCode[i]);
  pthread_mutex_unlock(&obj->mutex);
  maWriteStr(rq, kRmtPageEnd);
}

void setAuthCode(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (admin_session(rq, "setAuthCode") < 0) return;
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  tCustomConfig* c = custom(obj);
  int changed = 0;
  for (int i = 0; i < 2; ++i) {
    const char* v = RMT_GetVar(rq, i == 0 ? "c1" : "c2", nullptr);
    // Exactly 12 characters or the code stays as it is. The copy writes those 12 bytes and no
    // terminator, leaving the rest of the field untouched.
    if (!v || strlen(v) != 12) continue;
    memcpy(c->AuthCode[i], v, 12);
    maWriteFmt(rq, "<p>Authorization %d is changed successfully!", i + 1);
    ++changed;
  }
  pthread_mutex_unlock(&obj->mutex);
  // The save waits until the mutex is released, as in setAlertIP, and is skipped when no code was
  // replaced.
  if (changed) {
    if (CFG_SaveCustomConfig(obj) < 0) COM_DBG("custom configuration not saved\n");
  } else {
    maWriteStr(rq, "<p>No Authorization Codes are changed!</p>\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setMadsend(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, "<BODY><HTML>\r\n");
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  // The slot has to be tested before use, and each early return must release gRMT.lock itself.
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    RMT_WriteAuthError(rq);
    return;
  }
  const char* q = query ? query : "";
  if (!strncmp(q, "ON", 2)) maWriteStr(rq, "<p>Ret=[1]</p>\r\n");
  else if (!strncmp(q, "OFF", 3)) maWriteStr(rq, "<p>Ret=[0]</p>\r\n");
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageEnd);
}

void setRelayOut(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, "<HTML><TITLE>Authertication Error</TITLE><BODY>\r\n");
    RMT_WriteAuthError(rq);
    return;
  }
  // The same relays as "/relay.set": the same authority.
  if (RMT_CheckItemPriv(rq, "setRelayOut", rank, 5) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    return;
  }
  // The slot's mutex is taken before gRMT.lock is released, so there is no gap between finding the
  // slot and holding it. Dropping gRMT.lock then lets other requests go on during the relay work.
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  pthread_mutex_unlock(&gRMT.lock);
  if (RMT_IsSlotFree(slot)) {
    maWriteStr(rq, "<p>Not available THREAD_ID</p>\n");
  } else {
    int pos = 0;
    Key k;
    bool found = false;
    // The first key other than THREAD_ID is the command; whatever follows it is ignored.
    while (next_key(query, &pos, &k)) {
      if (!strcmp(k.key, "THREAD_ID")) continue;
      found = true;
      break;
    }
    // The limit of 3 matches the relays set_manual_relay knows, so index 3 fails even if the board
    // reports more outputs.
    const bool ok = found && !strcmp(k.name, "RELAYOUT") && k.idx < static_cast<uint64_t>(DVR_GetRelayOutCnt()) &&
                    k.idx < 3;
    if (ok) {
      set_manual_relay(static_cast<int>(k.idx), atoi(k.value));
      DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    }
    maWriteStr(rq, ok ? "<p>Success</p>\n" : "<p>Failed</p>\n");
  }
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  maWriteStr(rq, kRmtPageEnd);
}

void getEventStatus(MaRequest* rq, const char*, const char*, const char* query) {
  status_table(rq, "getEventStatus", query, kEventTable);
}
void getChannelRecordStatus(MaRequest* rq, const char*, const char*, const char* query) {
  status_table(rq, "getChannelRecordStatus", query, kRecordTable);
}
void getSensorStatus(MaRequest* rq, const char*, const char*, const char* query) {
  status_table(rq, "getSensorStatus", query, kSensorTable);
}

void getRelaySatus(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "getRelaySatus") < 0) return;
  pthread_mutex_lock(&gRMT.lock);
  int out[3] = {0, 0, 0};
  // With 0 as last argument the call reads the three relay states into out. It runs once, so every
  // id in the query is answered from the same reading.
  DVR_RelayOutControl(nullptr, &out[0], &out[1], &out[2], nullptr, nullptr, 0);
  int pos = 0;
  Key k;
  while (next_key(query, &pos, &k)) {
    if (strcmp(k.name, "id") != 0) continue;
    const int id = one_digit(k.value, 2);
    if (id < 0)
      maWriteFmt(rq, "<p>The %s Value error</p>\r\n", k.value);
    else
      maWriteFmt(rq, "<tr><td>relay %c </td><td>%s</td></tr>\r\n", 'A' + id, out[id] ? "open" : "close");
  }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageEnd);
}

void setRelaySatus(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "setRelaySatus") < 0) return;
  pthread_mutex_lock(&gRMT.lock);
  const char* id_text = RMT_GetVar(rq, "id", nullptr);
  const char* status = RMT_GetVar(rq, "status", nullptr);
  // Worked out before the null test on id_text, which is fine because one_digit gives -1 for null.
  // The chain below then separates a missing id from a bad one.
  const int id = one_digit(id_text, 2);
  if (!id_text) {
    maWriteStr(rq, "<p>No parameter [id]</p>\r\n");
  } else if (id < 0) {
    maWriteFmt(rq, "<p>The id=%s Value error</p>\r\n", id_text);
  } else if (!status) {
    maWriteStr(rq, "<p>No parameter [status]</p>\r\n");
  } else if (strcmp(status, "open") != 0 && strcmp(status, "close") != 0) {
    maWriteFmt(rq, "<p>The status=%s Value error</p>\r\n", status);
  } else {
    set_manual_relay(id, !strcmp(status, "open") ? 1 : 0);
    DVR_RelayOutControl(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    maWriteFmt(rq, "<p>Relay %d set %s Success</p>\r\n", id, status);
  }
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageEnd);
}

void getChannelAlert(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "getChannelAlert") < 0) return;
  const char* v = RMT_GetVar(rq, "ip", nullptr);
  if (v) {
    // Here ip is a destination's index, 0 to 2, and not an address.
    const int ip = one_digit(v, kDests - 1);
    if (ip < 0) {
      maWriteFmt(rq, "<p>The %s Value error</p>\r\n", v);
    } else {
      tCustomObj* obj = custom_obj();
      pthread_mutex_lock(&obj->mutex);
      maWriteFmt(rq, "ID_IP=%d\r\n", ip);
      maWriteStr(rq, kTableBegin);
      maWriteStr(rq, "<tr><td>Channel</td><td>Alarm</td><td>Motion</td><td>Loss</td><td>Alive</td></tr>\r\n");
      // The filter holds 32 bytes per destination, one per channel, so destination 2 begins at
      // byte 64. A set bit blocks that kind of alert, hence the negations: 0xF5 prints alarm 0,
      // motion 1, loss 0, alive 1. Channels are numbered from 0 in this table.
      const uint8_t* f = obj->filter + ip * kFilterChannels;
      for (int c = 0; c < channels() && c < kFilterChannels; ++c)
        maWriteFmt(rq, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td></tr>\r\n", c, !(f[c] & 1),
                   !(f[c] & 2), !(f[c] & 4), !(f[c] & 8));
      pthread_mutex_unlock(&obj->mutex);
    }
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setChannelAlert(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "setChannelAlert") < 0) return;
  pthread_mutex_lock(&gRMT.lock);
  uint32_t ch_mask = 0;
  unsigned ip_mask = 0;
  int type = -1;
  int pos = 0;
  Key k;
  // Keys may repeat: ch and ip values add up in their masks, while the first valid type wins. A
  // bad value is reported and skipped without ending the request; only a missing channel,
  // destination or type does that.
  while (next_key(query, &pos, &k)) {
    if (!strcmp(k.name, "ch")) {
      // The upper limit of 31 also keeps the shift below within the mask's 32 bits. "all" gives -1
      // here, which is why it is compared first.
      const long ch = strict_number(k.value, 0, kFilterChannels - 1);
      if (!strcmp(k.value, "all")) ch_mask = 0xFFFFFFFFu;
      else if (ch >= 0) ch_mask |= 1u << ch;
      else maWriteFmt(rq, "<p>The ch=%s Value error</p>\r\n", k.value);
    } else if (!strcmp(k.name, "ip")) {
      const long ip = strict_number(k.value, 0, kDests - 1);
      if (!strcmp(k.value, "all")) ip_mask = 7;
      else if (ip >= 0) ip_mask |= 1u << ip;
      else maWriteFmt(rq, "<p>The ip=%s Value error</p>\r\n", k.value);
    } else if (!strcmp(k.name, "type")) {
      const long t = strict_number(k.value, 0, 15);
      if (t < 0) maWriteFmt(rq, "<p>The type=%s Value error</p>\r\n", k.value);
      else if (type < 0) type = static_cast<int>(t);
    }
  }
  if (!ch_mask || !ip_mask || type < 0) {
    maWriteStr(rq, "<p>The ch, ip or type are not exist</p>\r\n");
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  tCustomObj* obj = custom_obj();
  pthread_mutex_lock(&obj->mutex);
  // Caps the loops at the channels that exist, so "all" does not write filter bytes beyond them,
  // and a higher channel number is dropped without a message.
  const int n = channels() < kFilterChannels ? channels() : kFilterChannels;
  for (int d = 0; d < kDests; ++d) {
    if (!(ip_mask & (1u << d))) continue;
    uint8_t* f = obj->filter + d * kFilterChannels;
    for (int c = 0; c < n; ++c) {
      if (!(ch_mask & (1u << c))) continue;
      // type lists the alerts wanted and the filter those blocked, so it is stored inverted: type
      // 10 (motion and alive) becomes 0xF5. The unused upper four bits end up set.
      f[c] = static_cast<uint8_t>(~type);
      maWriteFmt(rq, "<p>ip=[%d] ch=[%d] type=[%d] Success</p>\r\n", d, c, type);
    }
    // Alive messages go to a destination as a whole.
    for (int c = 0; c < n; ++c)
      f[c] = (type & kAlertBlockAlive) ? (f[c] & ~kAlertBlockAlive) : (f[c] | kAlertBlockAlive);
  }
  pthread_mutex_unlock(&obj->mutex);
  pthread_mutex_unlock(&gRMT.lock);
  // Reached only when something valid was asked, and with both locks released.
  CFG_SaveCurrentConfig(pCfg);
  maWriteStr(rq, kRmtPageEnd);
}

void getRS485Activation(MaRequest* rq, const char*, const char* path, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "getRS485Activation") < 0) return;
  const ActPath* a = act_path(path);
  if (!a) {
    maWriteFmt(rq, "The uri=[%s] is error.\r\n", path ? path : "");
  } else {
    tCustomObj* obj = custom_obj();
    pthread_mutex_lock(&obj->mutex);
    const uint8_t b = obj->activation[a->byte];
    pthread_mutex_unlock(&obj->mutex);
    // Bytes that are not inverted are answered with their stored number, not reduced to 0 or 1.
    maWriteFmt(rq, "%d\r\n", a->inverted ? (b == 0 ? 1 : 0) : b);
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setRS485Activation(MaRequest* rq, const char*, const char* path, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (session_item5(rq, "setRS485Activation") < 0) return;
  const ActPath* a = act_path(path);
  char name[] = "value";
  // The two inverted names can be read but not set; they get the same answer as an unknown path.
  if (!a || !a->settable) {
    maWriteFmt(rq, "The uri=[%s] is error.\r\n", path ? path : "");
  } else {
    // A missing value and one that is not a single digit both give -1 and are reported as a bad
    // value, leaving the byte unchanged.
    const int v = one_digit(RMT_GetVar(rq, "value", nullptr), 9);
    if (v < 0) {
      RMT_ReportSetResult(rq, kOptCfgBadValue, name, 0);
    } else {
      tCustomObj* obj = custom_obj();
      pthread_mutex_lock(&obj->mutex);
      obj->activation[a->byte] = static_cast<uint8_t>(v);
      pthread_mutex_unlock(&obj->mutex);
      RMT_ReportSetResult(rq, kOptCfgOk, name, v);
    }
  }
  CFG_SaveCurrentConfig(pCfg);
  maWriteStr(rq, kRmtPageEnd);
}
