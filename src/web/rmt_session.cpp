/*
 * Creates, finds and ends the web sessions held in gRMT.state, and writes the login pages and the
 * users file. A login is checked, given a slot and a random ID under gRMT.lock, and answered with
 * a page carrying that ID, by which later requests find their slot. Ending takes two steps:
 * force_close_connect clears the session under the locks and marks it closing, then
 * RMT_FinishClose stops its playback worker with no lock held and frees the slot. Where both locks
 * are needed, gRMT.lock is taken before the slot's mutex.
 */
#include "web/rmt_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/md5.h"
#include "common/random_bytes.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/playback.h"
#include "core/user_priv.h"
#include "core/web_users.h"
#include "hal/root_path.h"
#include "net/twoway_audio.h"
#include "ui/optcfg_http.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_request.h"
#include "web/rmt_stream.h"
#include "web/rmt_video.h"

namespace {

// What is left of each slot's life: RMT_WatchDog refills it in mode 0 and takes from it in mode 1.
// Being atomic, it can be refilled and read without the global lock.
std::atomic<int32_t> g_life[kRmtMaxSlots];
// Slots between the two steps of ending: raised by force_close_connect, lowered by
// RMT_FinishClose.
std::atomic<int> g_closing{0};
int32_t g_invalid_logins = 0;  // only the login handler, under g_login_mu
// Latched to 1 once HTML viewing has been accepted; it stays so until RMT_ForgetLoginKeys.
std::atomic<uint32_t> g_html_viewing{0};
pthread_mutex_t g_login_mu = PTHREAD_MUTEX_INITIALIZER;

// 72 characters from '0': digits, upper case, then 'a'-'w' (23 letters).
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvw";
// 59: sizeof also counts the terminator, which must never be drawn.
constexpr int kAlphabetLen = sizeof kAlphabet - 1;

// 64 characters of the alphabet without bias, or -1.
int random_text(char* out) {
  int n = 0;
  // About 236 of 256 byte values are accepted, so one batch of 96 gives some 88 characters and
  // usually suffices; the loop draws again when it does not.
  while (n < kRmtIdLen) {
    uint8_t bytes[96];
    if (COM_RandomBytes(bytes, sizeof bytes) != 0) return -1;
    for (uint8_t b : bytes) {
      // 59 * 4 = 236: the bytes above would favour the first letters.
      if (b >= kAlphabetLen * 4 || n == kRmtIdLen) continue;
      // For example byte 200 gives 200 % 59 = 23, the letter 'N'.
      out[n++] = kAlphabet[b % kAlphabetLen];
    }
  }
  out[kRmtIdLen] = '\0';
  return 0;
}

// Tests the configured count as well as the array bound, so a slot number taken from outside can
// index gRMT.state afterwards.
bool valid_slot(int slot) { return slot >= 0 && slot < gRMT.slot_count && slot < kRmtMaxSlots; }

// ---- login keys

constexpr int kKeys = 32;
struct LoginKey {
  // An empty first character marks a free entry.
  char key[kRmtIdLen + 1];
  int64_t issued_ms;
};
LoginKey g_keys[kKeys];
int g_key_life_s = 600;
pthread_mutex_t g_key_mu = PTHREAD_MUTEX_INITIALIZER;

// Looks at all n bytes even after a difference, so the time taken does not tell how many leading
// characters were right. Both texts must have n readable bytes.
bool same_text(const char* a, const char* b, size_t n) {
  unsigned diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// True once for a key that was issued and has not expired.
bool take_key(const char* key) {
  // same_text below reads kRmtIdLen bytes of key, so a shorter one must be turned away first.
  if (strlen(key) != kRmtIdLen) return false;
  bool found = false;
  pthread_mutex_lock(&g_key_mu);
  const int64_t now = CLK_MonoMs();
  // The walk goes on after a match, so each call also clears all expired entries. The age test is
  // strict: with a life of 600 s a key aged exactly 600000 ms is still taken.
  for (LoginKey& k : g_keys) {
    if (!k.key[0]) continue;
    if (now - k.issued_ms > int64_t{g_key_life_s} * 1000) {
      k.key[0] = '\0';
      continue;
    }
    if (!found && same_text(k.key, key, kRmtIdLen)) {
      found = true;
      k.key[0] = '\0';
    }
  }
  pthread_mutex_unlock(&g_key_mu);
  return found;
}

// A login whose answer never reached its client: nobody holds its key,
// and the slot (the administrator's one) would wait for the watchdog.
void drop_unread_login(const char* id) {
  // The lookup and the close share one hold of the global lock, so the slot cannot pass to another
  // session in between. RMT_FinishClose comes after both unlocks because it takes the same locks
  // itself.
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthIDbyString(id, nullptr);
  int rc = -1;
  if (slot != kRmtNoSlot) {
    pthread_mutex_lock(&gRMT.state[slot].mutex);
    rc = force_close_connect(slot, id);
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
  }
  pthread_mutex_unlock(&gRMT.lock);
  if (rc != 0) return;
  COM_DBG("RMT%d: login answer never read, session closed\n", slot);
  RMT_FinishClose(slot);
}

// ---- page pieces

void write_page(MaRequest* rq, const char* title, const char* body) {
  maWriteFmt(rq, "<HTML><TITLE>%s</TITLE><BODY>\r\n", title);
  maWriteStr(rq, body);
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}

// On failure neither output is written, so callers set their own fallback value.
int read_item(const char* name, uint64_t idx, int32_t* value, const char** text) {
  OptCfgReq req{};
  req.name = name;
  req.arg_idx = idx;
  req.rank = kOptCfgRankSelf;
  if (GetOptCfg4Http(&req) != kOptCfgOk) return -1;
  if (value) *value = req.value;
  if (text) *text = req.text;
  return 0;
}

void write_title(MaRequest* rq, const char* title, bool chinese) {
  if (!chinese) {
    maWriteFmt(rq, "%.*s,", static_cast<int>(kCamTitleSize), title);
    return;
  }
  // The whole field is written, padding included, so the title needs kCamTitleSize readable bytes:
  // "CH1" becomes %43%48%31 followed by a %00 for each remaining byte.
  for (size_t i = 0; i < kCamTitleSize; ++i) maWriteFmt(rq, "%%%02x", static_cast<unsigned char>(title[i]));
  maWriteStr(rq, ",");
}

// Runs with the slot's mutex held, as it reads the session ID from the slot.
void write_key_page(MaRequest* rq, RMT_Session* s, const char* user, const char* password) {
  maWriteStr(rq, "<HTML><TITLE>Login</TITLE><BODY>\r\n");
  maWriteFmt(rq, "<p>ID=[%s]</p>\r\n", s->sessionId);
  maWriteFmt(rq, "<p>MODEL_ID=[%d]</p>\r\n", gRMT.model_id);
  maWriteFmt(rq, "<p>BRAND_ID=[%d]</p>\r\n", gRMT.brand_id);
  maWriteFmt(rq, "<p>CHANNELS=[%d]</p>\r\n", gRMT.channels);
  maWriteFmt(rq, "<p>TOTAL_IPCAM_NUM=[%d]</p>\r\n", gRMT.ipcam);
  maWriteStr(rq, gRMT.pal ? "<p>VIDEO_TYPE=[PAL]</p>\r\n" : "<p>VIDEO_TYPE=[NTSC]</p>\r\n");
  RMT_WriteDomeInfo(rq);
  // RMT_WriteDomeInfo leaves its last bracket open; this closes it. The items below work alike:
  // each string first closes the item before it, so moving one means moving its bracket too.
  maWriteStr(rq, "]</p>\r\n<p>CAMERA_TITLE=[");
  const bool chinese = DVR_IsLangChinese() != 0;
  for (int ch = 0; ch < gRMT.channels; ++ch) {
    const bool ip = ch >= gRMT.analog;
    const char* text = nullptr;
    // Zeroed in full because write_title may print the bytes behind the terminator.
    char title[kCamTitleSize + 1] = {};
    if (read_item(ip ? "IP Camera Title" : "Camera Title", static_cast<uint64_t>(ch), nullptr, &text) == 0 && text)
      snprintf(title, sizeof title, "%s", text);
    else
      snprintf(title, sizeof title, "CH%d", ch + 1);
    write_title(rq, title, chinese);
  }
  maWriteFmt(rq, "]</p>\r\n<p>TOTAL_PPS=[%d", gRMT.total_pps);
  for (const char* name : {"Date Display Mode", "Time Display Mode", "Date/Time Order"}) {
    int32_t v = 0;
    // Without this reset a failed read would print the previous item's value.
    if (read_item(name, 0, &v, nullptr) != 0) v = 0;
    maWriteFmt(rq, "]</p>\r\n<p>%s=[%d", name, v);
  }
  int32_t v = 0;
  maWriteFmt(rq, "]</p>\r\n<p>MJPEG=[%d", read_item("JPEG_TYPE", 0, &v, nullptr) == 0 ? v : 0);
  maWriteFmt(rq, "]</p>\r\n<p>TRANSCODER=[%d", read_item("TRANSCODER", 0, &v, nullptr) == 0 ? v : 0);
  maWriteStr(rq, "]</p>\r\n<p>AUDIOSTATE=[");
  for (int ch = 0; ch < gRMT.channels; ++ch) {
    if (read_item("Audio Association", static_cast<uint64_t>(ch), &v, nullptr) != 0) v = 0;
    // 4 is reported as 3 and 5 as 0; other values go out unchanged.
    maWriteFmt(rq, "%d,", v == 4 ? 3 : v == 5 ? 0 : v);
  }
  maWriteStr(rq, "]</p>\r\n<p>TEXTSTATE=[1");
  struct stat st;
  // The UIPACKAGE item appears only when the file exists, with its size in bytes as the value.
  if (ROOT_Stat("/var/www/cgi-video/UIPackage", &st) == 0) {
    COM_DBG("UIPACKAGe found size=%d!\n", static_cast<int>(st.st_size));
    maWriteFmt(rq, "]</p>\r\n<p>UIPACKAGE=[%d", static_cast<int>(st.st_size));
  }
  maWriteStr(rq, "]</p>\r\n");
  char realm[80] = {};
  const char* details = maGetAuthDetails(rq);
  if (const char* r = details ? strstr(details, "realm=\"") : nullptr) {
    // Skips the 7 characters of realm=" so that the copy starts at the value. It ends at the
    // closing quote, at the end of the text or at 79 characters; without a realm the text stays
    // empty.
    r += 7;
    size_t n = 0;
    while (r[n] && r[n] != '"' && n < sizeof realm - 1) ++n;
    memcpy(realm, r, n);
  }
  char a1[256];
  // The Digest authentication form user:realm:password, whose MD5 is HA1. The plain text is wiped
  // as soon as the hash is made.
  snprintf(a1, sizeof a1, "%s:%s:%s", user, realm, password ? password : "");
  char ha1[33] = {};
  COM_MakeStrMD5(ha1, a1);
  memset(a1, 0, sizeof a1);
  maWriteFmt(rq, "<p>Username=[%s]</p>\r\n", user);
  maWriteFmt(rq, "<p>HA1=[%s]</p>\r\n", ha1);
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}

// The stored password of a user-table entry, cut at its field.
void stored_password(const tUserRecord& u, char out[16]) {
  // The precision bounds the read, since a password that fills its field has no terminator; the
  // result is cut at 15 characters.
  snprintf(out, 16, "%.*s", static_cast<int>(sizeof u.password), u.password);
}

// Returns a copy, made with memcpy because the table lies at a byte offset in the raw block. The
// caller has to check pCfg and keep i below kCfgUserCount.
tUserRecord user_entry(int i) {
  tUserRecord u;
  memcpy(&u, pCfg->raw + kCfgUsers + sizeof(tUserRecord) * static_cast<size_t>(i), sizeof u);
  return u;
}

// "/mlogin.get": the answer checked against a key the unit issued. The
// user name, or "" when refused.
std::string check_mlogin(MaRequest* rq) {
  // The key buffer is much larger than a key, so an overlong key keeps its wrong length and is
  // refused, instead of being cut down to one that fits.
  char account[64], passwd[256], key[256];
  snprintf(account, sizeof account, "%s", RMT_GetVar(rq, "account", ""));
  snprintf(passwd, sizeof passwd, "%s", RMT_GetVar(rq, "passwd", ""));
  snprintf(key, sizeof key, "%s", RMT_GetVar(rq, "key", ""));
  if (strlen(key) != kRmtIdLen || !account[0] || !passwd[0]) return "";
  // Spent on any try, so a captured answer cannot be replayed.
  if (!take_key(key)) return "";
  bool pass = false;
  // No early exit on a name match: when several entries carry the same name, the password of any
  // of them is accepted.
  for (int i = 0; i < kCfgUserCount && pCfg; ++i) {
    const tUserRecord u = user_entry(i);
    char name[16];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof u.name), u.name);
    if (strcmp(name, account) != 0) continue;
    char pw[16], mac[33] = {};
    stored_password(u, pw);
    hmac_md5_hex(reinterpret_cast<const uint8_t*>(pw), static_cast<int>(strlen(pw)),
                 reinterpret_cast<const uint8_t*>(key), kRmtIdLen, mac);
    memset(pw, 0, sizeof pw);
    // The answer has to be the 32 hex digits in the same letter case as hmac_md5_hex writes them.
    // The length test comes first because same_text reads 32 bytes of it.
    if (strlen(passwd) == 32 && same_text(mac, passwd, 32)) pass = true;
  }
  return pass ? account : "";
}

