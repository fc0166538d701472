/*
 * Waits on encoder ring slots and stops encoders that stall, hands IP-camera frames to a live
 * consumer, builds stream and web-live headers, and keeps recording statistics. The wait routine
 * follows one slot index at a time and measures its stall from the index change or the last
 * encoder start. IP-camera notices update a queue under PbLiveMutex, then wake the consumer
 * through PbLiveSem. Frame counts collect in running totals that become one history entry per
 * 30-second window, and text reports read that history newest first. Channel masks, the heartbeat
 * and the idle count are atomic, while the wait memory, header clock and histories are plain
 * variables, so calls that touch the same one must not overlap.
 */
#include "core/rec_callbacks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/ah8xx.h"
#include "board/spi_dsp.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "core/config_accessors.h"
#include "core/ring_slot.h"
#include "core/web_ops.h"
#include "common/state/state_desc.h"
#include "store/frame_header.h"

std::atomic<int32_t> VideoIdleCount{0};
std::atomic<uint32_t> WebLiveSessionMask{0};
pthread_mutex_t PbLiveMutex = PTHREAD_MUTEX_INITIALIZER;
// Unusable until init_sem has run, so the notify and consumer entry points both go through
// g_sem_once first.
sem_t PbLiveSem;

namespace {


// ---- wait callback ----
constexpr int64_t kFillWaitMs = 10;
// -1 matches no slot, so the next wait takes the index-changed branch and restarts the stall
// clock.
int g_wait_idx = -1;
time_t g_wait_since = 0;
unsigned g_stuck_calls = 0;
// When the encoders were last started: the wait before that is no stall.
std::atomic<time_t> g_enc_started{0};

// Prints a slot between its two neighbours so that a jump in serial or time stamp shows. Adding n
// before the modulo makes the neighbour of slot 0 the last slot rather than a negative index.
void dump_slot_triple(const HX320Hdr* ring, int n, int i) {
  const HX320Hdr* a = &ring[(i + n - 1) % n];
  const HX320Hdr* b = &ring[i];
  const HX320Hdr* c = &ring[(i + 1) % n];
  COM_DBG("      chip_id:[%d %d %d] serno:[%d %d %d] TS:[%llx %llx %llx]\n",
          int(uint32_t{a->chip_id}), int(uint32_t{b->chip_id}), int(uint32_t{c->chip_id}),
          int(uint32_t{a->serno}), int(uint32_t{b->serno}), int(uint32_t{c->serno}),
          (unsigned long long)uint64_t{a->TS}, (unsigned long long)uint64_t{b->TS},
          (unsigned long long)uint64_t{c->TS});
}

// Groups neighbouring slots with equal sema words into one line each. The loop runs on to i == n
// to flush the last run, and the i < n test keeps it from reading past the ring. Words 0,0,5,5
// print as runs 0 to 1 and 2 to 3.
void dump_sema_runs(const HX320Hdr* ring, int n) {
  int start = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && SLOT_GetSema(&ring[i]) == SLOT_GetSema(&ring[start])) continue;
    COM_DBG("    sema = %d from index %d to %d : \n", int(SLOT_GetSema(&ring[start])), start, i - 1);
    dump_slot_triple(ring, n, start);
    start = i;
  }
}

// ---- IP-camera live queue ----
tIPCamLiveQueue g_live{-1, 0, 0, 0, 0};
pthread_once_t g_sem_once = PTHREAD_ONCE_INIT;
void init_sem() { sem_init(&PbLiveSem, 0, 0); }

// ---- stream header clock ----
int64_t g_pes_clock = 0;
// -1 means no header has been built since the reset, so the next one carries clock 0 instead of a
// jump.
int64_t g_pes_last_ms = -1;

// ---- statistics ----
struct RecStatEntry {
  int32_t time;
  // Packets per second and kilobytes per second over the window; bytes divided by milliseconds
  // already gives units of 1,000 bytes per second.
  float afps, vfps, akbs, vkbs;
};
struct DecStatEntry {
  int32_t time, speed, second, count_a, count_b, bytes;
  int64_t sys_ms, data_ms;
};
// Entries arrive as 40 untyped bytes and are copied whole, so the six 32-bit and two 64-bit fields
// must keep this layout without padding.
static_assert(sizeof(DecStatEntry) == 40);
constexpr int kStatEntries = 64;
RecStatEntry g_rec_hist[kStatEntries];
// The next index is the slot to overwrite, and the count stops at kStatEntries, so a full history
// drops its oldest entry.
int g_rec_next = 0, g_rec_count = 0;
DecStatEntry g_dec_hist[kStatEntries];
int g_dec_next = 0, g_dec_count = 0;
uint32_t g_stat_frames[4], g_stat_bytes[4];
int64_t g_stat_last_ms = -1;
uint32_t g_stat_calls = 0;  // frames counted since the reset: the clock is read every 16th
constexpr uint32_t kStatClockEvery = 16;

