/*
 * Lists and ends web sessions and prints the running-hours and power-down lines. Every handler
 * that ends sessions works in two steps: close_slot marks the slot and ends its session while the
 * global lock is held, then RMT_FinishClose runs for the same slots once the lock is dropped,
 * because that second step waits for a worker. The session pages share gRMT.state, while the
 * power-on lines come from g_sys_ops.
 */
#include "web/rmt_session_pages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debug_print.h"
#include "common/system_log.h"
#include "disk/power_on.h"
#include "ui/optcfg_http.h"
#include "ui/time_text.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

const tRmtSysPageOps kSysPageDefaults = {PowerOnMonitor_GetCurInfo, system_log_get_boot_history};
// A writable copy of the defaults, so single rows can be replaced through RMT_SysPageOps and all
// of them put back by RMT_ResetSysPageOps.
tRmtSysPageOps g_sys_ops = kSysPageDefaults;

constexpr const char* kDisconnected = "<H2><CENTER>Disconnected</CENTER></H2>\r\n";
constexpr const char* kClosed = "<p> Success</p>\r\n";

// A closing slot still has bUsed set until its worker has stopped. Leaving it out keeps it off the
// lists and keeps a second request from closing it again. Read it with the slot's mutex held.
bool in_use(int slot) { return gRMT.state[slot].bUsed && !gRMT.state[slot].closing; }

// Closes a slot in use with its own ID (global lock held); its login kind,
// or -1 when it was not in use.
int close_slot(int slot) {
  // The slot mutex is taken inside the global lock, never the other way round. A result of 0 or
  // more obliges the caller to run RMT_FinishClose on the slot after releasing the global lock;
  // without that the slot stays `closing` and is never free again.
  RMT_Session& s = gRMT.state[slot];
  pthread_mutex_lock(&s.mutex);
  int kind = -1;
  if (in_use(slot)) {
    // The login kind is read before the close, while the session's fields still belong to it. The
    // ID is passed as a copy, so the argument does not point into the record being ended.
    kind = s.loginKind;
    char id[sizeof s.sessionId];
    memcpy(id, s.sessionId, sizeof id);
    if (force_close_connect(slot, id) != 0) kind = -1;
  }
  pthread_mutex_unlock(&s.mutex);
  return kind;
}

// Stops the workers of the closed slots, with no lock held.
void finish(const std::vector<int>& closed) {
  for (int slot : closed) RMT_FinishClose(slot);
}

}  // namespace

tRmtSysPageOps* RMT_SysPageOps() { return &g_sys_ops; }
void RMT_ResetSysPageOps() { g_sys_ops = kSysPageDefaults; }

// Ends the caller's own session. Lookup and close share one hold of the global lock, so the slot
// found is still the caller's when it is closed. A missing query counts as empty and is refused
// like a wrong one.
void setForcekick(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  if (slot == kRmtNoSlot || strncmp(query ? query : "", "ITSELF", 6) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtAuthError);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  const int kind = close_slot(slot);
  pthread_mutex_unlock(&gRMT.lock);
  if (kind >= 0) RMT_FinishClose(slot);
  maWriteStr(rq, kind == 1 ? kDisconnected : kClosed);
  maWriteStr(rq, kRmtPageEnd);
}