// The sub-stream flag, or -1 when HTML viewing is refused.
int second_stream_check() {
  // With a second stream the result is 1 and the latch is set. Without one the result is 0 if the
  // latch was already set or the recording mode allows it.
  int sub = 0;
  if (RMT_SecondStreamModel(false)) {
    sub = 1;
    g_html_viewing = 1;
  }
  if (g_html_viewing == 0) {
    // Bits 18 and 19 must read 01: 0x40000 passes, while 0, 0x80000 and 0xC0000 are refused.
    if (pCfg && (rd_be32(pCfg->raw, kCfgRecMode) & 0xC0000u) == 0x40000u) {
      g_html_viewing = 1;
    } else {
      return -1;
    }
  }
  return sub;
}

void refuse_mlogin(MaRequest* rq) {
  pthread_mutex_lock(&g_login_mu);
  // The first three refusals raise the count to 3 and answer at once. The fourth finds 3 > 2,
  // restarts the count at 1 and waits; without a success in between, the seventh is the next to
  // wait.
  const bool delay = g_invalid_logins > 2;
  if (delay) g_invalid_logins = 0;
  ++g_invalid_logins;
  pthread_mutex_unlock(&g_login_mu);
  if (delay) {
    COM_DBG("[%s() %d] Too many invalid login! Attack?? sleep 10 sec for security reason\n", __func__, __LINE__);
    // Slept after the unlock, so other logins are not held up behind this one.
    CLK_SleepMs(10000);
  }
  write_page(rq, "Authertication Error", "<H2>Authentication Error. Access Denied</H2>\r\n");
}

}  // namespace

