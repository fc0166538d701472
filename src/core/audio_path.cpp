/*
 * Plays sound files kept per channel, or blocks queued by a remote talker, by copying a mix of up
 * to 16 blocks into one shared slot and signalling the DSP boards. The public calls only change
 * state: clips under g_clip_mu, the talk queue and its flag under g_tw_mu. AudioPbThread turns
 * that state into sound, and remote audio takes the place of clips while it is on. Starting a clip
 * neither wakes the thread nor makes it feed; DeterrentState or manual mode must be on as well.
 * Set the state first, then call AUDIO_Wake.
 */
#include "core/audio_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/dram_map.h"
#include "core/pb_ops.h"
#include "core/ring_slot.h"
#include "hal/root_path.h"

std::atomic<uint8_t> DeterrentState{0};
std::atomic<uint32_t> AudioOutMask{0};

namespace {

constexpr int64_t kFeedGapMs = 115;  // the feed's pace while something plays
constexpr const char* kAlarmClip = "/aud_alarm.adpcm";
constexpr const char* kDeterrentClip = "/mtd0/digital_deterrent/deterrent_%02d.adpcm";

// A clip is heard only while fd is open and mode is not 0. A stop clears mode alone; the file
// stays open until the next start on that channel or until all clips are closed. Guarded by
// g_clip_mu.
struct Clip {
  int fd = -1;
  uint8_t mode = 0;
  uint8_t clip = 0;
};

pthread_mutex_t g_clip_mu = PTHREAD_MUTEX_INITIALIZER;
Clip g_clips[kMaxChannels];
std::atomic<int> g_manual{0};
// Keeps the message about channels past the mix to one line instead of one per feed.
bool g_high_logged = false;

pthread_mutex_t g_tw_mu = PTHREAD_MUTEX_INITIALIZER;
int g_remote = 0;
uint8_t g_tw_blocks[4][kAudioBlock];
int g_tw_pos[4];
// Write index, read index and fill count of the four-block ring. The count is needed because equal
// indexes mean either empty or full.
int g_tw_w = 0, g_tw_r = 0, g_tw_n = 0;

std::atomic<bool> g_stop{false};
// The thread's wake: something to play began, or the stop.
pthread_mutex_t g_wake_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake_cv = PTHREAD_COND_INITIALIZER;
// Remembers a wake that comes while the thread is busy, since a condition signal with no waiter is
// lost.
bool g_woken = false;
HX320Hdr* g_aa_slot = nullptr;
uint8_t* g_aa_buf = nullptr;

StateDesc* sd() { return DVR_GetStateDesc(); }
// The clamp keeps every channel loop inside g_clips, whatever count the state holds.
int channels() {
  int n = sd()->total_chnr;
  return n < 0 ? 0 : n > kMaxChannels ? kMaxChannels : n;
}

// The camera clip byte of the current period: 121, 122, 123, or 0 for none.
int clip_byte(int period, bool for_enable) {
  switch (period) {
    // In period 0 the enable query finds no clip byte, while playing still uses byte 121.
    case 0: return for_enable ? 0 : 121;
    case 1: return 123;
    case 2: case 3: return 121;
    case 4: return 122;
    default: return 0;
  }
}

// The byte holds the clip number plus one, so 0 can mean none. A byte of 3 gives clip 2, the file
// deterrent_02.adpcm; a byte of 1 gives clip 0, the alarm file; 0 gives -1.
int configured_clip(int ch) {
  int off = clip_byte(CORE_PbDevOps()->period_code(), false);
  const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
  if (!cam || off == 0 || cam[off] == 0) return -1;
  return cam[off] - 1;
}

void clip_name(int k, char* out, size_t n) {
  if (k == 0) snprintf(out, n, "%s", kAlarmClip);
  else snprintf(out, n, kDeterrentClip, k);
}

void close_clip(Clip& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

// Writes the time as seconds and again as milliseconds: 5 s and 250000 us become 5 and 5250.
void write_time() {
  RingCtrlBlock* b = sd()->ring_ctrl;
  if (!b) return;
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  RCB_SetTimeOfDay(b, static_cast<uint32_t>(tv.tv_sec),
                   static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec / 1000));
}

// Looks the slot up on first use. Without reserved DRAM the pointers stay null, feed gives up, and
// the next feed tries again.
void alarm_slot() {
  if (g_aa_slot) return;
  const tReservedDram* m = DVR_GetReservedDram();
  if (!m) return;
  g_aa_slot = reinterpret_cast<HX320Hdr*>(m->base + m->lay.aa_hdr_off);
  g_aa_buf = m->base + m->lay.aa_buf_off;
}

// Reads the clips into the mix; the feed size.
int mix_clips(uint8_t* mix) {
  int n = channels();
  pthread_mutex_lock(&g_clip_mu);
  memset(mix, 0, kAudioMix);
  int size = 0;
  for (int ch = 0; ch < n; ++ch) {
    Clip& c = g_clips[ch];
    if (c.fd < 0 || c.mode == 0) continue;
    if (ch >= kAudioMixChannels) {
      if (!g_high_logged) COM_DBG("ch%d clip not played: the mix holds %d channels\n", ch, kAudioMixChannels);
      g_high_logged = true;
      continue;
    }
    // A blocked event clip is skipped without reading, so it goes on from the same place later.
    // Manual clips are not held back.
    if (c.mode == 1 && DVR_EventClipBlocked(sd())) continue;
    uint8_t* dst = mix + ch * kAudioBlock;
    // The second pass lets a looping clip start over within the same feed, without a gap. With a
    // file of 2500 bytes, two blocks play, the 452 left over are wiped, and the block is read
    // again from the start. A file shorter than one block fails both passes and adds nothing to
    // the size.
    for (int pass = 0; pass < 2; ++pass) {
      ssize_t r = read(c.fd, dst, kAudioBlock);
      if (r == kAudioBlock) {
        // The size spans all channels, not just those playing, because a block's offset tells its
        // channel: 8 channels give 8192 bytes even if one plays.
        int s = (n < kAudioMixChannels ? n : kAudioMixChannels) * kAudioBlock;
        if (s > size) size = s;
        break;
      }
      if (r > 0) memset(dst, 0, static_cast<size_t>(r));
      // A descriptor that cannot seek could not be rewound, so it is closed.
      if (lseek(c.fd, 0, SEEK_CUR) < 0) {
        close_clip(c);
        break;
      }
      lseek(c.fd, 0, SEEK_SET);
      // A manual clip ends at its first short read.
      if (c.mode == 2) {
        c.mode = 0;
        break;
      }
    }
  }
  pthread_mutex_unlock(&g_clip_mu);
  return size;
}

// Hands size bytes of the mix to every DSP board of the audio output; false
// when a board kept the slot busy past the retries.
bool feed(const uint8_t* mix, int size) {
  alarm_slot();
  if (!g_aa_slot || !g_aa_buf) return false;
  const tReservedDram* m = DVR_GetReservedDram();
  // The slot may have been set by AUDIO_SetAlarmSlot with no reserved DRAM present; one board is
  // assumed then.
  int boards = m ? m->dsp_boards : 1;
  // The mask has 32 bits, so the shift must stay below 32.
  for (int b = 0; b < boards && b < 32; ++b) {
    if (!(AudioOutMask.load() & (1u << b))) continue;
    HX320Hdr* s = g_aa_slot;
    // The boards are served in turn through the same slot, so each copy must wait until the
    // semaphore is back to 0. The wait is at most 999 sleeps of 10 ms, about ten seconds, and a
    // stop ends it early.
    for (int retry = 1; SLOT_GetSema(s) != 0; ++retry) {
      if (retry > 999 || g_stop || ProgExit != 0) return false;
      CORE_PbDevOps()->SPI_SignalPbAudioAll();
      CLK_SleepMs(10);
      // The thread's own loop stands still during this wait, so the shared time is kept going
      // here.
      write_time();
      if (retry % 100 == 0) COM_DBG("(retry, sema) = (%d, 0x%X)\n", retry, unsigned(SLOT_GetSema(s)));
    }
    memcpy(g_aa_buf, mix, static_cast<size_t>(size));
    // Clears bits 16 to 21, 24 to 27 and 30 and keeps the rest of the word; the data type then
    // goes in at bit 24.
    uint32_t frame = uint32_t{s->frame} & ~((0xFu << 24) | (0x3Fu << 16) | (1u << 30));
    s->frame = frame | (kDtAudio << 24);
    s->voff = 0;
    s->chip_id = 0;
    s->TS = 0;
    memset(s->rsv32, 0, sizeof(s->rsv32));
    memset(s->rsv76, 0, sizeof(s->rsv76));
    memset(s->rsv84 + 8, 0, 4);
    s->vsz = static_cast<uint32_t>(size);
    // Set only after the data and header are complete, since this marks the slot as filled; the
    // signal follows it.
    SLOT_SetSema(s, kSemaShow);
    CORE_PbDevOps()->SPI_SignalPbAudioAll();
  }
  return true;
}

}  // namespace

