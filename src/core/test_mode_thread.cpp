/*
 * Feeds frames from a record ring back into the playback decoders. DVR_CreateTestModeThread
 * describes the ring in g_arg and starts the thread, which prepares the decoders and then
 * alternates between waiting for the next filled slot and handling it. Handling checks the frame's
 * bounds, copies it into a decoder buffer, publishes a header through its semaphore word and gives
 * the ring slot back. Loop belongs to the thread alone, while g_mu guards starting and joining.
 * The polling loops test ProgExit, so setting it ends the thread.
 */
#include "core/test_mode_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/board_ops.h"
#include "core/display_ops.h"
#include "core/dram_map.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"

namespace {

constexpr int kThTestMode = 9;
constexpr int64_t kLogEveryMs = 10000;
constexpr int kSlotPollMs = 10;
constexpr int kDspReadyPollMs = 100;

pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
// Means that a join is still owed, not that the thread is alive: it stays true after the thread
// has returned, until DVR_JoinTestModeThread clears it.
bool g_running = false;
pthread_t g_th;
// Static because the thread keeps using the pointer after DVR_CreateTestModeThread has returned.
tRecThreadArg g_arg;

bool exiting() { return ProgExit.load() != 0; }

// One log line of a kind per ten seconds: a stalled decoder or encoder would
// otherwise fill the console at frame rate.
struct RateLimit {
  // Starting one interval in the past lets the first line through even at clock 0: 0 - (-10000) is
  // not below 10000.
  int64_t last = -kLogEveryMs;
  bool due() {
    int64_t now = CLK_MonoMs();
    if (now - last < kLogEveryMs) return false;
    last = now;
    return true;
  }
};

struct Loop {
  tRecThreadArg* a = nullptr;
  int dec_slot[kPbMaxDecoders] = {};
  int pos = 0;
  uint32_t frames = 0;  // slots taken from the ring
  uint32_t sent = 0;    // frames handed to a decoder
  int led = 0;
  int rec_last_pos = 0;
  uint32_t shown = 0;  // channels whose first key frame reached the display
  // Starts at -1 so that the first step selects channel 0.
  int call_ch = -1;
  int period = 30;
  RateLimit empty_log, sema_log, buf_log;
};

// Units whose encoders put an audio frame's bytes in the second size and offset.
bool audio_in_second_place(uint32_t model) {
  switch (model) {
    case 6: case 8: case 96: case 104: case 112: case 120: case 128: return true;
    default: return false;
  }
}

// The rotation period is the channel frame rate the record mode gives.
int rotation_period(const StateDesc* sd) {
  const int base = sd->vstd ? 25 : 30;
  const uint32_t mode = pCfg ? rd_be32(pCfg->raw, kCfgRecMode) & 0x300 : 0;
  // Mode 0x100 gives the base rate, 0x200 four times and the other two values twice. With a base
  // of 25, mode 0x200 yields 100.
  return base * (mode == 0x100 ? 1 : mode == 0x200 ? 4 : 2);
}

int first_decoder(const StateDesc* sd) {
  uint32_t m = PB_DecoderMask(sd->all_ch_mask);
  // __builtin_ctz is undefined for 0, so an empty mask falls back to decoder 0.
  return m ? __builtin_ctz(m) : 0;
}

// Must hold before a decoder's header array is indexed; slots above 0 also keeps the modulo in
// advance() from dividing by zero.
bool valid_decoder(int d) { return d >= 0 && d < PbDecCount && PbDec[d].hdr && PbDec[d].slots > 0; }

// Waits for the decoder's next header slot to be free; null on exit.
HX320Hdr* wait_dec_header(Loop& l, int d) {
  const int slot = l.dec_slot[d];
  HX320Hdr* h = &PbDec[d].hdr[slot];
  for (uint32_t sema; (sema = SLOT_GetSema(h)) != kSemaFree;) {
    if (exiting()) return nullptr;
    if (l.sema_log.due())
      COM_DBG("[%s() %d] Dec Sema Full! Sema[%d][%d]:%d\n", __func__, __LINE__, d, slot, int(sema));
    // Decoders from PbDspDecCount on are addressed by their own numbering: with a count of 4,
    // decoder 5 is passed as 1.
    if (d >= PbDspDecCount)
      CORE_PbDevOps()->Ah8xxDecWaitHeader(d - PbDspDecCount, slot);
    else
      CORE_PbDevOps()->DVR_QueryDspStatus();
    // The wait gets the word just read and a 10 ms period, after which the loop reads the state
    // and the exit flag again.
    SLOT_WaitWord(SLOT_SemaWord(h), SLOT_RawSema(h), kSlotPollMs);
  }
  return h;
}

void advance(Loop& l, int d, uint32_t bytes) {
  PbDec[d].wpos += bytes;
  // The position restarts at 0 and drops any remainder: at size 100, 90 + 20 gives 0, not 10.
  if (PbDec[d].wpos >= PbDec[d].size) PbDec[d].wpos = 0;
  l.dec_slot[d] = (l.dec_slot[d] + 1) % PbDec[d].slots;
}

// With the quad layout an audio frame also takes an empty header on the
// decoder behind the last channel, so that decoder keeps pace.
void audio_companion(Loop& l, const StateDesc* sd) {
  const MonDesc& m0 = sd->mon[0];
  // A layout index outside the table is replaced by 0 before it is used to read win_cnt.
  const int li = m0.sp_mode_idx >= 0 && m0.sp_mode_idx < kMaxLayouts ? m0.sp_mode_idx : 0;
  if (m0.win_cnt[li] != 4) return;
  const int d = PB_ChannelDecoder(sd->total_chnr);
  if (!valid_decoder(d)) return;
  HX320Hdr* h = wait_dec_header(l, d);
  if (!h) return;
  // Clears just the fields before sema, so the slot's state does not change until SLOT_SetSema
  // publishes the finished header.
  memset(h, 0, offsetof(HX320Hdr, sema));
  h->frame = kDtAudio << 24;
  h->chip_id = static_cast<uint32_t>(d);
  h->voff = PbDec[d].wpos;
  SLOT_SetSema(h, kSemaShow);
  // No data was written, so only the header slot moves on.
  advance(l, d, 0);
}

// Copies the frame into its decoder's buffer and hands the decoder a header.
void send_frame(Loop& l, const StateDesc* sd, const HX320Hdr* s, int ch, uint32_t off, uint32_t size) {
  const uint32_t dt = HDR_Dt(s);
  // Video goes to the decoder of its channel; every other data type goes to the first decoder in
  // the mask.
  const int d = dt == kDtVideo ? PB_ChannelDecoder(ch) : first_decoder(sd);
  if (!valid_decoder(d)) return;
  HX320Hdr* h = wait_dec_header(l, d);
  if (!h) return;
  // The header slot is claimed only by advance() at the end, so returning here without room drops
  // the frame and leaves the same slot for the next one.
  uint8_t* room = PB_DecoderWaitBuffer(d, size);
  if (!room) {
    if (l.buf_log.due())
      COM_DBG("[%s() %d] Dec Buf Full! curr_pos:%d req_size:%d\n", __func__, __LINE__, int(PbDec[d].wpos),
              int(size));
    return;
  }
  // Relies on one_slot having checked that off and size lie inside the ring buffer.
  memcpy(room, l.a->buf_base + off, size);
  memcpy(h, s, offsetof(HX320Hdr, sema));
  // Replaces the six channel bits 16 to 21 and keeps the rest: channel 5 puts 0x050000 there. This
  // matters when one_slot has mapped the channel to 16.
  h->frame = (uint32_t{s->frame} & ~(0x3Fu << 16)) | ((uint32_t(ch) & 0x3F) << 16);
  h->vsz = size;
  // The copied header still held the offset in the record ring; the decoder needs one relative to
  // its own buffer.
  h->voff = static_cast<uint32_t>(room - PbDec[d].base);
  h->chip_id = static_cast<uint32_t>(d);
  // Comes after the data and all header fields are written, because this state hands the slot to
  // the decoder.
  SLOT_SetSema(h, kSemaShow);
  advance(l, d, size);
  if (dt == kDtAudio) audio_companion(l, sd);
  if (++l.sent % 10 == 0 && DVR_GetUpgradeState() == 0) {
    CORE_BoardOps()->fpga_set_status_led6(l.led);
    l.led ^= 1;
  }
}

// The call monitor (and with the external audio box the spot outputs)
// steps to the next channel.
void rotate_outputs(Loop& l, const StateDesc* sd) {
  const int speed = PbSpeed.load();
  // Counted in ring slots of all channels together. With period 60, speed 0 steps every 3600 slots
  // and speed 5 every 600; from speed 6 the result is not positive and rotation stops.
  const int every = (60 - 10 * speed) * l.period;
  if (every <= 0 || l.frames % static_cast<uint32_t>(every) != 0) return;
  const int n = sd->total_chnr > 0 ? sd->total_chnr : 1;
  l.call_ch = (l.call_ch + 1) % n;
  CORE_DispDevOps()->fpga_set_call_ch(l.call_ch);
  if (CORE_BoardOps()->fpga_ext_audio_box_present())
    for (int spot = 0; spot < 4; ++spot) CORE_DispDevOps()->fpga_set_spot_ch(spot, l.call_ch);
}

// Waits for the slot at l.pos to be filled; false when it is not yet.
bool wait_filled(Loop& l) {
  HX320Hdr* s = &l.a->hdr_base[l.pos];
  if (SLOT_GetSema(s) & kSemaFilled) return true;
  if (l.a->wait_cb) l.a->wait_cb(l.pos);
  // The state is read again after the callback, so no wait is spent on a slot filled in the
  // meantime.
  if ((SLOT_GetSema(s) & kSemaFilled) || SLOT_WaitFilled(s, kSlotPollMs)) return true;
  if (l.empty_log.due())
    COM_DBG("[%s() %d] Rec Sema Empty! Sema[%d]:%d rec_last_pos:%d\n", __func__, __LINE__, l.pos,
            int(SLOT_GetSema(s)), l.rec_last_pos);
  return false;
}

void one_slot(Loop& l, StateDesc* sd) {
  tRecThreadArg* a = l.a;
  HX320Hdr* s = &a->hdr_base[l.pos];
  // Counts dropped frames too, so the watchdog kick and the rotation continue when nothing is sent
  // to a decoder.
  ++l.frames;
  if (sd->test_mode && l.frames % 31 == 0) CORE_BoardOps()->fpga_kick_watchdog();
  const uint32_t dt = HDR_Dt(s);
  uint32_t size = s->vsz, off = s->voff;
  if (dt == kDtAudio && audio_in_second_place(sd->model_id)) size = s->asz, off = s->aoff;
  // The producer's words are not trusted to stay inside the buffer.
  const bool inside = off <= uint32_t(a->buf_size) && size <= uint32_t(a->buf_size) - off;
  // The size was compared with the room left after off because a sum could wrap: in a 1000-byte
  // buffer, 900 + 0xFFFFFFFF would come out as 899 and pass.
  if (!inside)
    COM_DBG("[%s() %d] slot %d: %u bytes at %u outside the %d-byte buffer\n", __func__, __LINE__, l.pos,
            size, off, a->buf_size);
  int ch = static_cast<int>(HDR_Ch(s));
  if (ch >= sd->total_chnr) ch = 16;
  // A frame that fails one of these tests is not decoded, but its slot is still counted and
  // reclaimed below, so the ring keeps moving.
  const bool goes_on = inside && !sd->audio_box_test.load() && RecRunFlag.load() == 1 && HDR_St(s) == 0;
  if (goes_on) send_frame(l, sd, s, ch, off, size);

  const uint32_t bit = ch < 32 ? 1u << ch : 0;
  // The bit in shown makes this happen once per channel, at its first video frame of type 1 if the
  // channel is in the playback mask.
  if (dt == kDtVideo && (sd->mon[0].chbits_pb & bit) && !(l.shown & bit) && HDR_Ftype(s) == 1) {
    l.shown |= bit;
    CORE_PbDevOps()->platform_split_disp(0);
  }

  // A frame outside the buffer is reported with 0 bytes, so its bad size does not enter the
  // statistics or the index callback.
  const uint32_t kept = inside ? size : 0;
  RecThreadStatics(static_cast<int>(kept), dt == kDtAudio ? 3 : 2);
  l.rec_last_pos = static_cast<int>(inside ? off + size : 0);
  if (a->index_cb) a->index_cb(l.rec_last_pos, 1, static_cast<int>(kept));
  pthread_mutex_lock(&RingStateMutex);
  // Must follow the copy and the last read of s, since the producer may refill the slot once it is
  // reclaimed.
  SLOT_Reclaim(s);
  pthread_mutex_unlock(&RingStateMutex);
  l.pos = (l.pos + 1) % a->hdr_count;
  rotate_outputs(l, sd);
}

void* thread_main(void* p) {
  pthread_setname_np(pthread_self(), "TestMode");
  return TestModeThread(p);
}

}  // namespace