// ---- lookup and slots

int getAuthIDbyString(const char* id, int* priv) {
  // Set before the search, so a failed lookup leaves privilege 0 and not an old value. The callers
  // hold gRMT.lock while the table is searched.
  if (priv) *priv = 0;
  if (id && *id) {
    for (int i = 0; i < gRMT.slot_count && i < kRmtMaxSlots; ++i) {
      const RMT_Session& s = gRMT.state[i];
      // A closing slot still has bUsed set but no longer belongs to a client, so it must not be
      // found.
      if (!s.bUsed || s.closing || !s.sessionId[0]) continue;
      if (strncmp(s.sessionId, id, kRmtIdLen) == 0) {
        if (priv) *priv = s.privilege;
        return i;
      }
    }
  }
  // A key that names no session may still be one that did: never logged.
  COM_DBG("Can't find corresponding THREAD_ID [%s]\n", id && *id ? "********" : "");
  return kRmtNoSlot;
}

// A request without THREAD_ID searches for "255", which no ID of full length can equal.
int getAuthID(MaRequest* rq, int* priv) { return getAuthIDbyString(RMT_GetVar(rq, "THREAD_ID", "255"), priv); }

int RMT_AllocSlot(int rank) {
  // Slot 0 is kept for the administrator rank; others start at 1, so with slot_count 1 they get
  // -1. The slot is not reserved here: the caller holds gRMT.lock until it has set bUsed.
  for (int i = rank == kRmtAdminRank ? 0 : 1; i < gRMT.slot_count && i < kRmtMaxSlots; ++i)
    if (!gRMT.state[i].bUsed) return i;
  return -1;
}

