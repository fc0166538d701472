/*
 * Turns a client's query into a worker command, a channel mask or a page of listed events, and
 * writes the reply. The handlers that change a session get it from lock_session, which returns
 * with the slot mutex held. issue drops that mutex around the worker call and takes it again, so
 * an id copied beforehand decides whether the outcome still applies. getEvent keeps the page it
 * read in g_events, and setEvent starts playback from one of those rows by the Index the listing
 * printed. In channel masks bit 0 stands for channel 1.
 */
#include "web/rmt_playback_forms.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/hx320_wrap.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "core/data_lifetime.h"
#include "core/user_priv.h"
#include "core/web_pb.h"
#include "web/rmt_config.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"

namespace {

constexpr tRmtPbFormOps kDefaults = {search_event_forward, DVR_GetDataKeepDays};
tRmtPbFormOps g_ops = kDefaults;

constexpr const char* kNoItems = "No available items!";
constexpr const char* kTableEnd = "</table></BODY></HTML>\r\n\r\n";
constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
// What parse_command leaves when no word matches. setPlayback does not filter it out, so it goes
// to the worker like the other commands.
constexpr int kNoCommand = 254;

// One event list per slot; its own lock, taken last and never held long.
struct SlotEvents {
  // Rows hidden by the channel filter are stored too, so a row's position here equals the Index
  // printed for it. event_time already has the time offset applied by getEvent.
  ent_list_row rows[kEventPageRows];
  int32_t count;  // rows read for the last page
  int32_t start;  // list position of row 0
};
SlotEvents g_events[kRmtMaxSlots];
pthread_mutex_t g_events_mu = PTHREAD_MUTEX_INITIALIZER;

bool starts(const char* v, const char* word) { return strncmp(v, word, strlen(word)) == 0; }

// A shift by 32 is undefined for a 32-bit value, so 32 channels and up take the constant. 4
// channels give 0xF.
uint32_t all_mask(int channels) { return channels >= 32 ? kAllChannels : (1u << channels) - 1; }

// Brands 4 and 14 show nothing until the client picks a channel.
bool empty_by_default() { return gRMT.brand_id == 4 || gRMT.brand_id == 14; }

// A session found under the global lock and its slot mutex taken; -1 and
// nothing held when there is none. *rank gets the session's rank.
int lock_session(MaRequest* rq, int* rank) {
  // The slot mutex is taken before the global lock is dropped. Released the other way round, the
  // slot could change hands between the lookup and its use.
  pthread_mutex_lock(&gRMT.lock);
  int r = 0;
  const int slot = getAuthID(rq, &r);
  if (slot == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    return -1;
  }
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  pthread_mutex_unlock(&gRMT.lock);
  if (rank) *rank = r;
  return slot;
}

// The id is the copy taken before the slot mutex was dropped. A slot that was freed, is closing or
// was given to another login in the meantime fails here.
bool same_session(const RMT_Session& s, const char* id) {
  return s.bUsed && !s.closing && strncmp(s.sessionId, id, sizeof s.sessionId) == 0;
}

// The bandwidth a pause lent comes back: 1 LOW, 2 MIDDLE, 3 HI.
void restore_bandwidth(RMT_Session& s) {
  // 0 means that nothing was lent and 3 that both flags were on already, so neither changes a
  // flag. Clearing the field makes a second call harmless.
  if (s.PreBwOfPBAdv == 1) s.bAllowP = s.bAllowB = 0;
  if (s.PreBwOfPBAdv == 2) s.bAllowB = 0;
  s.PreBwOfPBAdv = 0;
}

// What a command the worker took leaves in the session.
void apply_outcome(int slot, int cmd) {
  RMT_Session& s = gRMT.state[slot];
  tRmtStream& st = gRmtStream[slot];
  // Stop returns early because every other command, speed changes and steps included, sets
  // viewMode to 1 below.
  if (cmd == kWebCmdStop) {
    st.paused = 0;
    s.viewMode = 0;
    restore_bandwidth(s);
    return;
  }
  s.viewMode = 1;
  // A pause records the allowances only while PreBwOfPBAdv is 0. A second pause would otherwise
  // see both flags lent, record 3, and the real setting would be lost on resume.
  if (cmd == kWebCmdResume) {
    restore_bandwidth(s);
    st.paused = 0;
  } else if (cmd == kWebCmdPause) {
    // Single steps while paused show every picture.
    if (s.PreBwOfPBAdv == 0) s.PreBwOfPBAdv = s.bAllowB ? 3 : s.bAllowP ? 2 : 1;
    st.paused = 1;
    s.bAllowP = s.bAllowB = 1;
  }
}

// The start time of "START"/"MADSEND" (displayed local time) or
// "STARTREAL" (store time) as the worker wants it.
int32_t start_time(MaRequest* rq, bool real) {
  // An oldest of 0 means there is no lower limit. With a limit, a missing or too early StartTime
  // is raised to it, so playback begins at the oldest data.
  time_t t = atol(RMT_GetVar(rq, "StartTime", "0"));
  const time_t oldest = DVR_GetDataLifetimeStart();
  if (!real) {
    t -= DVR_GetDstOffset(t, nullptr);
    if (oldest != 0 && t < oldest) t = oldest;
  } else {
    // The limit gets the same offset as the requested time before the two are compared; otherwise
    // they would be on different clocks.
    DVR_Apply_time_offset(&t);
    time_t floor = oldest;
    if (oldest != 0) DVR_Apply_time_offset(&floor);
    if (oldest != 0 && t < floor) t = floor;
  }
  // Zero is passed on as it is, since shifting it would turn it into some other time.
  if (t != 0) DVR_RemoveTimeZoneOffset(&t);
  return static_cast<int32_t>(t);
}

// The defaults suit start, stop, pause and resume. Speed and step commands shorten the timeout to
// 200 ms.
struct Command {
  int cmd = kNoCommand;
  int timeout_ms = 5000;
  int32_t time = 0;
  int32_t speed = 0;
};

// The speed's text (">", "<" and "*" in it) is the page's own, as clients
// read it.
void write_speed(MaRequest* rq, const char* text) {
  maWriteStr(rq, "SPEED=[");
  maWriteStr(rq, text);
  maWriteStr(rq, "] Success\r\n");
}

// Words are matched as prefixes, so "STARTREAL" also enters the START branch and is told apart
// only when its time is computed. "MADSEND" takes its time as displayed local time.
Command parse_command(MaRequest* rq, const char* v) {
  Command c;
  if (starts(v, "START") || starts(v, "MADSEND")) {
    c.cmd = starts(v, "MADSEND") ? kWebCmdStartNoPace : kWebCmdStart;
    c.time = start_time(rq, starts(v, "STARTREAL"));
  } else if (starts(v, "STOP")) {
    c.cmd = kWebCmdStop;
  } else if (starts(v, "PAUSE")) {
    c.cmd = kWebCmdPause;
  } else if (starts(v, "RESUME")) {
    c.cmd = kWebCmdResume;
  } else if (starts(v, "PBSpeed")) {
    char shown[kRmtCfgText * 2];
    RMT_MaskQueryForLog(v, shown, sizeof shown);
    COM_DBG("query [%s]\n", shown);
    char name[32], key[32];
    int pos = 0;
    // getKeyName leaves in pos the offset at which the value is parsed. If no digits are found
    // there, end stays at v + pos and the command remains kNoCommand, so a malformed speed is not
    // taken as speed 0.
    getKeyName(v, &pos, name, sizeof name, key, sizeof key);
    c.timeout_ms = 200;
    char* end = nullptr;
    const long speed = pos > 0 ? strtol(v + pos, &end, 10) : 0;
    if (pos > 0 && !strcmp(name, "PBSpeed") && end != v + pos) {
      c.cmd = kWebCmdSpeed;
      c.speed = static_cast<int32_t>(speed);
    }
  } else {
    static const struct {
      const char* word;
      int cmd;
    } kSteps[] = {{"FastForward", kWebCmdFaster},
                  {"FastBackward", kWebCmdSlower},
                  {"StepForward", kWebCmdStepFwd},
                  {"StepBackward", kWebCmdStepBack}};
    // None of these words is a prefix of another, so at most one matches and the loop needs no
    // break.
    for (const auto& s : kSteps)
      if (starts(v, s.word)) c.cmd = s.cmd, c.timeout_ms = 200;
  }
  return c;
}

// Issues a command with no web-layer lock held; applies its outcome when
// the slot still holds the session. The worker's speed in *speed.
int issue(int slot, const char* id, const Command& c, const ent_list_row* row, int32_t* speed) {
  // The caller must hold the slot mutex, and holds it again on return whatever the result. Session
  // fields read before the call may have changed by then. The result is -1 both when the worker
  // refuses and when the session is gone; in neither case is session state touched.
  RMT_Session& s = gRMT.state[slot];
  pthread_mutex_unlock(&s.mutex);
  // The speed command takes its speed in *speed and leaves the slot's there.
  const int rc = RMT_PbOps()->WebPlayback_IssueCommand(c.cmd, c.timeout_ms, c.time, static_cast<uint32_t>(slot), row,
                                                       speed);
  pthread_mutex_lock(&s.mutex);
  if (rc != 0) return -1;
  if (!same_session(s, id)) return -1;
  apply_outcome(slot, c.cmd);
  COM_DBG("PreBwOfPBAdv[%d] = %d\n ", slot, s.PreBwOfPBAdv);
  return 0;
}

// The channels of keys "ch1".."chN" (1-based, non-zero selects); a
// single-channel slot stops at the first. Lines for each when asked.
uint32_t read_channels(MaRequest* rq, const RMT_Session& s, bool lines) {
  // Keys count from 1, but bits and printed lines count from 0: "ch1=1&ch4=1" gives mask 0x9 and
  // the lines ch0 and ch3.
  uint32_t mask = 0;
  for (int c = 1; c <= gRMT.channels && c <= 32; ++c) {
    char name[16];
    snprintf(name, sizeof name, "ch%d", c);
    if (atoi(RMT_GetVar(rq, name, "0")) == 0) continue;
    mask |= 1u << (c - 1);
    if (lines) maWriteFmt(rq, "<p>ch%d=1</p>\r\n", c - 1);
    if (s.bSingleCh) break;
  }
  return mask;
}

// An audio map with all entries at -1 carries no audio and is left that way. Otherwise it is
// rebuilt from the mask in ascending order: mask 0x5 gives 0, 2, then -1 in the rest.
void refill_audio(RMT_Session& s, uint32_t mask) {
  bool follow = false;
  for (int32_t c : s.audioMap) follow = follow || c >= 0;
  if (!follow) return;
  for (int32_t& c : s.audioMap) c = -1;
  int k = 0;
  for (int c = 0; c < 32; ++c)
    if ((mask >> c) & 1) s.audioMap[k++] = c;
}

void read_covert(MaRequest* rq, RMT_Session& s) {
  const char* v = RMT_GetVar(rq, "CO", nullptr);
  if (!v) return;
  // The value is capped, not masked: with 4 channels, CO=20 becomes 15 and not 4. A negative value
  // becomes 0, and a missing key keeps the present mask.
  long co = atol(v);
  const long all = static_cast<long>(all_mask(gRMT.channels));
  if (co > all) co = all;
  if (co < 0) co = 0;
  s.coMask = static_cast<uint32_t>(co);
}

// Stopping at the unit's channel count keeps the surplus bits of kAllChannels, and the audio bit
// setPBChannel adds, out of the page.
void channel_lines(MaRequest* rq, uint32_t mask) {
  for (int c = 0; c < gRMT.channels && c < 32; ++c)
    if ((mask >> c) & 1) maWriteFmt(rq, "<p>ch%d=1</p>\r\n", c);
}

// The lowest set bit names the event, so mask 0x3 is "A". Bit 4 gives "Exc.01" and bit 15
// "Exc.12"; a mask with none of bits 0 to 15 gives "B". The result may point into buf, which must
// outlive its use.
const char* event_type(uint32_t mask, char* buf, size_t cap) {
  if (mask & 1) return "A";
  if (mask & 2) return "M";
  if (mask & 4) return "L";
  if (mask & 8) return "S";
  for (int b = 4; b <= 15; ++b)
    if ((mask >> b) & 1) {
      if (gRMT.brand_id == 14) return "POS";
      snprintf(buf, cap, "Exc.%02d", b - 3);
      return buf;
    }
  return "B";
}

void event_command_error(MaRequest* rq) {
  COM_DBG("WebPlayback_IssueCommand error\n");
  maWriteFmt(rq, "<p>Command error </p><p>Example: http://%s/event.set?Index=0&THREAD_ID=0</p>\r\n",
             RMT_GetVar(rq, "SERVER_ADDR", "127.0.0.1"));
}

}  // namespace