int DVR_IsAudioAlarmEnabled(int ch) {
  int off = clip_byte(CORE_PbDevOps()->period_code(), true);
  const uint8_t* cam = ch >= 0 ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  return cam && off && cam[off] ? 1 : 0;
}

// Called here with g_clip_mu held, so clip_blocking_state must not lead back into a function that
// takes that lock.
int DVR_EventClipBlocked(const StateDesc* s) {
  for (int m = 0; m < 6 && m < kMaxMonitors; ++m)
    if ((s->monbits_on & (1u << m)) && CORE_PbUiOps()->clip_blocking_state(s->mon[m].cur_state.load())) return 1;
  return 0;
}

int DVR_PlayDeterrentClip(int ch, int mode, int clip) {
  int n = channels();
  // Menus and the web hand the channel in: outside the unit it changes nothing.
  if (ch < 0 || ch > n || (ch == n && mode != 0)) {
    COM_DBG("[%s() %d] channel %d outside 0..%d\n", __func__, __LINE__, ch, n - 1);
    return 0;
  }
  pthread_mutex_lock(&g_clip_mu);
  if (mode == 0) {
    if (ch == n) {
      for (int c = 0; c < n; ++c) g_clips[c].mode = 0;
      COM_DBG("===SET STOP ALL ch ====\n");
    } else {
      g_clips[ch].mode = 0;
      COM_DBG("===SET STOP ch %d====\n", ch);
    }
    pthread_mutex_unlock(&g_clip_mu);
    return 0;
  }
  Clip& c = g_clips[ch];
  // Looked up for both play modes; -1 means the channel has no clip set.
  int k = configured_clip(ch);
  char name[96] = "";
  if (mode == 1) {
    if (DVR_EventClipBlocked(sd())) {
      COM_DBG("===event ch=%d in dd mode===\n", ch);
      c.mode = 0;
      pthread_mutex_unlock(&g_clip_mu);
      return 0;
    }
    close_clip(c);
    if (k >= 0) {
      clip_name(k, name, sizeof(name));
      c.fd = ROOT_Open(name, O_RDONLY | O_CLOEXEC);
      if (c.fd < 0) COM_DBG("open(%s) error : %s\n", name, strerror(errno));
    }
    COM_DBG("===EVENT  set ch=[%d] idx=[%d] fd=[%2d]===\n", ch, k, c.fd);
    if (k >= 0) {
      // Set even if the open failed; the mix then skips the channel because fd is -1.
      c.mode = 1;
      c.clip = static_cast<uint8_t>(k);
      if (c.fd >= 0) lseek(c.fd, 0, SEEK_SET);
    }
  } else if (mode == 2) {
    close_clip(c);
    // With configured clip 2, a request of 0 plays 2, 99 plays 0 and 5 plays 5.
    if (clip == 99) k = 0;
    else if (clip != 0) k = clip;
    if (k >= 0) {
      clip_name(k, name, sizeof(name));
      c.fd = ROOT_Open(name, O_RDONLY | O_CLOEXEC);
      if (c.fd < 0) COM_DBG("ch%02d open(%s) error : %s\n", ch, name, strerror(errno));
    }
    COM_DBG("===MANUAL set ch=[%d] idx=[%d] fd=[%s][%2d] type=[%2d]===\n", ch, k, name, c.fd, clip);
    if (k >= 0) {
      c.mode = 2;
      c.clip = static_cast<uint8_t>(k);
      if (c.fd >= 0) lseek(c.fd, 0, SEEK_SET);
    }
  }
  pthread_mutex_unlock(&g_clip_mu);
  return 0;
}

