// The forms around the stream: single pictures, snapshots, the audio
// selection, the time of the last send, the MAC address and the GPS
// sentence that remote playback stores for its viewer.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"
#include "core/playback.h"
#include "core/user_priv.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"
#include "web/rmt_stream_forms.h"
#include "web/rmt_video.h"

namespace {

// Used twice by getSnapshot, to allocate the slot and as the session's stored privilege, so both
// see the same rank.
constexpr int kSnapshotRank = 50;
constexpr int kCmdArchiveOn = 14;
// Held by getSnapshot from before the slot is allocated until getVideo returns, so one snapshot
// runs at a time and the next request waits. It is taken before the global lock; taking it with
// that lock already held would reverse the order and could deadlock.
pthread_mutex_t g_snapshot_mu = PTHREAD_MUTEX_INITIALIZER;

void write_page(MaRequest* rq, const char* title, const char* body) {
  maWriteFmt(rq, "<HTML><TITLE>%s</TITLE><BODY>\r\n", title);
  maWriteStr(rq, body);
  maWriteStr(rq, kRmtPageEnd);
}

// A prefix test, so text after the word does not matter: "ON" and "ON&x" both match "ON", while
// "OFF" does not.
bool starts(const std::string& v, const char* word) { return strncmp(v.c_str(), word, strlen(word)) == 0; }

// The request's session slot with the global lock held, or kRmtNoSlot
// (lock released) after the authentication error page.
int find_session(MaRequest* rq, int* rank) {
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, rank);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    write_page(rq, "Authertication Error", kRmtAuthError);
  }
  return slot;
}


// The stream kind a snapshot takes, or -1 when the unit has none for it.
int snapshot_stream_type() {
  const StateDesc* sd = gRMT.sd;
  if (!sd) return -1;
  const uint32_t model = sd->model_id;
  // The model and chip tests come first, so the configuration word counts only when they fail.
  // Bits 18-19 of that big-endian word must then be 1: 0x00040000 >> 18 & 3 gives 1 and kind 0,
  // while 0x00080000 gives 2 and the result is -1.
  if ((model == 96 || model == 104 || model == 120) && sd->dual_stream) return 1;
  if (model == 8 && sd->TotalChips == 1) return 1;
  const bool known = model == 8 || model == 96 || model == 104 || model == 120;
  if (known && pCfg && ((rd_be32(pCfg->raw, kCfgRecMode) >> 18) & 3) == 1) return 0;
  return -1;
}

}  // namespace

// Playback and export are refused when DVR_CheckUserPriv returns nonzero for the rank, and the
// literal "none" is refused for everyone. Any other word passes, so a new action that needs a
// privilege must get its own test here.
const char* RMT_RefusedAction(const char* action, int rank) {
  const char* caller = "getVideo";
  if (strcmp(action, "playback") == 0 && DVR_CheckUserPriv(caller, rank, 0) != 0)
    return "ERR 403: inenough privlege for remote playback!\n";
  if (strcmp(action, "export") == 0 && DVR_CheckUserPriv(caller, rank, kPrivItemExport) != 0)
    return "ERR 403: inenough privlege for remote export!\n";
  if (strcmp(action, "none") == 0) return "Forbidden: action not specified!\n";
  return nullptr;
}

void getIframe(MaRequest* rq, const char* script, const char* path, const char* query) {
  int rank = 0;
  const int slot = find_session(rq, &rank);
  if (slot == kRmtNoSlot) return;
  // Only whether a text came back matters here; the text itself is dropped and the client gets a
  // plain 403. The global lock from find_session is still held and has to be released on this path
  // too.
  if (RMT_RefusedAction(RMT_GetVar(rq, "action", "none"), rank)) {
    pthread_mutex_unlock(&gRMT.lock);
    maSetResponseCode(rq, 403);
    return;
  }
  RMT_Session& s = gRMT.state[slot];
  // The slot mutex is taken while the global lock still pins the slot found above. Both are
  // released before getVideo runs.
  pthread_mutex_lock(&s.mutex);
  // One single picture at a time per session.
  const bool busy = s.oneShot != 0 && s.oneShot != 2;
  // Test and set happen under one hold of the mutex, so two requests for the same session cannot
  // both claim the picture. 0 and 2 count as free; with another value the request ends without
  // calling getVideo.
  if (!busy) s.oneShot = 1;
  pthread_mutex_unlock(&s.mutex);
  pthread_mutex_unlock(&gRMT.lock);
  if (!busy) getVideo(rq, script, path, query);
}