// Appends line to *text, growing it; a failed growth leaves the line out.
void append_line(char** text, size_t* used, const char* line) {
  // used excludes the terminating zero while the copy includes it, so each new line overwrites the
  // old terminator. When realloc fails, the earlier block stays valid and owned by *text.
  size_t n = strlen(line);
  char* grown = static_cast<char*>(realloc(*text, *used + n + 1));
  if (!grown) return;
  memcpy(grown + *used, line, n + 1);
  *text = grown;
  *used += n;
}

// ---- record-state words ----
std::atomic<uint32_t> g_recording_mask{0};
std::atomic<uint32_t> g_state_mask{0};
std::atomic<time_t> g_heartbeat{0};

// ---- live header ----
int g_rot_start = 0;
// Position of each channel in the four-step picture type cycle of DVR_LiveAddFrame.
uint8_t g_jpeg_phase[kMaxChannels];

const uint8_t* cfg() { return pCfg->raw; }

}  // namespace

// Returns 0 when the slot is filled or not checked, -1 when it is still empty or there is no ring,
// and 10 after a stall made it stop the encoders. Test mode only paces the caller by 10 ms.
int hx930_enc_wait_sema(int idx) {
  StateDesc* sd = DVR_GetStateDesc();
  if (sd->test_mode) {
    CLK_SleepMs(10);
    return 0;
  }
  HX320Hdr* ring = sd->rec_hdr_base;
  if (!ring) return -1;
  const bool chips = sd->enc_kind == 3 || sd->enc_kind == 4;
  // The stall time belongs to one index: moving to another slot proves progress and starts the
  // count again.
  if (idx != g_wait_idx) {
    g_wait_idx = idx;
    g_wait_since = CLK_Time(nullptr);
  }
  // The stall clock runs only while the encoders are on: a start-up slower
  // than the stall time is no stall.
  if (!chips && SPI_GetEncodeState(0) <= 0) g_wait_since = CLK_Time(nullptr);
  if (g_wait_since < g_enc_started.load()) g_wait_since = g_enc_started.load();
  int r = 0;
  // Sleeps on the slot's own word: back at once when the encoder fills it,
  // after the whole wait when it does not.
  if (sd->enc_fill_check && !SLOT_WaitFilled(&ring[idx], kFillWaitMs)) r = -1;
  // Whole seconds: a slot first waited on at second 100 counts as stalled from second 105.
  time_t waited = CLK_Time(nullptr) - g_wait_since;
  if (sd->rec_buf_base && r == -1 && waited >= 5) {
    // The DSP branch reads the encode state a second time because it may have changed during the
    // wait above.
    if (chips) {
      SPI_SetEncodeAll(0);
      CLK_SleepMs(50);
      Ah8xxEncStopAll();
    } else {
      // Only an encoding DSP board can stall; otherwise the ring is just quiet.
      if (SPI_GetEncodeState(0) <= 0) return r;
      COM_DBG("[%s() %d] REC[%d] stalls at index %d after %d cycles. Overall sema status:\n",
              __func__, __LINE__, 0, idx, int(g_stuck_calls));
      dump_sema_runs(ring, sd->rec_hdr_cnt);
      SPI_SetEncodeAll(0);
      CLK_SleepMs(50);
    }
    // Forgetting the index gives the encoders a fresh five seconds after the stop, instead of
    // reporting the same stall at once.
    g_wait_idx = -1;
    CLK_SleepMs(50);
    return 10;
  }
  // Only waits older than four whole seconds are counted, and every hundredth is printed, which
  // keeps a long wait from flooding the log.
  if (!sd->stuck_log_off && waited > 4 && ++g_stuck_calls % 100 == 0) {
    const HX320Hdr* h = &ring[idx];
    COM_DBG("Stuck @ hdr[%X] ch%d (sema, sz, dt, st) = (%X, %X/%X, %X, %X)\n", idx, HDR_Ch(h),
            SLOT_GetSema(h), uint32_t{h->vsz}, uint32_t{h->asz}, HDR_Dt(h), HDR_St(h));
  }
  return r;
}