tRmtPbFormOps* RMT_PbFormOps() { return &g_ops; }
void RMT_ResetPbFormOps() { g_ops = kDefaults; }

void RMT_SpeedText(int32_t speed, char* out, int cap) {
  // Forward speeds count from 0 and backward ones from -1: 2 gives "> *4", 0 gives "> *1", -1
  // gives "< *1" and -2 gives "< *2". The cap at 30 keeps the shifted 1 within an int.
  int shift = speed >= 0 ? speed : -speed - 1;
  if (shift > 30) shift = 30;
  snprintf(out, static_cast<size_t>(cap), speed >= 0 ? "> *%d" : "< *%d", 1 << shift);
}

int RMT_EventCount(int slot) {
  if (slot < 0 || slot >= kRmtMaxSlots) return 0;
  pthread_mutex_lock(&g_events_mu);
  const int n = g_events[slot].count;
  pthread_mutex_unlock(&g_events_mu);
  return n;
}

int RMT_EventRow(int slot, int idx, ent_list_row* out) {
  if (slot < 0 || slot >= kRmtMaxSlots) return -1;
  pthread_mutex_lock(&g_events_mu);
  const SlotEvents& e = g_events[slot];
  // The row is copied out under the lock because a later listing may replace the whole list as
  // soon as it is released.
  const bool ok = idx >= 0 && idx < e.count && idx < kEventPageRows;
  if (ok) *out = e.rows[idx];
  pthread_mutex_unlock(&g_events_mu);
  return ok ? 0 : -1;
}