// Takes g_clip_mu itself, so the caller must not hold it.
int DVR_CloseDeterrentClips() {
  pthread_mutex_lock(&g_clip_mu);
  for (Clip& c : g_clips) {
    close_clip(c);
    c.mode = 0;
  }
  pthread_mutex_unlock(&g_clip_mu);
  return 0;
}

int DVR_SetDeterrentMode(int on) {
  g_manual = on ? 1 : 0;
  if (on) AUDIO_Wake();
  if (on) return CORE_PbDevOps()->SPI_SetDecodeModeAll(1);
  DVR_CloseDeterrentClips();
  // With IP cameras or in test mode the decode mode is left as it is.
  if (sd()->total_ipcam > 0 || sd()->test_mode) return 0;
  return CORE_PbDevOps()->SPI_SetDecodeModeAll(0);
}

int DVR_GetDeterrentMode() { return g_manual; }

// Only 1 turns remote audio on. Turning it off also empties the queue, so old talk is not heard at
// the next start. The lock is released before the wake and the calls to the UI and the boards.
int set_remote_audio_sts(int on) {
  pthread_mutex_lock(&g_tw_mu);
  g_remote = on == 1 ? 1 : 0;
  if (!g_remote) g_tw_w = g_tw_r = g_tw_n = 0;
  pthread_mutex_unlock(&g_tw_mu);
  if (on == 1) AUDIO_Wake();
  tAudioState& a = sd()->audio;
  if (on == 1) {
    a.dsp_mode = 0;
    a.route = 8;
    CORE_PbUiOps()->DVR_SetAudioState(&a);
    CORE_PbDevOps()->SPI_SetDecodeModeAll(1);
  } else {
    // Going back, the route and channel come from the current monitor's layout; indexes out of
    // range fall back to 0.
    const MonDesc& m = sd()->mon[sd()->cur_mon >= 0 && sd()->cur_mon < kMaxMonitors ? sd()->cur_mon : 0];
    int idx = m.sp_mode_idx >= 0 && m.sp_mode_idx < kMaxLayouts ? m.sp_mode_idx : 0;
    a.dsp_mode = 0;
    a.route = m.win_cnt[idx] <= 1 ? 0 : 1;
    a.ach = m.ch_list[idx] ? *m.ch_list[idx] : 0;
    CORE_PbUiOps()->DVR_SetAudioState(&a);
    CORE_PbDevOps()->SPI_SetDecodeModeAll(0);
  }
  return 0;
}