void DVR_EncWaitReset() { g_wait_idx = -1; }

void DVR_EncStarted() { g_enc_started = CLK_Time(nullptr); }

void DVR_EncWaitClear() {
  g_wait_idx = -1;
  g_wait_since = 0;
  g_stuck_calls = 0;
  g_enc_started = 0;
}

// Stores the three values under one lock so that a reader never sees a position from one report
// with counts from another.
int DVR_IPCamIndexCallback(int read_pos, int frames, int bytes) {
  pthread_mutex_lock(&PbLiveMutex);
  g_live.read_pos = read_pos;
  g_live.frames_held = frames;
  g_live.bytes_held = bytes;
  pthread_mutex_unlock(&PbLiveMutex);
  return 0;
}

// The queue is updated before the post, so a woken consumer finds the frame already counted in
// pending. Only the latest slot is kept; pending tells how many notices came.
int DVR_IPCamLiveNotify(int slot) {
  pthread_once(&g_sem_once, init_sem);
  pthread_mutex_lock(&PbLiveMutex);
  g_live.newest = slot;
  g_live.pending += 1;
  pthread_mutex_unlock(&PbLiveMutex);
  sem_post(&PbLiveSem);
  return 0;
}

// Also initialises the semaphore, so a consumer may arrive before the first notice. init_sem takes
// no lock, so holding PbLiveMutex here cannot deadlock.
tIPCamLiveQueue* DVR_IPCamLiveQueueLocked() {
  pthread_once(&g_sem_once, init_sem);
  return &g_live;
}

// A copy taken under the lock, consistent in itself but possibly outdated once returned.
tIPCamLiveQueue DVR_IPCamLiveQueue() {
  pthread_mutex_lock(&PbLiveMutex);
  tIPCamLiveQueue q = g_live;
  pthread_mutex_unlock(&PbLiveMutex);
  return q;
}

// d must have room for 32 bytes, all of which are written. size feeds both length fields, and base
// selects the audio or the video layout of bytes 27 to 29.
void DVR_BuildPesHeader(uint8_t* d, int kind, uint32_t size, int stream, int base, int first,
                        int second) {
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  int64_t now_ms = int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000;
  if (g_pes_last_ms < 0) {
    g_pes_clock = 0;
  } else {
    // 90 ticks per millisecond: a frame 40 ms after the previous one advances the clock by 3,600.
    g_pes_clock += 90 * (now_ms - g_pes_last_ms);
    if (g_pes_clock >= (int64_t{1} << 33)) g_pes_clock = 0;
  }
  g_pes_last_ms = now_ms;
  uint32_t c = static_cast<uint32_t>(g_pes_clock);
  uint32_t total = size + 32;
  d[0] = 0;
  d[1] = 0;
  d[2] = 1;
  d[3] = static_cast<uint8_t>(base | (stream & 15));
  // The length field counts what follows its own two bytes: 32 - 6 = 26 header bytes plus the
  // data. A size of 1,000 gives 1,026, stored as 04 02; totals above 64,000 store FFFF instead.
  uint32_t len = total > 64000 ? 0xFFFF : size + 26;
  d[4] = static_cast<uint8_t>(len >> 8);
  d[5] = static_cast<uint8_t>(len);
  d[6] = 0x87;
  d[7] = 0xC1;
  // 23 bytes of optional header follow, bytes 9 to 31, which ends the header at 32.
  d[8] = 0x17;
  // The same clock is written twice, as presentation and then decoding time, split around marker
  // bits set to 1. Clock 3,600 gives 31 00 01 1C 21 for the first.
  for (int k = 0; k < 2; ++k) {
    uint8_t* p = d + 9 + 5 * k;
    p[0] = static_cast<uint8_t>((k == 0 ? 0x31 : 0x11) | (((c >> 30) & 3) << 1));
    p[1] = static_cast<uint8_t>(c >> 22);
    p[2] = static_cast<uint8_t>((((c >> 15) & 0x7F) << 1) | 1);
    p[3] = static_cast<uint8_t>(c >> 7);
    p[4] = static_cast<uint8_t>(((c & 0x7F) << 1) | 1);
  }
  d[19] = 0x0F;
  d[20] = 0x8B;
  d[21] = d[22] = d[23] = 0;
  // Bytes 24 to 26 carry the low 22 bits of total around two marker bits. A total of 1,032 gives
  // 80 0C 08.
  d[24] = static_cast<uint8_t>((total >> 15) | 0x80);
  d[25] = static_cast<uint8_t>(((total >> 7) & 0xF0) | ((total >> 8) & 7) | 8);
  d[26] = static_cast<uint8_t>(total);
  if (base == kPesAudio) {
    d[27] = 1;
    d[28] = 0xFF;
    d[29] = static_cast<uint8_t>(kind);
  } else {
    d[27] = static_cast<uint8_t>(kind);
    // Callers passing first 1 and second 3 get 6 | 1 | F8 = FF.
    d[28] = static_cast<uint8_t>((second << 1) | first | 0xF8);
    d[29] = 0xFF;
  }
  d[30] = d[31] = 0xFF;
}

