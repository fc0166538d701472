/*
 * Each thread walks its ring slot by slot: step() frees old history, waits for the slot at pos,
 * classifies and stamps it, passes it to the live paths, event handling and the writer, and
 * finish() then keeps it as history. The stretch from reclaim to pos is that history, measured by
 * held_slots and held_bytes. Both instances share the serial counter, the record time and the
 * alarm and file state, so REC_ResetShared() belongs before either starts. early_drop() runs once
 * ahead of the loop, and restart_encoders() empties the ring when a wait returns 10.
 */
#include "core/rec_thread.h"

#include <pthread.h>

#include <cstring>

#include "board/ah8xx.h"
#include "board/spi_dsp.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "core/config_accessors.h"
#include "core/board_ops.h"
#include "core/pb_state.h"
#include "core/rec_callbacks.h"
#include "core/rec_files.h"
#include "core/rec_live.h"
#include "core/rec_store.h"
#include "core/rec_thread_internal.h"
#include "core/ring_slot.h"
#include "core/serial_ops.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"
#include "store/rec_sched.h"

std::atomic<uint32_t> BoardEvtTrigger{0};
std::atomic<uint32_t> BoardEvtActive{0};
std::atomic<uint32_t> EventRecEnable{1};

namespace {

constexpr uint32_t kFirstValidTime = 946684835;  // 2000-01-01 00:00:35 UTC
constexpr int kLookFrames = 32;  // frames per look at the board's inputs and the clock

std::atomic<uint32_t> g_serial{0};
// Record time of the first frame seen by either instance, -1 until then, so both measure their
// early drop from the same start.
std::atomic<int64_t> g_early_first{-1};
std::atomic<int> g_restarts{0};
uint64_t g_last_ts = 0;  // split-ring models: the analog frames' time stamp

// Channels outside 0 to 31 give 0, so testing or clearing with the result changes nothing and no
// shift goes out of range.
uint32_t bit_of(int ch) { return ch >= 0 && ch < 32 ? 1u << ch : 0; }

// Shifting a 32-bit one by 32 is undefined, so 32 or more channels take the full mask; 4 channels
// give 0xF.
uint32_t unit_mask(const StateDesc* sd) {
  return sd->total_chnr >= 32 ? 0xFFFFFFFFu : (1u << sd->total_chnr) - 1;
}

// Sets how many slots and bytes reclaim() keeps free for the producer; the rest of the ring may
// hold history. Without a split ring, 60 fields, 16 of 16 channels served and a budget of 64 give
// 60 * 16 * 3 / 16 = 180 slots and 180 * 64 * 1024 = 11796480 bytes, and bit 17 of the record mode
// doubles the slots.
void compute_reserve(RecCtx* c) {
  StateDesc* sd = DVR_GetStateDesc();
  tRecThreadArg* a = c->arg;
  int f = sd->vstd ? 50 : 60;
  int k = sd->frame_budget ? sd->frame_budget : 64;
  int served = a->end_ch - a->first_ch;
  int total = sd->total_chnr > 0 ? sd->total_chnr : 1;
  bool all_ip = sd->bPureNVR != 0;
  uint32_t recmode = rd_be32(pCfg->raw, kCfgRecMode);
  if (MODEL_Has(sd->model_id, kModelSplitRing)) {
    if (c->analog) {
      c->res_slots = all_ip ? a->hdr_count / 2 : 1464;
      c->res_bytes = all_ip ? a->buf_size / 2 : int64_t{f} * k * 3072;
    } else {
      c->res_slots = all_ip ? a->hdr_count / 2 : 90 * served;
      c->res_bytes = all_ip ? a->buf_size / 4 : 0x500000;
    }
  } else {
    c->res_slots = f * served * 3 / total;
    if (recmode & (1u << 17)) {
      c->res_slots *= 2;
      c->res_bytes = int64_t{c->res_slots} *
                     (pCfg->raw[kCfgByte2938] + 4 * pCfg->raw[kCfgByte2939] + k) * 1024;
    } else {
      c->res_bytes = int64_t{c->res_slots} * k * 1024;
    }
    // At least 1 MiB stays free, unless the ring is no larger than that, when the halving below
    // takes over.
    if (c->res_bytes < 0x100000) c->res_bytes = 0x100000;
  }
  // A ring smaller than its reserve keeps half of itself as history.
  if (c->res_slots >= a->hdr_count) c->res_slots = a->hdr_count / 2;
  if (c->res_bytes >= a->buf_size) c->res_bytes = a->buf_size / 2;
  COM_DBG("[%s() %d] %s buffer info: Total:[%d %d] Prealarm:[%d %d] Reserved:[%d %d]\n",
          __func__, __LINE__, c->name, a->hdr_count, a->buf_size, a->hdr_count - c->res_slots,
          int(a->buf_size - c->res_bytes), c->res_slots, int(c->res_bytes));
}

// Offset just past the frame's payload, which becomes the published read position once the slot is
// freed.
uint32_t data_end(const HX320Hdr* s) {
  return HDR_Dt(s) == kDtAudio ? uint32_t{s->aoff} + uint32_t{s->asz}
                               : uint32_t{s->voff} + uint32_t{s->vsz};
}

uint32_t data_size(const HX320Hdr* s) {
  return HDR_Dt(s) == kDtAudio ? uint32_t{s->asz} : uint32_t{s->vsz};
}

bool run() { return RecRunFlag.load() != 0; }

// Waits for the slot at pos to be filled: 0 filled, else the wait result.
int wait_slot(RecCtx* c) {
  HX320Hdr* s = &c->arg->hdr_base[c->pos];
  // The flag is tested again after each wait, so a wait that returns 0 with the slot still empty
  // simply goes round.
  while (!(SLOT_GetSema(s) & kSemaFilled)) {
    if (!run()) return -1;
    // The ring is drained: this pass's frames go to the files before the
    // thread sleeps, so the batch grows with the load and a crash loses at
    // most one pass.
    REC_PassEnd(c);
    c->since_look = -1;  // inputs and time move on while the thread sleeps
    int r = c->arg->wait_cb(c->pos);
    if (r) return r;
  }
  return 0;
}

void restart_encoders(RecCtx* c);

// Drops frames until one is stamped more than delay seconds after the shared first time. With a
// first time of 1000 and a delay of 15, frames up to 1015 are freed, and one at 1016 stays at pos
// for the main loop to record.
void early_drop(RecCtx* c) {
  tRecThreadArg* a = c->arg;
  int delay = MODEL_Has(DVR_GetStateDesc()->model_id, kModelShortEarlyDrop) ? 5 : 15;
  COM_DBG("[%s() %d] [%d] Enter the early while loop to drop the uninitialized video data![%d sec]\n",
          __func__, __LINE__, a->thread_id, delay);
  time_t last_stamp = 0;
  while (run()) {
    if (c->analog && CLK_Time(nullptr) - last_stamp > 3) {
      DVR_RecHeartbeat(1);
      last_stamp = CLK_Time(nullptr);
    }
    int w = wait_slot(c);
    // The stall handler has stopped the encoders: start them again, or no
    // frame ever comes.
    if (w == 10 && c->analog) restart_encoders(c);
    if (w != 0) continue;
    HX320Hdr* s = &a->hdr_base[c->pos];
    int64_t t = uint32_t{s->rec_time};
    int64_t first = -1;
    // Only the first exchange succeeds and the other instance reads the winner's time back. t
    // comes from 32 unsigned bits, so it can never equal the -1 that means unset.
    g_early_first.compare_exchange_strong(first, t);
    first = g_early_first.load();
    if (t > first + delay) break;  // this frame is the first one kept
    // The published read position: reclaim() republishes it on every step,
    // and a stale one leaves the producer no room to wrap into.
    c->read_pos = static_cast<int>(data_end(s));
    a->index_cb(c->read_pos, 0, 0);
    pthread_mutex_lock(&RingStateMutex);
    SLOT_Reclaim(s);
    pthread_mutex_unlock(&RingStateMutex);
    c->pos = (c->pos + 1) % a->hdr_count;
  }
  // Dropped slots were never counted as held, so history starts empty at the first kept frame.
  c->reclaim = c->pos;
  COM_DBG("[%s() %d] [%d] Leave the early while loop for the normal working one!\n", __func__,
          __LINE__, a->thread_id);
}

// Empties the whole ring and starts the encoders over. Every index and count in the context must
// return to zero with it, or reclaim() would go on from slots that no longer hold frames.
void restart_encoders(RecCtx* c) {
  StateDesc* sd = DVR_GetStateDesc();
  tRecThreadArg* a = c->arg;
  REC_PassEnd(c, true);  // the ring is cleared below
  int n = g_restarts.fetch_add(1) + 1;
  if (sd->enc_kind == 3 || sd->enc_kind == 4) {
    COM_DBG("RecHdr Status\n==\n");
    // Prints one line per run of slots with equal sema; the extra round at i == hdr_count closes
    // the last run. With 8 slots, 0 to 2 alike and 3 to 7 alike, the lines start at 0 and 3.
    for (int i = 0, start = 0; i <= a->hdr_count; ++i) {
      if (i < a->hdr_count && SLOT_GetSema(&a->hdr_base[i]) == SLOT_GetSema(&a->hdr_base[start]))
        continue;
      const HX320Hdr* f = &a->hdr_base[start];
      const HX320Hdr* l = &a->hdr_base[i - 1];
      COM_DBG("  [%d/%d] - (idx, sema, serno) = (0x%X, 0x%X, [0x%X -> 0x%X]/[0x%X -> 0x%X])\n",
              start, a->hdr_count, start, SLOT_GetSema(f), uint32_t{f->serno}, uint32_t{l->serno},
              uint32_t{f->serno}, uint32_t{l->serno});
      start = i;
    }
  } else {
    char when[32], text[96];
    COM_FormatTime(when, CLK_Time(nullptr));
    COM_DBG("[%s() %d] Try to restart SPI encoder, the %dth times @ %s\n", __func__, __LINE__, n,
            when);
    snprintf(text, sizeof text, "=> Encode Restart [0x%X][%ld][%ld]", n, long(RecLiveTime.load()),
             long(CLK_Time(nullptr)));
    SPI_SendLogText(text);
  }
  pthread_mutex_lock(&RingStateMutex);
  for (int i = 0; i < a->hdr_count; ++i) {
    // The memset stops short of sema, so that word is changed only through its setter.
    memset(&a->hdr_base[i], 0, offsetof(HX320Hdr, sema));
    SLOT_SetSema(&a->hdr_base[i], kSemaFree);
  }
  pthread_mutex_unlock(&RingStateMutex);
  // The encoders start only after the slots are cleared, or the clearing could wipe a frame they
  // had just delivered.
  if (sd->ring_ctrl) RCB_Restart(sd->ring_ctrl);
  if (sd->enc_kind == 3 || sd->enc_kind == 4) Ah8xxEncStartAll();
  SPI_SetEncodeAll(1);
  DVR_EncStarted();
  c->pos = c->reclaim = c->held_slots = 0;
  c->read_pos = 0;  // the encoders start again at the ring's first byte
  c->held_bytes = 0;
  c->time_log = true;
}

// Frees the oldest history until it fits both limits, then publishes the read position. With 1000
// slots and 180 reserved, slots are freed while more than 820 are held, or while the bytes are
// over their own limit. It stops at the first slot that is not kSemaKept, so a slot held by a
// reader also keeps everything newer than it.
void reclaim(RecCtx* c) {
  tRecThreadArg* a = c->arg;
  pthread_mutex_lock(&RingStateMutex);
  // The camera slot live view is copying to a decoder stays until the copy ends.
  const bool live_ring = a->thread_id == kThRecIPcam;
  while (c->held_slots > 0 && SLOT_GetSema(&a->hdr_base[c->reclaim]) == kSemaKept &&
         !(live_ring && DVR_PbLiveReadingSlot() == c->reclaim) &&
         (c->held_slots > a->hdr_count - c->res_slots ||
          c->held_bytes > a->buf_size - c->res_bytes)) {
    // unwritten counts the newest slots, so the oldest one is among them as soon as held_slots is
    // no larger: 5 held and 5 unwritten means the writer still needs slot reclaim.
    if (c->held_slots <= c->unwritten) {
      // The writer gathers from the ring: its frames go to the files first.
      pthread_mutex_unlock(&RingStateMutex);
      // The ring lock is let go during the file write, so the loop then tests all its conditions
      // again, as a reader may have taken the slot meanwhile.
      REC_PassEnd(c, true);
      pthread_mutex_lock(&RingStateMutex);
      continue;
    }
    HX320Hdr* s = &a->hdr_base[c->reclaim];
    c->read_pos = static_cast<int>(data_end(s));
    c->held_bytes -= data_size(s);
    c->held_slots -= 1;
    SLOT_Reclaim(s);
    c->reclaim = (c->reclaim + 1) % a->hdr_count;
  }
  pthread_mutex_unlock(&RingStateMutex);
  a->index_cb(c->read_pos, c->held_slots, static_cast<int>(c->held_bytes));
}

// Packs the zone index from bit 17 up, a flag in bit 16 for dst_state 1, and the shift minutes in
// the low bits for states 1 and 2. Index 8 with 60 minutes and state 1 gives 0x100000 | 0x10000 |
// 0x3C = 0x11003C.
uint32_t tz_word() {
  const StateDesc* sd = DVR_GetStateDesc();
  uint32_t w = static_cast<uint32_t>(DVR_TimeZoneIndex()) << 17;
  uint32_t minutes = static_cast<uint32_t>(DVR_DstShiftMinutes());
  int dst = sd->dst_state.load();
  if (dst == 1) w |= (1u << 16) | minutes;
  else if (dst == 2) w |= minutes;
  return w;
}

// Record-stream frame of a unit channel: loss, event bits and the record state.
void classify(RecCtx* c, HX320Hdr* s, uint32_t vloss_mask, uint32_t evt_only) {
  StateDesc* sd = DVR_GetStateDesc();
  int ch = static_cast<int>(HDR_Ch(s));
  uint32_t frame = s->frame;
  if (ch < sd->total_chnr) {
    bool vloss = (vloss_mask >> ch) & 1;
    const tChStateBlock& cs = sd->ch_state;
    uint32_t b = bit_of(ch);
    // One bit per source: alarm 1, motion 2, the third mask 8, and the channel's extra value from
    // bit 4 up, so an extra of 1 adds 0x10.
    uint32_t evt = ((cs.alarm_mask & b) ? 1u : 0) | ((cs.motion_mask & b) ? 2u : 0) |
                   ((cs.third_mask & b) ? 8u : 0) | (uint32_t{cs.extra[ch]} << 4);
    bool analog = sd->analog_mask & b;
    const rec_sched_entry* sc = sd->curr_sched;
    int k = ch % kRecSchedWindowChannels;
    uint32_t sema;
    if (analog) {
      // Without a schedule entry both rates count as on and both triggers pass. With one, the
      // filtering comes first and decides which rate applies: motion alone (2) under event_trigger
      // 1 becomes 0, so the frame is marked for recording only if normal_rate is set and there is
      // no video loss.
      bool rec_plain = sc ? sc->normal_rate[k] != 0 : true;
      bool rec_evt = sc ? sc->event_rate[k] != 0 : true;
      uint8_t kinds = sc ? sc->event_trigger[k] : 3;
      if (!rec_evt) evt = 0;
      if (!(kinds & 1)) evt &= ~1u;
      if (!(kinds & 2)) evt &= ~2u;
      sema = ((evt ? rec_evt : rec_plain) && !vloss) ? kSemaRecord : kSemaStream;
    } else {
      // Channels outside the analog mask ignore the rates; only an event-only schedule with no
      // event on holds them back.
      sema = (evt_only && !evt) ? kSemaStream : kSemaRecord;
    }
    frame = (frame & ~(1u << 30)) | (vloss ? 1u << 30 : 0);
    s->evt_bits = evt;
    SLOT_SetSema(s, sema);
  } else {
    // A channel number beyond the unit's is rewritten to 16. Audio is still marked for recording,
    // while other data gets the loss bit and is marked as stream only.
    bool audio = HDR_Dt(s) == kDtAudio;
    frame = (frame & ~(0x3Fu << 16) & ~(1u << 30)) | (16u << 16) | (audio ? 0 : 1u << 30);
    SLOT_SetSema(s, audio ? kSemaRecord : kSemaStream);
  }
  s->frame = frame;
  s->evt_active = BoardEvtActive.load();
  s->evt_trigger = BoardEvtTrigger.load();
  // Comes after both branches because it overrides whatever mark they chose.
  if (sd->brand_id == 4 && pCfg->raw[kCfgBrand4Stream]) SLOT_SetSema(s, kSemaStream);
  s->tz_word = tz_word();
  (void)c;
}

// Stamps the frame with the record time both instances share.
void stamp(RecCtx* c, HX320Hdr* s) {
  const StateDesc* sd = DVR_GetStateDesc();
  uint32_t rt = s->rec_time;
  // On a mixed unit the IP frames take over the shared record time once there is one, so both
  // rings lie on one time line. On a pure NVR the camera frames set that time themselves. An
  // analog time at or before kFirstValidTime is taken as a clock not yet set and replaced by the
  // shared one.
  if (!c->analog && !sd->bPureNVR) {
    if (RecLiveTime.load()) rt = RecLiveTime.load();
  } else if (!c->analog) {
    RecLiveTime = rt;
  } else if (rt > kFirstValidTime) {
    RecLiveTime = rt;
  } else {
    rt = RecLiveTime.load();
  }
  if (c->time_log) {
    uint32_t dt = HDR_Dt(s);
    COM_DBG("[%s] ch%02d [%s](RecLiveTime, rec_time) = (0x%X, 0x%X)\n",
            c->analog ? "Analog" : "IP", HDR_Ch(s), dt == kDtVideo ? "V" : dt == kDtAudio ? "A" : "?",
            RecLiveTime.load(), uint32_t{s->rec_time});
    c->time_log = false;
  }
  s->rec_time = rt;
}

// Ends only the events of this instance's channels, as RecAlarmState also carries the other's.
// event_check() calls it with HdStateMutex held, which keeps the lock order.
void end_all_events(RecCtx* c) {
  pthread_mutex_lock(&RecFileMutex);
  uint32_t mine = RecAlarmState.load() & c->ch_mask;
  for (int ch = 0; ch < 32; ++ch) {
    if (!(mine & (1u << ch))) continue;
    REC_Store()->pre_alarm_update_db(static_cast<uint32_t>(ch), RecLiveTime.load());
    RecAlarmState.fetch_and(~(1u << ch));
  }
  pthread_mutex_unlock(&RecFileMutex);
}

// Must run before describe() and events(), which read the words zeroed here. Clearing seen_trigger
// makes a trigger that is still on count as new once recording is possible again.
void event_check(RecCtx* c, HX320Hdr* s) {
  const StateDesc* sd = DVR_GetStateDesc();
  pthread_mutex_lock(&HdStateMutex);
  if (Nr_MntHD.load() == 0 || HdState.load() < 0 || RecDiskFull.load() || !EventRecEnable.load() ||
      sd->manual_rec_mode.load() == 2) {
    s->evt_bits = 0;
    s->evt_active = 0;
    s->evt_trigger = 0;
    c->seen_trigger = 0;
    end_all_events(c);
  }
  pthread_mutex_unlock(&HdStateMutex);
}

// An enabled GPS rules out the POS source even when it returns nothing; the unit name is the
// fallback for both. Bytes 93 to 95 hold kind, channel and length, so a 9-letter unit name on
// channel 2 ends in 3, 2, 9. With no text the block stays zero from describe()'s memset.
void fill_text(sram_struct* d, int ch) {
  char text[93] = {0};
  int len = 0, kind = 0;
  if (pCfg->raw[kCfgGpsEnable]) {
    len = CORE_SerialOps()->GPS_GetRecSentence(text, sizeof text);
  } else if (DVR_GetStateDesc()->pos_cfg && DVR_GetStateDesc()->pos_cfg[0]) {
    len = CORE_SerialOps()->POS_GetRecData(ch, text, sizeof text);
    kind = 1;
  }
  if (len <= 0 && DVR_GetStateDesc()->vehicle_power) {
    const char* v = reinterpret_cast<const char*>(pCfg->raw + kCfgUnitName);
    len = static_cast<int>(strnlen(v, 16));
    memcpy(text, v, len);
    kind = 3;
  }
  if (len <= 0) return;
  // The text may use bytes 0 to 92 only; a longer one would run into the three trailing bytes.
  if (len > 93) len = 93;
  memcpy(d->text_block, text, len);
  d->text_block[93] = static_cast<uint8_t>(kind);
  d->text_block[94] = static_cast<uint8_t>(ch);
  d->text_block[95] = static_cast<uint8_t>(len);
}

// Builds the writer's descriptor from the slot header, the settings and the unit state. It also
// writes back to the slot: the analog frame rate and, on models with the audio drop mask, the mask
// words and possibly TS.
void describe(RecCtx* c, HX320Hdr* s, sram_struct* d) {
  StateDesc* sd = DVR_GetStateDesc();
  int ch = static_cast<int>(HDR_Ch(s));
  uint32_t b = bit_of(ch);
  memset(d, 0, sizeof *d);
  d->channel = static_cast<uint32_t>(ch);
  uint32_t evt = s->evt_bits;
  const uint8_t* cam = ch < sd->total_chnr ? DVR_GetCamCfg(static_cast<unsigned>(ch)) : nullptr;
  // Motion is taken out of the descriptor only; the slot's evt_bits keep it, and events() reads
  // those.
  if (cam && (rd_be32(cam, 0) & kCamFlagBlockOut)) evt &= ~2u;
  d->event_bits = evt;
  bool analog_ch = ch < sd->total_chnr && (sd->analog_mask & b);
  if (analog_ch) s->frame_rate = sd->rec_fps[ch];
  d->rate_word = s->frame_rate;
  if (MODEL_Has(sd->model_id, kModelAudioDropMask)) {
    // The writer takes the low word as the audio blocks not to store.
    uint32_t keep = sd->audio.ch_mask | sd->ipcam_mask;
    // With 8 channels and keep 0x0F, drop is 0xFF & ~0x0F = 0xF0. An empty keep mask drops nothing
    // instead of everything.
    uint32_t drop = keep ? unit_mask(sd) & ~keep : 0;
    s->audio_mask_hi = 0;
    s->audio_mask_lo = drop;
    bool ip_ch = ch < sd->total_chnr && (sd->ipcam_mask & b);
    // Video of an IP channel takes the last TS seen on a frame that is not from an IP channel, so
    // both follow one time base. A pure NVR has no such source, so its frames keep their own.
    if (!ip_ch || ch == 16 || sd->bPureNVR) g_last_ts = s->TS;
    else if (HDR_Dt(s) == kDtVideo) s->TS = g_last_ts;
  }
  d->enc_word_a = s->audio_mask_hi;
  d->enc_word_b = s->audio_mask_lo;
  d->serno = s->serno;
  d->video_size = s->vsz;
  uint32_t recmode = rd_be32(pCfg->raw, kCfgRecMode);
  // With bit 5 clear the writer is told of no audio, while the slot keeps its real asz, which
  // data_size() needs for the byte count.
  d->audio_size = (recmode & (1u << 5)) ? uint32_t{s->asz} : 0;
  d->rec_time_t = s->rec_time;
  d->channel_mask = s->vloss_mask;
  d->std_bit = static_cast<uint8_t>(1u << (sd->vstd ? 2 : 1));
  d->frame_type = static_cast<uint8_t>(HDR_Ftype(s));
  d->live_serial = s->sn;
  d->enc_word_c = s->tz_word;
  d->width = s->width;
  d->height = s->height;
  REC_FillTitle(d->title, ch);
  fill_text(d, ch);
  d->ref_mask = s->ipcam_mask;
  uint64_t ts = s->TS;
  d->ts[0] = static_cast<uint32_t>(ts >> 32);
  d->ts[1] = static_cast<uint32_t>(ts);
  (void)c;
}

struct EventStart {
  int ch;
  uint32_t bits;
};

// Collects the starts and ends the finished events under RecFileMutex, then opens the new
// recordings without it. A trigger counts on its rising edge only, so a bit that stays on for ten
// frames starts one event, while evt_bits start one whenever the channel has none running.
void events(RecCtx* c, HX320Hdr* s, int ch, bool in_range) {
  tRecThreadArg* a = c->arg;
  // Room for one start from the frame itself and one for each of 32 triggered channels.
  EventStart starts[33];
  int n = 0;
  pthread_mutex_lock(&RecFileMutex);
  uint32_t alarm = RecAlarmState.load();
  uint32_t trig = s->evt_trigger, active = s->evt_active;
  if (in_range && uint32_t{s->evt_bits} && !(alarm & bit_of(ch)))
    starts[n++] = {ch, s->evt_bits};
  for (int k = a->first_ch; k < a->end_ch && k < 32; ++k) {
    uint32_t b = 1u << k;
    // The last test keeps a channel already started by its own evt_bits from being opened twice.
    if ((trig & b) && !(c->seen_trigger & b) && !(alarm & b) && !(n && starts[0].ch == k))
      starts[n++] = {k, 4};
    if ((alarm & b) && !(active & b)) {
      REC_Store()->pre_alarm_update_db(static_cast<uint32_t>(k), RecLiveTime.load());
      RecAlarmState.fetch_and(~b);
    }
  }
  // Also marks triggers whose recording fails to open below; such a bit has to go off, or be
  // cleared by event_check(), before it can start an event again.
  c->seen_trigger = trig & c->ch_mask;
  pthread_mutex_unlock(&RecFileMutex);
  // The event start takes HdStateMutex itself, so it runs outside RecFileMutex.
  for (int i = 0; i < n; ++i) {
    // The alarm bit is set only when the recording opened, so no end time is written for an event
    // that has none.
    if (DVR_OpenEventRecord(a, starts[i].bits, c->pos, c->reclaim, starts[i].ch) >= 0)
      RecAlarmState.fetch_or(bit_of(starts[i].ch));
  }
}

// reclaim() later subtracts the same data_size(), so a slot's type and sizes must not change while
// it is held, or held_bytes drifts.
void finish(RecCtx* c, HX320Hdr* s) {
  tRecThreadArg* a = c->arg;
  c->held_bytes += data_size(s);
  c->held_slots += 1;
  c->unwritten += 1;
  a->frame_cb(c->pos);
  pthread_mutex_lock(&RingStateMutex);
  // A live reader told by frame_cb may hold the slot already: keep its hold.
  if (SLOT_GetSema(s) != kSemaHeld) SLOT_SetSema(s, kSemaKept);
  pthread_mutex_unlock(&RingStateMutex);
  c->pos = (c->pos + 1) % a->hdr_count;
}

// One frame; -1 leaves the loop.
int step(RecCtx* c) {
  StateDesc* sd = DVR_GetStateDesc();
  tRecThreadArg* a = c->arg;
  // Done before reclaim(), which would otherwise work on history that the restart is about to
  // clear.
  if (c->analog && c->wait_res == 10) restart_encoders(c);
  c->wait_res = 0;
  reclaim(c);
  int w = wait_slot(c);
  if (w) {
    c->wait_res = w;
    return 0;
  }
  HX320Hdr* s = &a->hdr_base[c->pos];
  // The board's inputs and the clock are looked at when a pass starts and
  // every kLookFrames frames within one, so a free-running ring does not
  // pay the bus and the clock per frame, yet a change shows within a few.
  if (c->since_look < 0 || c->since_look >= kLookFrames) {
    c->since_look = 0;
    c->vloss = CORE_BoardOps()->fpga_get_vloss();
    if (c->analog) {
      // Stamped while frames arrive, so a keyboard's stall query stays quiet.
      time_t now = CLK_Time(nullptr);
      if (now - c->hb_stamp > 3) {
        DVR_RecHeartbeat(1);
        c->hb_stamp = now;
      }
    }
  }
  ++c->since_look;
  s->ipcam_mask = sd->ipcam_mask;
  bool video = HDR_Dt(s) == kDtVideo;
  if (video) DVR_ClearVideoIdleCount();
  if (c->analog) {
    // The kick depends on frames, one in 31, so it stops here when analog frames stop coming.
    if (++c->wd_frames % 31 == 0) CORE_BoardOps()->fpga_kick_watchdog();
    DVR_EncWaitReset();
  }
  uint32_t evt_only = sd->curr_sched ? sd->curr_sched->event_only : 0;
  uint32_t vloss_mask = c->vloss & sd->analog_mask;
  s->evt_only = evt_only;
  s->vloss_mask = vloss_mask;
  // These frames get no serial number or record time and are not handed to the writer, but they
  // still pass through finish() so that their slots are counted and reclaimed in ring order.
  if (HDR_St(s) != 0) {
    SLOT_SetSema(s, kSemaStream);
    REC_LiveSecondary(a, s);
    finish(c, s);
    return 0;
  }
  classify(c, s, vloss_mask, evt_only);

  pthread_mutex_lock(&RecFileMutex);
  // Replaces the bits of this instance's channels and carries the others over: with ch_mask
  // 0x00FF, bits 8 and up stay as they were. Reading and writing back under RecFileMutex keeps the
  // two instances from undoing each other's bits.
  uint32_t pub = (vloss_mask & c->ch_mask) | (DVR_GetRecStateMask() & ~c->ch_mask) |
                 sd->ipcam_vloss_mask;
  DVR_SetRecStateMask(pub);
  // Serials start at 1 after a reset and run across both rings, so one ring alone may show gaps.
  s->serno = g_serial.fetch_add(1) + 1;
  stamp(c, s);
  pthread_mutex_unlock(&RecFileMutex);

  int ch = static_cast<int>(HDR_Ch(s));
  bool in_range = video && ch >= a->first_ch && ch < a->end_ch;
  if (!in_range) {
    // Audio and foreign frames go under a pseudo channel with no events.
    ch = sd->total_chnr + static_cast<int>(uint32_t{s->chip_id});
    // With 16 channels and chip 1, ch is 17 and the channel field becomes 17 << 16 = 0x110000.
    s->frame = (uint32_t{s->frame} & ~(0x3Fu << 16)) | ((uint32_t(ch) & 0x3F) << 16);
    s->evt_bits = 0;
    uint32_t b = bit_of(ch);  // nothing above channel 31
    s->evt_active = uint32_t{s->evt_active} & ~b;
    s->evt_trigger = uint32_t{s->evt_trigger} & ~b;
  }
  if (in_range) {
    if (c->analog && ch != 16) {
      uint32_t recmode = rd_be32(pCfg->raw, kCfgRecMode);
      // Bit 18 wins when both bits are set, and with neither the codec is 0xF0.
      int codec = (recmode & 0x40000) ? 0xD0 : (recmode & 0x80000) ? 0xE0 : 0xF0;
      DVR_BuildPesHeader(a->buf_base + uint32_t{s->voff}, static_cast<int>(HDR_Ftype(s)), s->vsz,
                         ch, codec, 1, 3);
    }
    REC_LiveVideo(a, s);
  } else if (!video) {
    REC_LiveAudio(a, s);
  }
  event_check(c, s);
  sram_struct d;
  describe(c, s, &d);
  // Runs at most once per 10 seconds of record time: after a check at 1000, the next is due at
  // 1010.
  if (RecLiveTime.load() > c->last_check + 9) {
    REC_LiveCheck(a);
    c->last_check = RecLiveTime.load();
  }
  // Comes before the write, so a recording started by this frame is already open when the frame
  // reaches REC_RecordFrame().
  events(c, s, ch, in_range);
  int r = REC_RecordFrame(c, s, &d, in_range, !video);
  if (r < 0) return -1;
  finish(c, s);
  return 0;
}

}  // namespace