void getIvop(MaRequest* rq, const char* script, const char* path, const char* query) {
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  // Without a session the kind is 0, which leads to getIframe; that looks the session up again and
  // writes the authentication error page. The kind is copied out under the lock because both
  // targets run after it is released.
  const int kind = slot == kRmtNoSlot ? 0 : gRMT.state[slot].loginKind;
  pthread_mutex_unlock(&gRMT.lock);
  if (kind == 1)
    getVideo(rq, script, path, query);
  else
    getIframe(rq, script, path, query);
}

void getSnapshot(MaRequest* rq, const char* script, const char* path, const char* query) {
  COM_DBG("URI: [%s]\n", RMT_GetVar(rq, "REQUEST_URI", path ? path : ""));
  // A live picture only for a user of the users file.
  if (WEB_CheckDigest(rq) != 0) return;
  const int type = snapshot_stream_type();
  if (type < 0) {
    write_page(rq, "Function Unsupported", "<H2>Dual streaming is required for snapshot</H2>\r\n");
    return;
  }
  const int ch = atoi(RMT_GetVar(rq, "channel", "0"));
  // Channels count from 1 here. The check must precede the shift by ch - 1 below, which would be
  // undefined for 0.
  if (ch < 1 || ch > gRMT.channels || ch > kRmtStreamChannels) {
    write_page(rq, "Invalid Channel", "<H2>Invalid channel is requested</H2>\r\n");
    return;
  }
  pthread_mutex_lock(&g_snapshot_mu);
  pthread_mutex_lock(&gRMT.lock);
  // The session count is tested and the slot taken under the same hold of the global lock, so the
  // count cannot change in between.
  const int slot = gRMT.sessions < gRMT.slot_count ? RMT_AllocSlot(kSnapshotRank) : -1;
  RMT_Session* s = slot >= 0 ? &gRMT.state[slot] : nullptr;
  if (s) pthread_mutex_lock(&s->mutex);
  const char* id = s ? RMT_NewSessionID(slot) : nullptr;
  // Covers both a missing slot and a missing session id. The counters have not been raised yet, so
  // unlocking is all there is to undo.
  if (!id) {
    if (s) pthread_mutex_unlock(&s->mutex);
    pthread_mutex_unlock(&gRMT.lock);
    pthread_mutex_unlock(&g_snapshot_mu);
    write_page(rq, "connecting full", "<p>connecting full</p>\n");
    return;
  }
  snprintf(s->remoteHost, sizeof s->remoteHost, "%s", RMT_GetVar(rq, "REMOTE_HOST", "127.0.0.1"));
  snprintf(s->userName, sizeof s->userName, "user");
  s->privilege = kSnapshotRank;
  s->bUsed = 1;
  s->closing = 0;
  s->bAdmin = s->bLimited = 0;
  // Bit 0 is channel 1: a request for channel 3 gives the mask 0x4.
  s->liveChMask = 1u << (ch - 1);
  const int n = gRMT.channels < 32 ? gRMT.channels : 32;
  // One bit per channel, so 16 channels give 0xFFFF. 32 needs its own case because shifting a
  // 32-bit value by 32 is undefined.
  gRmtStream[slot].iwait = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  s->loginKind = 1;
  s->viewMode = 0;
  s->streamType = static_cast<uint8_t>(type);
  s->bAllowP = s->bAllowB = s->bAudio = 0;
  // Ours, so that a THREAD_ID in the query cannot name another session.
  maSetVar(rq, MA_FORM_OBJ, "THREAD_ID", id);
  // The ring is emptied before the locks are dropped, so the reader does not start on blocks left
  // from the slot's earlier use.
  RMT_ClearRing(slot);
  bw_calcualte(kBwReset, slot, 0, -1);
  RMT_WatchDog(0, slot);
  s->oneShot = 1;
  ++gRMT.sessions;
  ++gRMT.non_admin;
  // Both locks go before the stream starts, as getVideo may run long and other sessions need them;
  // only the snapshot mutex stays held.
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_unlock(&gRMT.lock);
  getVideo(rq, script, path, query);
  pthread_mutex_unlock(&g_snapshot_mu);
}