void DVR_ResetPesClock() {
  g_pes_clock = 0;
  g_pes_last_ms = -1;
}

void RecThreadStatics(int bytes, int kind) {
  // kind indexes the counters directly, so values outside 0 to 3 are dropped first.
  if (kind < 0 || kind > 3) return;
  g_stat_frames[kind] += 1;
  g_stat_bytes[kind] += static_cast<uint32_t>(bytes);
  // A 30-s window needs no clock read per frame.
  if (++g_stat_calls % kStatClockEvery != 0 && g_stat_last_ms >= 0) return;
  int64_t now = CLK_MonoMs();
  // The first call after a reset only opens the window; rates need a start time to divide by.
  if (g_stat_last_ms < 0) g_stat_last_ms = now;
  if (now - g_stat_last_ms < 30000) return;
  float ms = static_cast<float>(now - g_stat_last_ms);
  RecStatEntry& e = g_rec_hist[g_rec_next];
  e.time = static_cast<int32_t>(CLK_Time(nullptr));
  // 750 video frames in 30,000 ms give 25.0 per second, and 6,000,000 bytes give 200 KB/s.
  e.vfps = g_stat_frames[2] * 1000.0f / ms;
  e.vkbs = g_stat_bytes[2] / ms;
  e.afps = g_stat_frames[3] * 1000.0f / ms;
  e.akbs = g_stat_bytes[3] / ms;
  float fake = g_stat_frames[0] * 1000.0f / ms;
  COM_DBG("[%s() %d] Video:[%.1fPPS %.1fKB/s] Audio:[%.1fPPS %.1fKB/s] Fake:%.1fPPS\n", __func__,
          __LINE__, e.vfps, e.vkbs, e.afps, e.akbs, fake);
  g_rec_next = (g_rec_next + 1) % kStatEntries;
  if (g_rec_count < kStatEntries) ++g_rec_count;
  g_stat_last_ms = now;
  for (int k : {0, 2, 3}) g_stat_frames[k] = g_stat_bytes[k] = 0;
}

// *text must be null or a heap block, because it is freed and rebuilt; the caller frees the
// result. With no history yet it is left untouched.
void DVR_GetRecStatics(void*, char** text) {
  if (g_rec_count == 0) return;
  size_t used = 0;
  free(*text);
  *text = nullptr;
  for (int i = 0; i < g_rec_count; ++i) {
    // Steps back from the newest entry; the added 2 * kStatEntries keeps the dividend positive.
    // With next at 0, i = 0 reads entry 63.
    const RecStatEntry& e = g_rec_hist[(g_rec_next - 1 - i + 2 * kStatEntries) % kStatEntries];
    char when[32], line[256];
    COM_FormatTime(when, e.time);
    snprintf(line, sizeof line, "[%ld][%s] Video:[%.1fPPS %.1fKB/s] Audio:[%.1fPPS %.1fKB/s]<br>\n",
             long{e.time}, when, e.vfps, e.vkbs, e.afps, e.akbs);
    append_line(text, &used, line);
  }
}

// rec40 must point to at least 40 readable bytes in DecStatEntry order.
void DVR_AddDecStatics(const void* rec40) {
  memcpy(&g_dec_hist[g_dec_next], rec40, sizeof(DecStatEntry));
  g_dec_next = (g_dec_next + 1) % kStatEntries;
  if (g_dec_count < kStatEntries) ++g_dec_count;
}