// Writes the ID straight into the slot and returns a pointer to it, so the text lasts only until
// the session is closed. On failure the slot has an empty ID, which no lookup matches.
const char* RMT_NewSessionID(int slot) {
  if (!valid_slot(slot)) return nullptr;
  char* id = gRMT.state[slot].sessionId;
  if (random_text(id) != 0) {
    id[0] = '\0';
    return nullptr;
  }
  return id;
}

int RMT_GetSlotPriv(int slot) { return valid_slot(slot) ? gRMT.state[slot].privilege : 0; }
// An invalid slot number counts as free (1).
int RMT_IsSlotFree(int slot) { return valid_slot(slot) && gRMT.state[slot].bUsed ? 0 : 1; }

int RMT_CovertAuthorized(int slot) {
  if (!valid_slot(slot) || !pCfg) return 0;
  const uint8_t* raw = pCfg->raw;
  if (!(raw[kCfgPassword] & 1) || (raw[kCfgPrivs] & 0xF0) == 0) return 0;
  // The configured byte is compared as a signed value: 0xFF counts as -1, so an authLevel of 0
  // meets it.
  return gRMT.state[slot].authLevel >= static_cast<int8_t>(raw[kCfgPrivs + 3]) ? 1 : 0;
}

int RMT_SlotLife(int slot) { return slot >= 0 && slot < kRmtMaxSlots ? g_life[slot].load() : 0; }
int RMT_ClosesPending() { return g_closing.load(); }

// ---- ending sessions

int force_close_connect(int slot, const char* id) {
  // Called with gRMT.lock and the slot's mutex held. A return of 0 obliges the caller to run
  // RMT_FinishClose, or its Later form, after releasing them; otherwise the slot stays taken. A
  // second close returns -1, so the counters below go down once per session.
  RMT_Session* s = valid_slot(slot) ? &gRMT.state[slot] : nullptr;
  if (!s || !s->bUsed || s->closing || !id || strncmp(s->sessionId, id, sizeof s->sessionId) != 0) {
    COM_DBG("failed to close auth[********] global[%d]\n", slot);
    return -1;
  }
  memset(s->userName, 0, sizeof s->userName);
  memset(s->sessionId, 0, sizeof s->sessionId);
  tRmtStream& st = gRmtStream[slot];
  // The bandwidth a paused playback lent comes back.
  if (s->PreBwOfPBAdv == 1) s->bAllowP = s->bAllowB = 0;
  // 1 takes back both P and B, 2 only B.
  if (s->PreBwOfPBAdv == 2) s->bAllowB = 0;
  s->PreBwOfPBAdv = 0;
  st.paused = 0;
  s->viewMode = 0;
  if (s->bAdmin) {
    s->bLimited = 0;
    s->bAdmin = 0;
    bool admin = false;
    // Several administrators may be logged in when bMultiAdmin is set, so the admin slot is given
    // up only when no slot has bAdmin left.
    for (int i = 0; i < gRMT.slot_count; ++i) admin = admin || gRMT.state[i].bAdmin;
    if (!admin) gRMT.nAdminSlot = kRmtNoSlot;
  } else {
    // Undoes what getLogin counted. An administrator's bLimited was never added to
    // limited_sessions, so the branch above clears it without a decrement.
    --gRMT.non_admin;
    if (s->bLimited) {
      --gRMT.limited_sessions;
      s->bLimited = 0;
    }
  }
  if (gRMT.nTalkSlot == slot) {
    // Only a running talk is paused: a module that is paused, closed or
    // being destroyed is left as it is.
    if (GetTwoWayThreadState() == TWOWAY_AUDIO_STS_RUN && SetTwoWayThreadState(TWOWAY_AUDIO_STS_PAUSE) == 0)
      COM_DBG("two-way audio paused\n");
    gRMT.nTalkSlot = kRmtNoSlot;
  }
  st.blocked = 0;
  --gRMT.sessions;
  s->bStreaming = 0;
  st.ch_count = 0;
  s->liveChMask = 0;
  s->oneShot = 0;
  s->streamType = 0;
  s->vstreamLevel = 0;
  s->vsPass = 1;
  s->vsCycle = 1;
  // bUsed stays set on purpose: RMT_AllocSlot must not hand the slot out again while its playback
  // worker may still be running.
  s->closing = 1;
  ++g_closing;
  bw_calcualte(kBwReset, slot, 0, -1);
  COM_DBG("[%s() %d] RMT%d exits successfully\n", __func__, __LINE__, slot);
  // The last session out switches off the output that getLogin switched on.
  if (gRMT.sessions <= 0) DVR_SetExtIOOutput(5, 0);
  return 0;
}

void RMT_FinishCloseLater(int slot) {
  // The caller must not wait for a worker (the record thread, or the worker
  // itself offering a frame): a helper stops it.
  std::thread([slot] { RMT_FinishClose(slot); }).detach();
}

void RMT_FinishClose(int slot) {
  // Must be called with neither lock held: it takes both below, and the stop command waits on a
  // worker.
  if (!valid_slot(slot)) return;
  // The result is not used: the session is over whether or not it confirms.
  RMT_PbOps()->WebPlayback_IssueCommand(kPbCmdStop, 5000, 0, static_cast<uint32_t>(slot), nullptr, nullptr);
  pthread_mutex_lock(&gRMT.lock);
  RMT_Session* s = &gRMT.state[slot];
  pthread_mutex_lock(&s->mutex);
  // Only a slot still marked closing is freed, so a repeated call changes neither the slot nor
  // g_closing.
  if (s->closing) {
    s->closing = 0;
    s->bUsed = 0;
    --g_closing;
  }
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_unlock(&gRMT.lock);
}