// Must not run while an instance is working: serials would repeat, and the alarm and open-file
// words would lose recordings in progress.
void REC_ResetShared() {
  g_serial = 0;
  g_early_first = -1;
  g_restarts = 0;
  g_last_ts = 0;
  DVR_EncWaitClear();
  RecAlarmState = 0;
  RecFileOpened = 0;
  RecLiveTime = 0;
  DVR_SetRecStateMask(0);
}

int REC_RestartCount() { return g_restarts.load(); }

void* RecThread(void* p) {
  auto* a = static_cast<tRecThreadArg*>(p);
  RecCtx ctx;
  RecCtx* c = &ctx;
  c->arg = a;
  c->analog = a->thread_id == kThRec;
  c->name = DVR_ThreadName(a->thread_id);
  // A served range of 16 to 32 gives 0xFFFF0000; channels from 32 up get no bit and so no events.
  for (int k = a->first_ch; k < a->end_ch && k < 32; ++k) c->ch_mask |= 1u << k;
  pthread_setname_np(pthread_self(), c->name);  // top and /proc tell the instances apart
  DVR_ThreadEnter(a->thread_id);
  if (!a->wait_cb || !a->index_cb || !a->frame_cb || !a->hdr_base || a->hdr_count <= 0) {
    COM_DBG("[%s() %d] %s: ring or callback missing, not started\n", __func__, __LINE__, c->name);
    DVR_ThreadLeave(a->thread_id);
    return nullptr;
  }
  compute_reserve(c);
  REC_LiveStart(a);
  early_drop(c);
  c->last_check = static_cast<uint32_t>(CLK_Time(nullptr));
  bool first = true;
  bool failed = false;
  while (run()) {
    if (first) {
      COM_DBG("RecThread[%d] start @ %ld\n", a->thread_id, long(CLK_Time(nullptr)));
      first = false;
    }
    if (step(c) < 0) {
      failed = true;
      break;
    }
  }
  if (failed) return nullptr;  // the reboot request has cleared the status bit
  // Same lock order as event_check(); taking them the other way round could deadlock with the
  // instance still running.
  pthread_mutex_lock(&HdStateMutex);
  pthread_mutex_lock(&RecFileMutex);
  if (RecFileOpened) {
    COM_DBG("[%s() %d] RecThread() stopped. Calling RecFileClose(%x)\n", __func__, __LINE__,
            RecAlarmState.load());
    DVR_CloseRecFilesLocked(RecAlarmState.load());
  }
  pthread_mutex_unlock(&RecFileMutex);
  pthread_mutex_unlock(&HdStateMutex);
  DVR_ThreadLeave(a->thread_id);
  COM_DBG("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  return nullptr;
}