void DVR_RemoteAudioOn() { set_remote_audio_sts(1); }
void DVR_RemoteAudioOff() { set_remote_audio_sts(0); }

int DVR_GetRemoteAudioState() {
  pthread_mutex_lock(&g_tw_mu);
  int r = g_remote;
  pthread_mutex_unlock(&g_tw_mu);
  return r;
}

int DVR_TwoWayAudioPut(int pos, const uint8_t* block) {
  // The output holds 16 blocks: a position past them has nowhere to go.
  if (pos < 0 || pos >= kAudioMixChannels || !block) return -1;
  pthread_mutex_lock(&g_tw_mu);
  int r = -1;
  // A full ring refuses the new block and keeps the waiting ones.
  if (g_remote && g_tw_n < 4) {
    g_tw_pos[g_tw_w] = pos;
    memcpy(g_tw_blocks[g_tw_w], block, kAudioBlock);
    g_tw_w = (g_tw_w + 1) % 4;
    ++g_tw_n;
    r = 0;
  }
  pthread_mutex_unlock(&g_tw_mu);
  return r;
}

int DVR_TwoWayAudioGet(uint8_t* out) {
  pthread_mutex_lock(&g_tw_mu);
  int r = 0;
  if (g_tw_n > 0) {
    // The whole mix is cleared so that only the talker's position sounds: position 15 fills bytes
    // 15360 to 16383. With an empty queue, out is left untouched.
    memset(out, 0, kAudioMix);
    memcpy(out + g_tw_pos[g_tw_r] * kAudioBlock, g_tw_blocks[g_tw_r], kAudioBlock);
    g_tw_r = (g_tw_r + 1) % 4;
    --g_tw_n;
    r = kAudioMix;
  }
  pthread_mutex_unlock(&g_tw_mu);
  return r;
}