int RMT_WatchDog(int mode, int value) {
  if (mode == 0) {
    // In mode 0 value is a slot number, whose life is refilled. No lock is taken, so getLogin can
    // call this while holding the slot's mutex.
    if (value >= 0 && value < kRmtMaxSlots) g_life[value] = kRmtLife;
    return 0;
  }
  if (mode != 1 || gRMT.slot_count <= 0) return 0;
  int ended[kRmtMaxSlots];
  int n = 0;
  pthread_mutex_lock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    RMT_Session* s = &gRMT.state[i];
    pthread_mutex_lock(&s->mutex);
    // In mode 1 value is the amount taken from each live session. With 3 left and steps of 1, the
    // third call reaches 0 and ends the session.
    if (s->bUsed && !s->closing && (g_life[i] -= value) < 1) {
      COM_DBG("RMT%d seems dead! Force it disconnected!\n", i);
      char id[sizeof s->sessionId];
      memcpy(id, s->sessionId, sizeof id);
      if (force_close_connect(i, id) == 0) ended[n++] = i;
    }
    pthread_mutex_unlock(&s->mutex);
  }
  pthread_mutex_unlock(&gRMT.lock);
  // Started after the global lock is released, as each helper thread needs that lock to free its
  // slot.
  for (int k = 0; k < n; ++k) RMT_FinishCloseLater(ended[k]);
  return 0;
}

void RMT_CloseAllSessions() {
  int ended[kRmtMaxSlots];
  int n = 0;
  pthread_mutex_lock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    RMT_Session* s = &gRMT.state[i];
    pthread_mutex_lock(&s->mutex);
    char id[sizeof s->sessionId];
    memcpy(id, s->sessionId, sizeof id);
    if (s->bUsed && !s->closing && force_close_connect(i, id) == 0) ended[n++] = i;
    pthread_mutex_unlock(&s->mutex);
  }
  pthread_mutex_unlock(&gRMT.lock);
  // Unlike the watchdog, this finishes each close in the calling thread, so the stop commands have
  // been issued and the slots freed on return.
  for (int k = 0; k < n; ++k) RMT_FinishClose(ended[k]);
}

namespace {

// Stops the remote playbacks with no lock held while the workers answer.
void stop_playbacks() {
  bool playing[kRmtMaxSlots] = {};
  pthread_mutex_lock(&gRMT.lock);
  // Notes the playing slots under the lock, so the commands below can wait without blocking logins
  // and lookups.
  for (int i = 0; i < gRMT.slot_count; ++i)
    playing[i] = gRMT.state[i].bUsed && !gRMT.state[i].closing && gRMT.state[i].viewMode != 0;
  pthread_mutex_unlock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i) {
    if (!playing[i]) continue;
    if (RMT_PbOps()->WebPlayback_IssueCommand(kPbCmdStop, 1000, 0, static_cast<uint32_t>(i), nullptr, nullptr) != 0) {
      COM_DBG("WebPlayback_IssueCommand STOP error\n");
      // viewMode keeps its value when the stop fails, so the slot still counts as playing for a
      // later call.
      continue;
    }
    pthread_mutex_lock(&gRMT.state[i].mutex);
    gRMT.state[i].viewMode = 0;
    pthread_mutex_unlock(&gRMT.state[i].mutex);
  }
}

// Counts closing slots too, since bUsed falls only in RMT_FinishClose.
int sessions_in_use() {
  int n = 0;
  pthread_mutex_lock(&gRMT.lock);
  for (int i = 0; i < gRMT.slot_count; ++i)
    if (gRMT.state[i].bUsed) {
      COM_DBG("gRMT.state[%d].bUsed is alive~~~\n", i);
      ++n;
    }
  pthread_mutex_unlock(&gRMT.lock);
  return n;
}

}  // namespace

int RMT_Kickout() {
  stop_playbacks();
  // Stays set afterwards; this function does not clear it.
  gRMT.bStop = 1;
  int left = 0;
  // The sessions need the global lock to end: wait with it released.
  for (int pass = 0; pass < 5; ++pass) {
    // Five waits of 500 ms, so about 2.5 s at most on top of the stop commands.
    CLK_SleepMs(500);
    left = sessions_in_use();
    if (left == 0) break;
  }
  // 0 when all sessions have gone, otherwise the negative number of those left: two give -2.
  return -left;
}

int RMT_SetPurgeFlag() {
  gRMT.bPurge = 1;
  // The flag is raised first, then the running playbacks are stopped; the sessions themselves stay
  // logged in.
  if (gRMT.slot_count > 0) stop_playbacks();
  return 0;
}

int RMT_ClearPurgeFlag() {
  gRMT.bPurge = 0;
  return 0;
}

// ---- login keys

int RMT_IssueLoginKey(char key[kRmtIdLen + 1]) {
  // Drawn before the lock is taken. On failure the caller's buffer is an empty text and the store
  // is unchanged.
  if (random_text(key) != 0) {
    key[0] = '\0';
    return -1;
  }
  pthread_mutex_lock(&g_key_mu);
  // A full store gives up its oldest key.
  LoginKey* slot = &g_keys[0];
  // The first free entry wins. If all 32 are taken, the scan ends with the smallest issued_ms, and
  // the key held there stops working at once.
  for (LoginKey& k : g_keys) {
    if (!k.key[0]) {
      slot = &k;
      break;
    }
    if (k.issued_ms < slot->issued_ms) slot = &k;
  }
  memcpy(slot->key, key, kRmtIdLen + 1);
  slot->issued_ms = CLK_MonoMs();
  pthread_mutex_unlock(&g_key_mu);
  return 0;
}

void RMT_SetLoginKeyLife(int seconds) {
  pthread_mutex_lock(&g_key_mu);
  // Also applies to keys already issued, as their age is measured when they are used: lowering 600
  // to 60 ends a key that is 61 s old.
  g_key_life_s = seconds;
  pthread_mutex_unlock(&g_key_mu);
}