void* TestModeThread(void* arg) {
  auto* a = static_cast<tRecThreadArg*>(arg);
  StateDesc* sd = DVR_GetStateDesc();
  if (!a) return nullptr;
  printf("[%s() %d] hdr_num=%d buf_size=%d hdr_base=%p buf_base=%p\n", __func__, __LINE__, a->hdr_count,
         a->buf_size, static_cast<void*>(a->hdr_base), static_cast<void*>(a->buf_base));
  if (!a->hdr_base || !a->buf_base || a->hdr_count <= 0 || a->buf_size <= 0) {
    COM_DBG("[%s() %d] no record ring to read\n", __func__, __LINE__);
    return nullptr;
  }
  Loop l;
  l.a = a;
  // Matches the zeroed dec_slot values, so buffer position and header slot start together.
  for (int d = 0; d < PbDecCount; ++d) PbDec[d].wpos = 0;
  l.period = rotation_period(sd);

  while (!exiting() && CORE_PbDevOps()->SPI_QueryDspReady() == 0) CLK_SleepMs(kDspReadyPollMs);
  // The wait above also ends on exit, when the DSP may not be ready, so the decoder set-up is
  // skipped then.
  if (!exiting()) {
    CORE_PbDevOps()->Ah8xxDecPbMode1();
    CORE_PbDevOps()->Ah8xxDecEnable(0);
    CORE_PbDevOps()->SPI_SetDecodeModeAll(1);
  }
  while (!exiting()) {
    // An unfilled slot keeps l.pos unchanged; the loop tests the exit flag and tries the same slot
    // again.
    if (wait_filled(l)) one_slot(l, sd);
  }
  printf("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  return nullptr;
}

int DVR_CreateTestModeThread(StateDesc* sd) {
  pthread_mutex_lock(&g_mu);
  if (g_running) {
    pthread_mutex_unlock(&g_mu);
    return -1;
  }
  CORE_DispDevOps()->fpga_set_call_ch(-1);
  tRecThreadArg analog, ipcam;
  DVR_BuildRecThreadArgs(sd, &analog, &ipcam);
  g_arg = sd->bPureNVR == 0 ? analog : ipcam;
  // g_arg has to be complete before pthread_create, as the new thread may read it at once.
  g_arg.thread_id = kThTestMode;
  g_arg.first_ch = 0;
  g_arg.end_ch = sd->total_chnr;
  g_arg.peer = nullptr;
  if (pthread_create(&g_th, nullptr, thread_main, &g_arg) != 0) {
    COM_DBG("[%s() %d] pthread_create(TestModeThread) failed\n", __func__, __LINE__);
    pthread_mutex_unlock(&g_mu);
    return -1;
  }
  g_running = true;
  pthread_mutex_unlock(&g_mu);
  return 0;
}

int DVR_JoinTestModeThread() {
  pthread_mutex_lock(&g_mu);
  if (!g_running) {
    pthread_mutex_unlock(&g_mu);
    return -1;
  }
  // Cleared under the lock before joining, so a second caller gets -1 instead of joining the same
  // thread twice. The lock is released first because pthread_join blocks until the exit flag has
  // ended the thread.
  g_running = false;
  pthread_t th = g_th;
  pthread_mutex_unlock(&g_mu);
  pthread_join(th, nullptr);
  return 0;
}