void setAudio(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  // A slot of 0 or more comes back with its mutex held, so each path below has to unlock it.
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  RMT_Session& s = gRMT.state[slot];
  if (!s.bUsed || s.closing) {
    pthread_mutex_unlock(&s.mutex);
    maWriteStr(rq, "<p>Not available THREAD_ID</p>\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // Cleared for each request, so channels from an earlier FOLLOW do not survive a change to ON,
  // OFF or ALL.
  for (int32_t& c : s.audioMap) c = -1;
  const bool on = starts(v, "ON"), off = starts(v, "OFF"), all = starts(v, "ALL"), follow = starts(v, "FOLLOW");
  if (!on && !off && !all && !follow) {
    pthread_mutex_unlock(&s.mutex);
    maWriteStr(rq, "<p>command error: must be ALL, ON , FOLLOW or OFF</p>\r\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  s.bAudio = off ? 0 : 1;
  // The id is kept because the slot may be given to another session while the mutex is released.
  // It is compared after relocking, and the result is applied only if the same session is still
  // there.
  char id[sizeof s.sessionId];
  memcpy(id, s.sessionId, sizeof id);
  // Left before the worker is asked: the distributor never waits for it.
  pthread_mutex_unlock(&s.mutex);
  const int cmd = all ? kCmdArchiveOn : kPbCmdArchiveOff;
  const int rc = RMT_PbOps()->WebPlayback_IssueCommand(cmd, 1000, 0, static_cast<uint32_t>(slot), nullptr, nullptr);
  pthread_mutex_lock(&s.mutex);
  if (rc == 0 && s.bUsed && strncmp(s.sessionId, id, sizeof id) == 0) {
    // viewMode 2 marks archive audio: ALL sets it, and the other words reset it to 0 only from 2,
    // leaving other modes alone. This comes before the FOLLOW step, which picks its mask by
    // viewMode.
    if (all)
      s.viewMode = 2;
    else if (s.viewMode == 2)
      s.viewMode = 0;
    if (follow) {
      // The set bits are packed to the front in channel order: mask 0x0A gives audioMap 1, 3 and
      // leaves the rest at -1.
      const uint32_t mask = s.viewMode != 0 ? s.pbChMask : s.liveChMask;
      int k = 0;
      for (int c = 0; c < 32; ++c)
        if ((mask >> c) & 1) s.audioMap[k++] = c;
    }
  }
  pthread_mutex_unlock(&s.mutex);
  if (rc == 0) {
    maWriteStr(rq, kRmtSuccess);
  } else {
    COM_DBG(all ? "WebPlayback_IssueCommand ARCHIVE ON  error\n" : "WebPlayback_IssueCommand ARCHIVE OFF  error\n");
    maWriteStr(rq, "<p>command error: timeout</p>\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
}

void getAudio(MaRequest* rq, const char*, const char*, const char*) {
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  const RMT_Session& s = gRMT.state[slot];
  // FOLLOW is not stored as such but read off the map, where one entry of 0 or more is enough. ALL
  // is reported as ON, since it sets bAudio and leaves the map at -1.
  bool follow = false;
  for (int32_t c : s.audioMap) follow = follow || c >= 0;
  const char* what = follow ? "FOLLOW" : s.bAudio ? "ON" : "OFF";
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  maWriteFmt(rq, "<p>Audio:[%s]</p>\r\n", what);
  maWriteStr(rq, kRmtPageEnd);
}

void getLiveTime(MaRequest* rq, const char*, const char*, const char*) {
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, nullptr);
  // Copied while the lock is held, then converted in place and written as bare digits after it is
  // released. Without a session the reply has no text.
  time_t t = slot == kRmtNoSlot ? 0 : static_cast<time_t>(gRMT.state[slot].lastSend);
  pthread_mutex_unlock(&gRMT.lock);
  if (slot == kRmtNoSlot) return;
  DVR_ToLocalTime(&t);
  maWriteFmt(rq, "%d", static_cast<int>(t));
}

void getMAC(MaRequest* rq, const char*, const char*, const char*) {
  // Zeroed first, so the bytes printed below are defined even if the lookup fails without filling
  // them.
  uint8_t mac[6] = {};
  if (RMT_VideoOps()->query_ip_get_mac("eth0", mac) != 0) COM_DBG("[%s() %d] no MAC address of eth0\n", __func__, __LINE__);
  maWriteStr(rq, kRmtPageBegin);
  maWriteFmt(rq, "<p>MAC=%02x:%02x:%02x:%02x:%02x:%02x</p>\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  maWriteStr(rq, kRmtPageEnd);
}

int RMT_PutGPRMC(int slot, const char* text) {
  if (!text || strncmp(text, "$GPRMC", 6) != 0 || slot < 0 || slot >= gRMT.slot_count || slot >= kRmtMaxSlots)
    return -1;
  RMT_Session& s = gRMT.state[slot];
  // Taken here, so the caller must not hold it, unlike with RMT_GetGPRMC.
  pthread_mutex_lock(&s.mutex);
  snprintf(s.gprmc, sizeof s.gprmc, "%s", text);
  pthread_mutex_unlock(&s.mutex);
  return 0;
}

int RMT_GetGPRMC(char* out, int slot) {
  if (!out || slot < 0 || slot >= kRmtMaxSlots) return -1;
  const RMT_Session& s = gRMT.state[slot];
  if (s.gprmc[0] == '\0') return -1;
  // Copies the whole field whatever the text length, so out must be at least as large as gprmc.
  memcpy(out, s.gprmc, sizeof s.gprmc);
  out[sizeof s.gprmc - 1] = '\0';
  return 0;
}