void DVR_GetDecStatics(void*, char** text) {
  if (g_dec_count == 0) return;
  size_t used = 0;
  free(*text);
  *text = nullptr;
  for (int i = 0; i < g_dec_count; ++i) {
    const DecStatEntry& e = g_dec_hist[(g_dec_next - 1 - i + 2 * kStatEntries) % kStatEntries];
    char when[32], line[320];
    COM_FormatTime(when, e.time);
    // Milliseconds of data sent per millisecond elapsed: 4,000 over 2,000 shows as 2.00x. A zero
    // elapsed time shows 0 instead of dividing.
    float ratio = e.sys_ms ? float(e.data_ms) / float(e.sys_ms) : 0.0f;
    snprintf(line, sizeof line,
             "[%ld][%s] [%dx][%d][%.2fx] - [%d/%d][%d] bytes sent in [sys:%lld][data:%lld] msec<br>\n",
             long{e.time}, when, e.speed, e.second, ratio, e.count_a, e.count_b, e.bytes,
             (long long)e.sys_ms, (long long)e.data_ms);
    append_line(text, &used, line);
  }
}

void DVR_ResetStatics() {
  g_rec_next = g_rec_count = g_dec_next = g_dec_count = 0;
  memset(g_stat_frames, 0, sizeof g_stat_frames);
  memset(g_stat_bytes, 0, sizeof g_stat_bytes);
  g_stat_last_ms = -1;
  g_stat_calls = 0;
}

uint32_t DVR_GetRecordingChMask() { return g_recording_mask.load(); }
uint32_t DVR_GetRecStateMask() { return g_state_mask.load(); }
// Atomic bit operations let threads change different channels without losing each other's bits.
// The range check keeps the shift inside 32 bits.
void DVR_SetRecordingCh(int ch, bool on) {
  if (ch < 0 || ch > 31) return;
  if (on) g_recording_mask.fetch_or(1u << ch);
  else g_recording_mask.fetch_and(~(1u << ch));
}
void DVR_SetRecStateMask(uint32_t mask) { g_state_mask = mask; }

// The stamp starts at 0, so a test before the first heartbeat already returns 1 once the clock
// reads 11 or more.
int DVR_RecHeartbeat(int stamp) {
  time_t now = CLK_Time(nullptr);
  if (stamp) {
    g_heartbeat = now;
    return 0;
  }
  return now - g_heartbeat.load() >= 11 ? 1 : 0;
}

int DVR_RecWatchdogKick() {
  VideoIdleCount = 0;
  return 0;
}

void DVR_ClearVideoIdleCount() { VideoIdleCount = 0; }

// The byte is read as signed, so FF comes back as -1.
int DVR_GetGpsEnable() { return static_cast<int8_t>(cfg()[kCfgGpsEnable]); }

void DVR_ResetLiveHeaderState() {
  g_rot_start = 0;
  memset(g_jpeg_phase, 0, sizeof g_jpeg_phase);
}