// Ends the sessions named by "ref" keys, numbered from 1 as getUserInfo prints them.
// RMT_SessionWithItem takes the global lock itself, so it has to run before the lock is taken
// here.
void setDisconnect(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (RMT_SessionWithItem(rq, "setDisconnect", 5, nullptr) < 0) return;
  std::vector<int> closed;
  pthread_mutex_lock(&gRMT.lock);
  int pos = 0;
  char name[64], key[64], value[64];
  while (query && query[pos]) {
    if (getKeyName(query, &pos, name, sizeof name, key, sizeof key) == UINT64_MAX || pos <= 0) break;
    // The value runs to the next "&".
    size_t n = strcspn(query + pos, "&");
    // The copy is cut to 63 characters, but pos moves on by the full length n, so an overlong
    // value cannot leave its tail to be read as the next key.
    snprintf(value, sizeof value, "%.*s", static_cast<int>(n < sizeof value ? n : sizeof value - 1), query + pos);
    pos += static_cast<int>(n);
    if (query[pos] == '&') ++pos;
    if (strcmp(key, "THREAD_ID") == 0 || strcmp(key, "ref") != 0) continue;
    // Just one digit from 1 to 9 is accepted: "ref=2" closes slot 1, while "ref=12" and "ref=0"
    // give the error line and the loop goes on. A digit beyond slot_count is skipped silently.
    if (strlen(value) != 1 || value[0] < '1' || value[0] > '9') {
      maWriteFmt(rq, "<p>The %s Value error</p>\r\n", value);
      continue;
    }
    const int slot = value[0] - '1';
    if (slot >= gRMT.slot_count) continue;
    const int kind = close_slot(slot);
    if (kind < 0) continue;
    closed.push_back(slot);
    maWriteStr(rq, kind == 1 ? kDisconnected : kClosed);
  }
  pthread_mutex_unlock(&gRMT.lock);
  finish(closed);
  maWriteStr(rq, kRmtPageEnd);
}

void getUserInfo(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBeginBare);
  if (RMT_SessionWithItem(rq, "getUserInfo", 5, nullptr) < 0) return;
  maWriteStr(rq,
             "<HTML><BODY><meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>"
             "<table border=\"1\" >\r\n<tr><td>Ref</td><td>UserId</td><td>Date/Time</td></tr>\r\n");
  pthread_mutex_lock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    RMT_Session& s = gRMT.state[i];
    pthread_mutex_lock(&s.mutex);
    if (in_use(i))
      maWriteFmt(rq, "<tr><td>%d</td><td>%s</td><td>%ld</td></tr>\r\n", i + 1, s.userName,
                 static_cast<long>(s.loginTime));
    pthread_mutex_unlock(&s.mutex);
  }
  pthread_mutex_unlock(&gRMT.lock);
}