void RMT_ForgetLoginKeys() {
  pthread_mutex_lock(&g_key_mu);
  memset(g_keys, 0, sizeof g_keys);
  pthread_mutex_unlock(&g_key_mu);
  pthread_mutex_lock(&g_login_mu);
  g_invalid_logins = 0;
  pthread_mutex_unlock(&g_login_mu);
  // HTML viewing has to pass second_stream_check afresh after this.
  g_html_viewing = 0;
}

// ---- the logins

void getLogin(MaRequest* rq, const char*, const char* path, const char*) {
  int kind = 0;
  int sub = 0;
  std::string user;
  // Both paths are compared over their 11 characters only, so a longer path with the same start is
  // accepted too. Here the user name comes from the server's own authentication; for "/mlogin.get"
  // check_mlogin has to prove it.
  if (path && strncmp(path, "/auth/login", 11) == 0) {
    kind = 2;
    user = maGetUserName(rq);
  } else if (path && strncmp(path, "/mlogin.get", 11) == 0) {
    kind = 1;
    user = check_mlogin(rq);
    if (user.empty()) {
      refuse_mlogin(rq);
      return;
    }
    // The login key has been spent by now, so a client refused here needs a new key for its next
    // try.
    sub = second_stream_check();
    if (sub < 0) {
      maWriteStr(rq, "<HTML><TITLE>Function Unsupported</TITLE><BODY>\r\n");
      maWriteStr(rq, "<H2>Dual streaming is required for HTML viewing</H2>\r\n");
      maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
      return;
    }
    pthread_mutex_lock(&g_login_mu);
    g_invalid_logins = 0;
    pthread_mutex_unlock(&g_login_mu);
  } else {
    COM_DBG("[%s() %d] Unauthorized URL! Attack?? sleep 10 sec for security reason\n", __func__, __LINE__);
    CLK_SleepMs(10000);
    write_page(rq, "Unauthorized URL", "<H2>Unauthorized URL. Access Denied</H2>\r\n");
    return;
  }
  char* stored = nullptr;
  const int rank = DVR_GetUserPriv(user.c_str(), &stored);
  char password[16] = {};
  if (stored) snprintf(password, sizeof password, "%.15s", stored);
  COM_DBG("Login [%s] => priv_level = %d\n", user.c_str(), rank);

  pthread_mutex_lock(&gRMT.lock);
  // Both tests are needed: a closing session has already left gRMT.sessions but still holds its
  // slot, so RMT_AllocSlot can fail although the count is below the limit.
  const int slot = gRMT.sessions < gRMT.slot_count ? RMT_AllocSlot(rank) : -1;
  if (slot < 0) {
    pthread_mutex_unlock(&gRMT.lock);
    write_page(rq, "connecting full", "<p>connecting full</p>\n");
    return;
  }
  RMT_Session* s = &gRMT.state[slot];
  if (rank == kRmtAdminRank && !gRMT.bMultiAdmin && gRMT.nAdminSlot != kRmtNoSlot) {
    // Nothing has been written to the slot yet, so leaving takes no more than the unlock.
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, kRmtPageBegin);
    maWriteStr(rq, kRmtOtherAdmin);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  pthread_mutex_lock(&s->mutex);
  // The ID comes first: a login without one takes nothing.
  if (!RMT_NewSessionID(slot)) {
    pthread_mutex_unlock(&s->mutex);
    pthread_mutex_unlock(&gRMT.lock);
    COM_DBG("no random bytes for a session ID: login refused\n");
    write_page(rq, "Authertication Error", "<H2>Authentication Error. Access Denied</H2>\r\n");
    return;
  }
  memset(s->userName, 0, sizeof s->userName);
  DVR_SetExtIOOutput(5, 1);
  s->bAllowP = s->bAllowB = 1;
  s->bLimited = 0;
  s->bAdmin = 0;
  s->loginTime = static_cast<uint32_t>(CLK_Time(nullptr));
  if (rank < kRmtAdminRank) {
    ++gRMT.non_admin;
    // With 10 slots and limited_count 3 the bound is 7: the seventh, eighth and ninth such
    // sessions are limited and start without P and B.
    if (gRMT.non_admin >= gRMT.slot_count - gRMT.limited_count && gRMT.limited_sessions < gRMT.limited_count) {
      s->bLimited = 1;
      s->bAllowP = s->bAllowB = 0;
      ++gRMT.limited_sessions;
    }
  } else {
    // An administrator is limited only when every slot is, and is not counted in limited_sessions.
    if (gRMT.limited_count == gRMT.slot_count) {
      s->bLimited = 1;
      s->bAllowP = s->bAllowB = 0;
    }
    s->bAdmin = 1;
    gRMT.nAdminSlot = static_cast<uint8_t>(slot);
    RMT_SetMotionBarRequest(0);
  }
  ++gRMT.sessions;
  int32_t audio = 0;
  if (read_item("AUDIO_MODULE", 0, &audio, nullptr) == 0) gRMT.nAudioModule = static_cast<uint8_t>(audio);
  // Taken under the global lock, so no other login can choose this slot.
  snprintf(s->remoteHost, sizeof s->remoteHost, "%s", RMT_GetVar(rq, "REMOTE_HOST", "127.0.0.1"));
  s->privilege = static_cast<uint8_t>(rank);
  s->bUsed = 1;
  s->closing = 0;
  s->loginKind = static_cast<uint8_t>(kind);
  RMT_ClearRing(slot);
  RMT_ClearEventList(slot);
  // A private copy, used after the unlock to tell whether the slot still holds this login.
  char id[kRmtIdLen + 1];
  memcpy(id, s->sessionId, sizeof id);
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_unlock(&gRMT.lock);

  // Issued with no lock held because it waits for the worker; the session may be ended meanwhile,
  // hence the check that follows.
  if (RMT_PbOps()->WebPlayback_IssueCommand(kPbCmdArchiveOff, 1000, 0, static_cast<uint32_t>(slot), nullptr,
                                            nullptr) != 0)
    COM_DBG("WebPlayback_IssueCommand(PB_CMD_ARCHIVE_OFF) error\n");

  pthread_mutex_lock(&gRMT.lock);
  pthread_mutex_lock(&s->mutex);
  // Ended while the worker answered: nothing more to apply.
  const bool ours = s->bUsed && !s->closing && strncmp(s->sessionId, id, kRmtIdLen) == 0;
  // The slot's mutex alone is kept while the page is written: this session cannot be closed under
  // it, and lookups for others can go on.
  pthread_mutex_unlock(&gRMT.lock);
  if (!ours) {
    pthread_mutex_unlock(&s->mutex);
    write_page(rq, "Authertication Error", "<H2>Authentication Error. Access Denied</H2>\r\n");
    return;
  }
  s->bAudio = 0;
  s->viewMode = 0;
  RMT_WatchDog(0, slot);
  snprintf(s->userName, sizeof s->userName, "%s", user.c_str());
  for (int i = 0; i < kCfgUserCount && pCfg; ++i) {
    const tUserRecord u = user_entry(i);
    // A stored name that fills its field has no terminator, so the comparison stops at the field
    // size. The length test then keeps a longer login name from matching on its first characters
    // alone.
    if (u.level != 0 && strncmp(u.name, user.c_str(), sizeof u.name) == 0 && strlen(user.c_str()) <= sizeof u.name)
      s->authLevel = u.level;
  }
  COM_DBG("login username=[%s][%d] distribute ID[%d]\n", user.c_str(), rank, slot);
  if (kind == 1) {
    // The link is the page's own text (a script reads it as written).
#define LIVE_LINK "liveview.html?model=%d&brand=%d&id=%s&all=%d&sel=1&pal=%d"
    maWriteStr(rq, "<html><head><script Language=\"JavaScript\">\r\n");
    maWriteFmt(rq, "location.href=\"" LIVE_LINK "\"\r\n", gRMT.model_id, gRMT.brand_id, id, gRMT.channels, gRMT.pal);
    maWriteStr(rq, "</script></head><body></body></html>\r\n");
    maWriteFmt(rq, "<CENTER><a href=\"" LIVE_LINK "\">Live Viewing</a></CENTER><BR>\r\n", gRMT.model_id, gRMT.brand_id,
               id, gRMT.channels, gRMT.pal);
#undef LIVE_LINK
    s->streamType = static_cast<uint8_t>(sub);
    s->liveChMask = 1;
  } else {
    write_key_page(rq, s, user.c_str(), password);
  }
  bw_calcualte(kBwReset, slot, 0, -1);
  memset(password, 0, sizeof password);
  pthread_mutex_unlock(&s->mutex);
  // Registered with no lock held, as drop_unread_login takes both. It gets the ID and not the slot
  // number, so a later session in the same slot is left alone.
  maOnUnread(rq, drop_unread_login, id);
}