namespace {

// Waits for a wake or until the monotonic ms deadline.
void wait_wake(int64_t due_ms) {
  pthread_mutex_lock(&g_wake_mu);
  // The loop also absorbs wakeups that come without g_woken being set.
  while (!g_woken && !g_stop) {
    const int64_t left = due_ms - CLK_MonoMs();
    if (left <= 0 || CLK_CondWaitMs(&g_wake_cv, &g_wake_mu, left) == ETIMEDOUT) break;
  }
  g_woken = false;
  pthread_mutex_unlock(&g_wake_mu);
}

}  // namespace

void AUDIO_Wake() {
  pthread_mutex_lock(&g_wake_mu);
  g_woken = true;
  pthread_cond_signal(&g_wake_cv);
  pthread_mutex_unlock(&g_wake_mu);
}

void* AudioPbThread(void*) {
  while (!CORE_PbDevOps()->SPI_QueryDspReady()) {
    if (g_stop || ProgExit != 0) break;
    CLK_SleepMs(100);
  }
  static uint8_t mix[kAudioMix];
  int64_t last = CLK_MonoMs();
  while (!g_stop && ProgExit == 0) {
    write_time();
    int remote = DVR_GetRemoteAudioState();
    const bool playing = DeterrentState || g_manual || remote;
    if (playing && CLK_MonoMs() - last >= kFeedGapMs) {
      int size = remote ? DVR_TwoWayAudioGet(mix) : mix_clips(mix);
      if (size > 0) feed(mix, size);
      // Taken after the feed, so the pace counts from its end, however long a slot was busy.
      last = CLK_MonoMs();
    }
    // Nothing to play: only the share block's time wants its next second.
    const int64_t wall_ms = CLK_TsToNs(CLK_Now(CLOCK_REALTIME)) / 1'000'000;
    // Idle, the wait ends at the next full wall-clock second: at 250 ms past, it lasts 750 ms. The
    // deadline itself is monotonic.
    wait_wake(playing ? last + kFeedGapMs : CLK_MonoMs() + 1000 - wall_ms % 1000);
  }
  COM_DBG("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  return nullptr;
}

void AUDIO_StopThread() {
  // Set before the wake, so the thread sees it when it comes out of its wait.
  g_stop = true;
  AUDIO_Wake();
}

void AUDIO_SetAlarmSlot(HX320Hdr* slot, uint8_t* buf) {
  g_aa_slot = slot;
  g_aa_buf = buf;
}

// Clears g_stop too, so the thread must have ended first or it would run on.
void AUDIO_Reset() {
  DVR_CloseDeterrentClips();
  set_remote_audio_sts(0);
  g_manual = 0;
  g_stop = false;
  g_high_logged = false;
  g_aa_slot = nullptr;
  g_aa_buf = nullptr;
  DeterrentState = 0;
  AudioOutMask = 0;
}

tClipState AUDIO_ClipState(int ch) {
  pthread_mutex_lock(&g_clip_mu);
  tClipState s{g_clips[ch].mode, g_clips[ch].clip, g_clips[ch].fd >= 0};
  pthread_mutex_unlock(&g_clip_mu);
  return s;
}