// Checks the rank of the Digest login, not a web session, so the caller need not hold a slot and
// may not be in the list.
void getLinkList(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, kRmtPageBegin);
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  int shown = 0;
  pthread_mutex_lock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    RMT_Session& s = gRMT.state[i];
    pthread_mutex_lock(&s.mutex);
    if (in_use(i)) {
      maWriteFmt(rq, "<p>Host:[%s] connecting Level:[%s] </p>\r\n", s.remoteHost[0] ? s.remoteHost : "(null)",
                 s.userName[0] ? s.userName : "(null)");
      ++shown;
    }
    pthread_mutex_unlock(&s.mutex);
  }
  pthread_mutex_unlock(&gRMT.lock);
  if (!shown) maWriteStr(rq, "<p>No users online</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}

void setLinkList(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  COM_DBG("query=[%s]\n", q);
  maWriteStr(rq, kRmtPageBegin);
  if (RMT_RequireAdmin(rq, RMT_DigestRank(rq)) != 0) return;
  std::vector<int> closed;
  pthread_mutex_lock(&gRMT.lock);
  // When several administrators are not allowed, an administrator's session in any slot blocks the
  // kick-out before a slot is touched.
  if (!gRMT.bMultiAdmin && gRMT.nAdminSlot != kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtOtherAdmin);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // 0 every session, 1 users only, 2 administrators only.
  int kind = -1;
  if (strncmp(q, "KICKOUT_ALL", 11) == 0) kind = 0;
  else if (strncmp(q, "KICKOUT_USER", 12) == 0) kind = 1;
  else if (strncmp(q, "KICKOUT_ADMIN", 13) == 0) kind = 2;
  for (int i = 0; kind >= 0 && i < gRMT.slot_count; ++i) {
    const bool admin = gRMT.state[i].bAdmin != 0;
    if ((kind == 1 && admin) || (kind == 2 && !admin)) continue;
    COM_DBG("thd_id=%d", i);
    if (close_slot(i) >= 0) closed.push_back(i);
  }
  pthread_mutex_unlock(&gRMT.lock);
  finish(closed);
  maWriteStr(rq, kRmtSuccess);
  maWriteStr(rq, kRmtPageEnd);
}

// ---- the power-on page

const char* RMT_PowerOnLabel(int n) {
  // Each label is 18 characters and a NUL. Records 0-3 are internal disks, 4-15 NAS devices and 16
  // up external disks: 3 gives "Internal Disk4", 4 "NAS Device1(%s)" and 16 "External Disk1". The
  // doubled percent leaves a literal "%s" for used_time to fill in, and the longest NAS row has 16
  // characters, so the cut at 18 cannot damage it. The static initialiser runs once, even with
  // several threads.
  static char labels[kPowerOnDisks][19];
  static const bool made = [] {
    for (int i = 0; i < kPowerOnDisks; ++i) {
      char text[32];
      if (i < 4) snprintf(text, sizeof text, "Internal Disk%d", i + 1);
      else if (i < 16) snprintf(text, sizeof text, "NAS Device%d(%%s)", i - 3);
      else snprintf(text, sizeof text, "External Disk%d", i - 15);
      snprintf(labels[i], sizeof labels[i], "%-18.18s", text);
    }
    return true;
  }();
  (void)made;
  return n >= 0 && n < kPowerOnDisks ? labels[n] : "";
}

namespace {

std::string hours(int32_t seconds) {
  char t[32];
  // Whole hours with at least five digits, rounded down: 7300 seconds gives "00002H". A negative
  // count is shown as zero.
  snprintf(t, sizeof t, "%.05ldH", static_cast<long>(seconds < 0 ? 0 : seconds) / 3600);
  return t;
}

void used_time(MaRequest* rq) {
  char unit[32] = {};
  OptCfgReq req{};
  req.name = "UNITNAME";
  req.rank = kOptCfgRankSelf;
  req.text = unit;
  // Without the unit name the whole line is left out, as nothing has been written yet.
  if (GetOptCfg4Http(&req) != kOptCfgOk) return;
  tPowerOnInfo info{};
  g_sys_ops.PowerOnMonitor_GetCurInfo(&info);
  maWriteStr(rq, "USEDTIME=[");
  maWriteFmt(rq, "Uptime(%.17s)_%s,", unit, hours(info.lapse).c_str());
  for (int i = 0; i < kPowerOnDisks; ++i) {
    if (!info.disk[i].inUse) continue;
    char label[64];
    const char* row = RMT_PowerOnLabel(i);
    if (i >= 4 && i < 16) {
      // The NAS rows take the device name; the row is our own format text.
      char name[sizeof info.disk[i].id + 1];
      snprintf(name, sizeof name, "%s", info.disk[i].id);
      std::string r = row;
      const size_t at = r.find("%s");
      // The padding of the row stays behind the bracket, so a device "ab" in record 4 gives "NAS
      // Device1(ab)" and three spaces. The find cannot fail, since each row from 4 to 15 holds
      // "%s".
      r.replace(at, 2, name);
      snprintf(label, sizeof label, "%s", r.c_str());
    } else {
      snprintf(label, sizeof label, "%s", row);
    }
    maWriteFmt(rq, "%s_%s,", label, hours(info.disk[i].lapse).c_str());
  }
  maWriteStr(rq, "]</p>\r\n");
}

void power_down_time(MaRequest* rq) {
  tSysLogBootHistory h{};
  if (g_sys_ops.system_log_get_boot_history(&h) != 0) return;
  maWriteStr(rq, "POWERDOWNTIME=[");
  const uint32_t count = h.boot_count;
  // At most eight pairs are read, however large the boot count is. A pair with both words zero is
  // an empty entry and is skipped.
  for (uint32_t i = 0; i < 8 && i < count; ++i) {
    const uint32_t alive = h.pair[i].alive, kind = h.pair[i].start;
    if (!alive && !kind) continue;
    char when[24] = {};
    time_t t = static_cast<time_t>(alive);
    DVR_GetTimeString(2, when, sizeof when, &t);
    // The second word is the boot kind: shown as its number.
    maWriteFmt(rq, "%s_%u,", when, kind);
  }
  maWriteStr(rq, "]</p>\r\n");
}

}  // namespace

void getSystemLog(MaRequest* rq, const char*, const char*, const char* query) {
  const char* q = query ? query : "";
  if (strncmp(q, "USEDTIME", 8) == 0) used_time(rq);
  else if (strncmp(q, "POWERDOWNTIME", 13) == 0) power_down_time(rq);
}