void RMT_WriteDomeInfo(MaRequest* rq) {
  maWriteStr(rq, "<p>DOME_PROTOCOL=[");
  const char* names = nullptr;
  int32_t v = 0;
  int width = 0, texts = 0;
  for (int ch = 0; ch < gRMT.channels; ++ch) {
    const bool ip = ch >= gRMT.analog;
    OptCfgReq req{};
    req.name = ip ? "IP Dome Protocol" : "Dome Protocol";
    req.arg_idx = static_cast<uint64_t>(ch);
    req.rank = kOptCfgRankSelf;
    // The list ends at the first channel that cannot be read, so it may hold fewer entries than
    // there are channels.
    if (GetOptCfg4Http(&req) != kOptCfgOk) break;
    v = req.value;
    names = req.text;
    texts = req.arg_max - req.arg_min + 1;
    width = 0;
    if (names) width = static_cast<int>(strlen(names));
    // Written relative to arg_min, which makes it an index into the names below: with arg_min 1 a
    // value of 3 becomes 2. A negative value becomes -1.
    maWriteFmt(rq, "%d,", v < 0 ? -1 : v - req.arg_min);
  }
  maWriteStr(rq, "]</p>\r\n<p>DOME_PROTOCOL_NAME=[");
  // The names are read at a fixed stride, the first one's length plus its terminator, so they must
  // all be equally long. In "ABC\0DEF\0" the width is 3 and name 1 starts at offset 4. Names and
  // count come from the last channel read.
  for (int i = 0; names && width > 0 && i < texts; ++i)
    maWriteFmt(rq, "%.*s,", width, names + i * (width + 1));
  maWriteStr(rq, "]</p>\r\n<p>DOME_ID=[");
  for (int ch = 0; ch < gRMT.channels; ++ch) {
    // Channels from gRMT.analog upwards are reported as 1 without asking the configuration.
    if (ch >= gRMT.analog) {
      maWriteStr(rq, "1,");
      continue;
    }
    if (read_item("Dome ID", static_cast<uint64_t>(ch), &v, nullptr) != 0) v = 0;
    maWriteFmt(rq, "%d,", v);
  }
}

// ---- the users file