void RMT_ClearEventList(int slot) {
  if (slot < 0 || slot >= kRmtMaxSlots) return;
  pthread_mutex_lock(&g_events_mu);
  // A zero count also makes the next getEvent start at position 0, whatever paging word it is
  // given.
  memset(&g_events[slot], 0, sizeof g_events[slot]);
  pthread_mutex_unlock(&g_events_mu);
}

void RMT_ClearEventLists() {
  pthread_mutex_lock(&g_events_mu);
  memset(g_events, 0, sizeof g_events);
  pthread_mutex_unlock(&g_events_mu);
}

void setPlayback(MaRequest* rq, const char*, const char*, const char* query) {
  const char* v = query ? query : "";
  COM_DBG("setPlayback [%s]\n", v);
  pthread_mutex_lock(&gRMT.lock);
  if (gRMT.bPurge) {
    pthread_mutex_unlock(&gRMT.lock);
    maWriteStr(rq, "<HTML><BODY><p>DVR is purging and can't playback</p>\r\n");
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  // Released here because lock_session takes the global lock itself.
  pthread_mutex_unlock(&gRMT.lock);
  maWriteStr(rq, kRmtPageBeginBare);
  int rank = 0;
  const int slot = lock_session(rq, &rank);
  if (slot < 0) return RMT_WriteAuthError(rq);
  RMT_Session& s = gRMT.state[slot];
  if (DVR_CheckUserPriv("setPlayback", rank, 0) != 0) {
    pthread_mutex_unlock(&s.mutex);
    maSetResponseCode(rq, 403);
    return;
  }
  char id[sizeof s.sessionId];
  // Copied while the mutex is held; issue compares it after taking the mutex back.
  memcpy(id, s.sessionId, sizeof id);
  const Command c = parse_command(rq, v);
  // Carries the requested speed in and the slot's speed out, so the reply shows what the worker
  // reports rather than what was asked.
  int32_t speed = c.speed;
  const int rc = issue(slot, id, c, nullptr, &speed);
  pthread_mutex_unlock(&s.mutex);
  if (rc == 0) {
    char text[24];
    RMT_SpeedText(speed, text, sizeof text);
    write_speed(rq, text);
  } else {
    maWriteStr(rq, "Command error\r\n");
  }
  maWriteStr(rq, kRmtPageEnd);
}

void setChannel(MaRequest* rq, const char*, const char*, const char*) {
  // The session is looked up before any text is written, because the viewer reply has an HTML head
  // of its own and must not follow kRmtPageBegin.
  const int slot = lock_session(rq, nullptr);
  if (slot < 0) {
    maWriteStr(rq, kRmtPageBegin);
    return RMT_WriteAuthError(rq);
  }
  RMT_Session& s = gRMT.state[slot];
  uint32_t mask = read_channels(rq, s, false);
  int shown = 0;
  const bool viewer = s.loginKind == 1;
  if (viewer) {
    // A viewer login picks one channel with the key "channel", which replaces whatever the ch keys
    // gave. A number outside 1 to the channel count, or no key at all, keeps the current live
    // mask.
    const int ch = atoi(RMT_GetVar(rq, "channel", "0"));
    if (ch >= 1 && ch <= gRMT.channels && ch <= 32) {
      mask = 1u << (ch - 1);
    } else {
      mask = s.liveChMask;
    }
    // Finds the lowest selected channel for the link: mask 0x8 stops at 3 and is sent as sel=4. An
    // empty mask leaves 0, sent as sel=1.
    for (shown = 0; shown < 31 && mask && !((mask >> shown) & 1); ++shown) {
    }
  } else if (mask == 0) {
    mask = empty_by_default() ? 0 : kAllChannels;
  }
  // XOR leaves the channels whose selection changed, so it has to run before liveChMask is
  // overwritten. Going from 0x3 to 0x6 gives 0x5.
  gRmtStream[slot].iwait = s.liveChMask ^ mask;
  s.liveChMask = mask;
  refill_audio(s, mask);
  int total = 0;
  for (int c = 0; c < 32; ++c) total += (mask >> c) & 1;
  printf("[%s() %d] RMT%d: LiveChSet=0x%04x, Total=%d\n", __func__, __LINE__, slot, mask, total);
  read_covert(rq, s);
  if (viewer) {
    // The link is the page's own text (a script reads it as written); only
    // the key is a value.
#define LIVE_LINK "liveview.html?model=%d&brand=%d&id=%s&all=%d&sel=%d&pal=%d"
    maWriteStr(rq, "<html><head><script Language=\"JavaScript\">\r\n");
    maWriteFmt(rq, "location.href=\"" LIVE_LINK "\"\r\n", gRMT.model_id, gRMT.brand_id, s.sessionId, gRMT.channels,
               shown + 1, gRMT.pal);
    maWriteStr(rq, "</script></head><body></body></html>\r\n");
    maWriteFmt(rq, "<CENTER><a href=\"" LIVE_LINK "\">Live Viewing</a></CENTER><BR>\r\n", gRMT.model_id, gRMT.brand_id,
               s.sessionId, gRMT.channels, shown + 1, gRMT.pal);
#undef LIVE_LINK
    COM_DBG("[%s() %d] Rediect to liveview.html\n", __func__, __LINE__);
  } else {
    maWriteStr(rq, kRmtPageBegin);
    channel_lines(rq, mask);
    maWriteStr(rq, "Set Success\r\n");
    maWriteStr(rq, kRmtPageEnd);
  }
  bw_calcualte(kBwReset, slot, 0, -1);
  pthread_mutex_unlock(&s.mutex);
}

void setPBChannel(MaRequest* rq, const char*, const char*, const char*) {
  const int slot = lock_session(rq, nullptr);
  maWriteStr(rq, kRmtPageBegin);
  if (slot < 0) return RMT_WriteAuthError(rq);
  RMT_Session& s = gRMT.state[slot];
  uint32_t mask = read_channels(rq, s, true);
  if (mask == 0) {
    mask = empty_by_default() ? 0 : kAllChannels;
  } else if (gRMT.channels < 32) {
    // With 16 channels this sets bit 16. The kAllChannels branch has that bit already, and with 32
    // channels no bit is left for it.
    mask |= 1u << gRMT.channels;  // the channel number audio frames carry
  }
  // As with the live mask, the difference must be taken before the old value is replaced.
  gRmtStream[slot].pb_iwait = s.pbChMask ^ mask;
  s.pbChMask = mask;
  WebPbSetChMask(static_cast<uint32_t>(slot), mask);
  refill_audio(s, mask);
  read_covert(rq, s);
  maWriteStr(rq, "Set Success\r\n");
  bw_calcualte(kBwReset, slot, 0, -1);
  pthread_mutex_unlock(&s.mutex);
  maWriteStr(rq, kRmtPageEnd);
}

namespace {

void get_mask(MaRequest* rq, bool playback) {
  // A slot of 0 or more comes back with its mutex held, which is why it is unlocked below.
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  const RMT_Session& s = gRMT.state[slot];
  if (s.bUsed && !s.closing)
    channel_lines(rq, playback ? s.pbChMask : s.liveChMask);
  else
    maWriteStr(rq, "<p>Not available THREAD_ID</p>\n");
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  maWriteStr(rq, kRmtPageEnd);
}

}  // namespace

void getChannel(MaRequest* rq, const char*, const char*, const char*) { get_mask(rq, false); }
void getPBChannel(MaRequest* rq, const char*, const char*, const char*) { get_mask(rq, true); }

void getEvent(MaRequest* rq, const char*, const char*, const char* query) {
  const char* v = query ? query : "";
  const int days = g_ops.DVR_GetDataKeepDays();
  // With 30 days kept, the search goes back 2,592,000 seconds from now. -1 is passed when no keep
  // time is set.
  const int32_t oldest = days > 0 ? static_cast<int32_t>(CLK_Time(nullptr) - days * 86400L) : -1;
  uint32_t filter = 0;
  for (int c = 1; c <= gRMT.channels && c <= 32; ++c) {
    // The listing's keys carry brackets, "ch[1]", unlike the "ch1" of the channel forms. They
    // narrow only what is shown, not what is searched.
    char name[16];
    snprintf(name, sizeof name, "ch[%d]", c);
    if (atoi(RMT_GetVar(rq, name, "0")) == 0) continue;
    filter |= 1u << (c - 1);
    COM_DBG("set ch[%d]\n", c - 1);
  }
  if (filter == 0) filter = kAllChannels;
  maWriteStr(rq, "<BODY><HTML>\r\n<table border=\"1\" >\r\n");
  maWriteStr(rq, "<tr><td>S/W</td><td>No.</td><td>Date/Time</td><td>Channel</td><td>Index</td><td>Type</td></tr>\r\n");
  const int slot = lock_session(rq, nullptr);
  if (slot < 0) {
    maWriteStr(rq, kRmtAuthError);
    maWriteStr(rq, kTableEnd);
    return;
  }
  // The search reads the disks: no web-layer lock is held meanwhile. It
  // fills a page of its own, so the slot's list stays whole for the remote
  // burn until the new one is ready.
  char id[sizeof gRMT.state[slot].sessionId];
  memcpy(id, gRMT.state[slot].sessionId, sizeof id);
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  auto* page = new SlotEvents{};
  pthread_mutex_lock(&g_events_mu);
  const SlotEvents prev = g_events[slot];
  pthread_mutex_unlock(&g_events_mu);
  int pos = 0;
  // Paging continues from the slot's last page: with start 40 and count 15, NEXT asks from 55, and
  // PRE goes back kEventPageRows from 40. Other words begin again at 0.
  if (prev.count == 0) pos = 0;
  else if (starts(v, "NEXT")) pos = prev.start + prev.count;
  else if (starts(v, "PRE")) pos = prev.start - kEventPageRows;
  int last = 0;
  int n = g_ops.search_event_forward(page->rows, kEventPageRows, 1, pos, kAllChannels, 1, &last, oldest);
  if (n <= 0) {
    // An empty result falls back to a page that can be shown: a position below 0 becomes 0, and
    // NEXT past the end repeats the previous page.
    pos = pos < 0 ? 0 : prev.start;
    n = g_ops.search_event_forward(page->rows, kEventPageRows, 1, pos, kAllChannels, 1, &last, oldest);
  }
  if (n < 0) n = 0;
  // The count later bounds indexes into rows, so it must not exceed the array.
  if (n > kEventPageRows) n = kEventPageRows;
  page->start = pos;
  page->count = n;
  int shown = 0;
  // Rows print from the last to the first, while No. counts upward. With 3 rows from position 0,
  // No. 1 carries Index 2, and that Index is what setEvent expects.
  for (int i = n - 1; i >= 0; --i) {
    ent_list_row& r = page->rows[i];
    time_t t = r.event_time;
    DVR_Apply_time_offset(&t);
    // Written back before the filter so that hidden rows are stored with the same time base as
    // shown ones. The daylight offset is added only to the printed time.
    r.event_time = static_cast<int32_t>(t);
    if (r.channel >= 32 || !((filter >> r.channel) & 1)) continue;
    int outside = 0;
    const int dst = DVR_GetDstOffset(t, &outside);
    char buf[16];
    maWriteFmt(rq, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%d</td><td>%s</td></tr>\r\n", outside,
               pos + ++shown, static_cast<int>(t + dst), static_cast<int>(r.channel) + 1, i,
               event_type(r.event_mask, buf, sizeof buf));
  }
  // Kept only while the slot still holds the session that asked.
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  if (same_session(gRMT.state[slot], id)) {
    pthread_mutex_lock(&g_events_mu);
    g_events[slot] = *page;
    pthread_mutex_unlock(&g_events_mu);
    gRMT.event_list = shown > 0 ? 1 : 0;
  }
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  delete page;
  if (shown == 0) maWriteStr(rq, kNoItems);
  maWriteStr(rq, kTableEnd);
}

void setEvent(MaRequest* rq, const char*, const char*, const char* query) {
  maWriteStr(rq, kRmtPageBegin);
  if (!gRMT.event_list) {
    maWriteStr(rq, kNoItems);
    maWriteStr(rq, kRmtPageEnd);
    return;
  }
  COM_DBG("cmd=%s", query ? query : "");
  int rank = 0;
  const int slot = lock_session(rq, &rank);
  if (slot < 0) return RMT_WriteAuthError(rq);
  RMT_Session& s = gRMT.state[slot];
  if (DVR_CheckUserPriv("setEvent", rank, 0) != 0) {
    pthread_mutex_unlock(&s.mutex);
    maSetResponseCode(rq, 403);
    return;
  }
  char id[sizeof s.sessionId];
  memcpy(id, s.sessionId, sizeof id);
  Command stop;
  stop.cmd = kWebCmdStop;
  // Whatever the slot was playing is stopped first. A failure is only logged and the start is
  // still tried.
  if (issue(slot, id, stop, nullptr, nullptr) != 0) COM_DBG("WebPlayback_IssueCommand PB_CMD_STOP error\n");
  // An Index of 65535 or more, which is also the default, starts nothing after the stop, and the
  // reply ends with the command error text.
  const long idx = atol(RMT_GetVar(rq, "Index", "65535"));
  ent_list_row row{};
  bool ok = false;
  if (idx < 65535) {
    if (idx < 0 || RMT_EventRow(slot, static_cast<int>(idx), &row) != 0) {
      maWriteStr(rq, kNoItems);
    } else {
      Command start;
      start.cmd = kWebCmdStart;
      int32_t speed = 0;
      ok = issue(slot, id, start, &row, &speed) == 0;
      if (ok) {
        // apply_outcome does not return lent bandwidth on a start. If the stop above failed after
        // a pause, the loan would otherwise still be in force here.
        restore_bandwidth(s);
        gRmtStream[slot].paused = 0;
        char text[24];
        RMT_SpeedText(speed, text, sizeof text);
        write_speed(rq, text);
      }
    }
  }
  pthread_mutex_unlock(&s.mutex);
  if (!ok) event_command_error(rq);
  maWriteStr(rq, kRmtPageEnd);
}