// out needs kFrameHeaderLongLen bytes. The result is 0 even for a frame that is not offered; such
// a frame leaves a zeroed header. The rotation and picture phase are unguarded here, and web_copy
// holds RecFileMutex around the call.
int DVR_LiveAddFrame(uint8_t* out, HX320Hdr* s, const uint8_t* data, int quality) {
  memset(out, 0, kFrameHeaderLongLen);
  StateDesc* sd = DVR_GetStateDesc();
  uint32_t recmode = rd_be32(cfg(), kCfgRecMode);
  if ((recmode & (1u << 17)) && uint32_t{s->chip_id} < 2) return 0;
  uint32_t frame = s->frame;
  int ch = static_cast<int>((frame >> 16) & 0x1F);
  if (ch >= sd->total_chnr) return 0;
  bool flag30 = frame & (1u << 30);
  bool audio = HDR_Dt(s) == kDtAudio;
  uint32_t evt = s->evt_bits;
  auto* h = reinterpret_cast<FrameHeader*>(out);

  uint32_t pic = static_cast<uint32_t>(quality);
  if (audio) {
    pic = 1;
  } else if (recmode & (1u << 17)) {
    uint16_t q = rd_be16(cfg(), kCfgChipSlotMode);
    pic = q == 0 ? 2 : q == 1 ? 0 : 1;
  }
  uint32_t ip_bit = (uint32_t{s->ipcam_mask} >> ch) & 1;
  h->w0 = kHdr0Magic | (HDR_St(s) << kHdr0StreamTypeShift) | ((pic & 15) << kHdr0PictureShift) |
          (ip_bit ? kHdr0IpCamera : 0);
  // A frame with bit 30 set is sent as a header without data.
  h->data_size = flag30 ? 0 : uint32_t{s->vsz};

  // Displayed time: zone offset, then the daylight-saving shift inside its period.
  time_t t = static_cast<time_t>(uint32_t{s->rec_time});
  // Rewrites t as local time, so it has to run before the time field is stored.
  const int dst = DVR_ToLocalTime(&t);
  const bool dst_on = dst != 0, in_dst = dst == 1;
  const int32_t shift = DVR_DstShiftMinutes() * 60;
  h->time = static_cast<uint32_t>(t);

  uint32_t ftype = HDR_Ftype(s);
  // Byte 3 is the stream id DVR_BuildPesHeader wrote, base in the high half. Successive JPEG
  // pictures of a channel are labelled 1, 3, 2, 3 and then 1 again.
  if (!audio && data && (data[3] & 0xF0) == kPesJpeg) {
    static constexpr uint8_t kJpegCycle[4] = {1, 3, 2, 3};
    ftype = kJpegCycle[g_jpeg_phase[ch]];
    g_jpeg_phase[ch] = (g_jpeg_phase[ch] + 1) & 3;
  }
  int hdr_ch = ch;
  if (flag30) {
    ftype = 0;
    // A frame shared by several channels is shown on each of them in turn.
    uint32_t mask = s->vloss_mask;
    // The search starts after the channel served last: with channels 0 and 3 in the mask,
    // successive frames go to 0, 3, 0. An empty mask keeps the slot's own channel.
    for (int k = 0; k < kMaxChannels; ++k) {
      int c = (g_rot_start + k) % kMaxChannels;
      if (mask & (1u << c)) {
        hdr_ch = c;
        g_rot_start = (c + 1) % kMaxChannels;
        break;
      }
    }
  }
  uint32_t rate = audio ? 1u
                  : ip_bit ? (uint32_t{s->frame_rate} & 63)
                           : (sd->rec_fps[ch] & 63u);
  uint32_t w12 = ((ftype & 7) << kHdr12FrameTypeShift) | ((hdr_ch & 31u) << kHdr12ChannelShift) |
                 kHdr12ExtraEnable | (rate << kHdr12RateShift);
  if (sd->vstd) w12 |= kHdr12Pal;
  if (dst_on) w12 |= kHdr12DstEnabled;
  if ((sd->covert_mask >> ch) & 1) w12 |= kHdr12ChannelFlag;
  if (flag30) w12 |= kHdr12Event2;
  if (evt & 1) w12 |= kHdr12Event0;
  if (evt & 2) w12 |= kHdr12Event1;
  h->w12 = w12;

  uint32_t w16 = 0;
  if (dst_on && !in_dst) w16 |= kHdr16DstOutside;
  if (in_dst) w16 |= (static_cast<uint32_t>(shift) & 0xFF) << 24;
  if (evt & 8) w16 |= kHdr16Event3;
  if (evt & 16) w16 |= kHdr16Event4;
  h->w16 = w16;

  uint32_t sn = s->sn;
  // The serial is written back to the slot, so later readers of sn see the number the viewers got.
  if (audio && sn == 0) {
    sn = s->serno;
    s->sn = sn;
  }
  h->live_serial = sn;
  uint32_t alarm = sd->ch_state.alarm_mask, chm = s->vloss_mask, motion = sd->ch_state.motion_mask;
  // The low 16 channels of each mask, low byte first.
  out[24] = static_cast<uint8_t>(alarm);
  out[25] = static_cast<uint8_t>(alarm >> 8);
  out[26] = static_cast<uint8_t>(chm);
  out[27] = static_cast<uint8_t>(chm >> 8);
  out[28] = static_cast<uint8_t>(motion);
  out[29] = static_cast<uint8_t>(motion >> 8);
  uint32_t mode = (recmode & 0x100) ? 2 : (recmode & 0x200) ? 1 : 0;
  out[30] = static_cast<uint8_t>((mode << 0) | (((uint32_t{s->tz_word} >> 17) & 0x3F) << 2));
  // Calculated last, once the fields it covers are final.
  out[15] = DB_GetHdrChecksum(h);
  CORE_WebOps()->RMT_AddFrame(out, data, h->data_size, s, WebLiveSessionMask.load(), 1);
  return 0;
}