namespace {

bool clean_text(const char* s, size_t cap) {
  for (size_t i = 0; i < cap && s[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // ':' separates the fields of the users file and a line break its entries, so either inside a
    // name would change how the line is read. Bytes from 0x80 up are accepted.
    if (c < 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

// strnlen keeps the read inside a field that has no terminator.
std::string field(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }

}  // namespace

int RMT_ChangePasswordFile(const char* path, int count, const tWebUser* users) {
  if (count < 1 || !path || !users) {
    COM_DBG("invalid [%s] [%d]!\n", path ? path : "", count);
    return -1;
  }
  // Only the server's own file is written, the safe way its writer knows.
  if (strcmp(path, kWebUsersFile) != 0) {
    COM_DBG("invalid [%s] [%d]!\n", path, count);
    return -1;
  }
  std::string old;
  const int fd = ROOT_Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A missing file, or a symbolic link refused by O_NOFOLLOW, counts as empty. Other errors stop
  // here, since going on would replace entries that could not be read.
  if (fd < 0 && errno != ENOENT && errno != ELOOP) {
    COM_DBG("open(%s) fail : %s\n", path, strerror(errno));
    return -1;
  }
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) old.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  std::string out;
  std::vector<bool> applied(static_cast<size_t>(count), false);
  // Both lists run parallel to users. An empty key marks a refused account; an empty line with a
  // key marks one whose entry is to be removed.
  std::vector<std::string> keys, lines;
  for (int i = 0; i < count; ++i) {
    const tWebUser& u = users[i];
    const std::string name = field(u.name, sizeof u.name), realm = field(u.tag, sizeof u.tag);
    if (!clean_text(u.name, sizeof u.name) || !clean_text(u.tag, sizeof u.tag)) {
      COM_DBG("account %d: a name or realm with ':' or a control character is not written\n", i);
      keys.emplace_back();
      lines.emplace_back();
      continue;
    }
    // For "bob" in realm "R" this is ": bob: R: ", found in "1: bob: R: " plus the hash. The
    // leading ": " keeps "bob" from matching an entry for "abob".
    keys.push_back(": " + name + ": " + realm + ": ");
    // As a signed 32-bit value 0xFFFFFFFF is -1, which removes the account just as 0 does.
    const int32_t enable = static_cast<int32_t>(static_cast<uint32_t>(u.enabled));
    if (enable == 0 || enable == -1 || name.empty()) {
      lines.emplace_back();
      continue;
    }
    std::string a1 = name + ":" + realm + ":" + field(u.password, sizeof u.password);
    char ha1[33] = {};
    COM_MakeStrMD5(ha1, a1.c_str());
    std::fill(a1.begin(), a1.end(), '\0');
    lines.push_back(std::to_string(enable) + ": " + name + ": " + realm + ": " + ha1);
  }
  size_t at = 0;
  while (at < old.size()) {
    size_t end = old.find('\n', at);
    if (end == std::string::npos) end = old.size();
    const std::string line = old.substr(at, end - at);
    at = end + 1;
    int match = -1;
    for (int i = 0; i < count && match < 0; ++i)
      if (!keys[static_cast<size_t>(i)].empty() && line.find(keys[static_cast<size_t>(i)]) != std::string::npos)
        match = i;
    if (match < 0) {
      // Entries of other accounts keep their text and order; a last line without a line break
      // gains one.
      if (!line.empty()) out += line + "\n";
      continue;
    }
    // The first matching line is replaced in place, or dropped for a removal. Further lines for
    // the same account are dropped, so no old password stays behind.
    if (!applied[static_cast<size_t>(match)]) {
      applied[static_cast<size_t>(match)] = true;
      if (!lines[static_cast<size_t>(match)].empty()) out += lines[static_cast<size_t>(match)] + "\n";
    }
  }
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Accounts that had no line yet are added at the end, in the order given.
    if (!applied[k] && !lines[k].empty()) {
      out += lines[k] + "\n";
      applied[k] = true;
    }
    // A disabled account with no line is as asked.
    if (applied[k] || (lines[k].empty() && !keys[k].empty())) ++done;
  }
  // The file is written even when some accounts were refused; the caller sees that from a result
  // below count.
  if (DVR_WriteWebUsersBytes(out.data(), out.size()) != 0) return -1;
  if (done < count) COM_DBG("(count, result) = (%d, %d)\n", count, done);
  return done;
}

int RMT_ChangePassword(const tWebUser* users, int count) {
  return RMT_ChangePasswordFile(kWebUsersFile, count, users);
}

int RMT_FindSession(MaRequest* rq, int* rank) {
  pthread_mutex_lock(&gRMT.lock);
  int r = 0;
  const int slot = getAuthID(rq, &r);
  // The lock is released before returning, so the session can end at any moment after that: a
  // caller that goes on to use the slot's state has to lock it.
  pthread_mutex_unlock(&gRMT.lock);
  if (slot == kRmtNoSlot) {
    RMT_WriteAuthError(rq);
    return -1;
  }
  if (rank) *rank = r;
  return slot;
}

int RMT_SessionWithItem(MaRequest* rq, const char* caller, int item, int* rank) {
  int r = 0;
  const int slot = RMT_FindSession(rq, &r);
  // RMT_CheckItemPriv runs only for a session that was found, and rank is written only when both
  // steps succeed.
  if (slot < 0 || RMT_CheckItemPriv(rq, caller, r, item) != 0) return -1;
  if (rank) *rank = r;
  return slot;
}

int RMT_OpenSessionPage(MaRequest* rq) {
  // Written before the lookup, so an authentication error appears inside a page already begun.
  maWriteStr(rq, kRmtPageBegin);
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  const int slot = getAuthID(rq, &rank);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    RMT_WriteAuthError(rq);
    return -1;
  }
  // On success the slot's mutex stays locked and the caller must unlock it. It is taken before the
  // global lock is released, so the session cannot be closed between being found and being held.
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  pthread_mutex_unlock(&gRMT.lock);
  return slot;
}
