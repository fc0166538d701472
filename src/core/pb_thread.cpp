// The playback thread: it waits for commands, opens the frame source under
// the disk-state mutex, and feeds one frame per pass to the decoders, paced
// against the time the decoders show.
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "board/board_up_ops.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/audio_path.h"
#include "core/config_accessors.h"
#include "core/multicast.h"
#include "core/data_lifetime.h"
#include "core/pb_ops.h"
#include "core/pb_state.h"
#include "core/playback.h"
#include "core/ring_slot.h"
#include "core/serial_ops.h"
#include "core/ui_ops.h"
#include "store/event_reader.h"
#include "store/event_search.h"
#include "store/playback_reader.h"

uint16_t PbPicW[32], PbPicH[32];

namespace {

// The wait result by which a decoder asks for a restart; next_slot turns it into want_restart.
constexpr int kDecoderRestart = 0xA00;
constexpr uint32_t kAllTypes = 0xFFFFFFFFu;
constexpr uint32_t kIFrames = 1u << 1;
// As a size, all ones means the read brought no such part, while 0 is a part without bytes. Both
// sizes at this value mean nothing was read.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kTextRec = 96;
constexpr int kTextRecKindAt = 93;  // 1: a POS text
constexpr int kTextRecRegAt = 94;   // its register
// Sizes the per-slot text arrays, which are indexed by ring slot, so no ring may have more slots
// than this.
constexpr int kPbSlotsMax = 64;

const char* state_name(int s) {
  static const char* const kNames[] = {"STOP", "START", "PAUSE", "STEP_FORWARD", "STEP_BACKWARD",
                                       "MADSEND", "LIVESHOW", "AUDALM"};
  return s >= 0 && s < 8 ? kNames[s] : s == -1 ? "END" : s == -2 ? "EXIT" : "?";
}

enum SourceKind { kSrcFile, kSrcEvent, kSrcLive, kSrcAudio };

// The open frame source. The kind decides which filters, pacing and time rules frame_pass applies;
// a null close counts as a successful one.
struct Source {
  int kind = kSrcFile;
  int (*read)(sram_struct*, uint8_t*, int, uint32_t, uint32_t) = nullptr;
  int (*close)() = nullptr;
};

// Feeding state of one decoder. The slot moves in step with the ring's write position, and the two
// anchors pair a wall-clock moment with the data time that was due then. Clearing anchored makes
// pace() take the next frame as a new origin.
struct DecFeed {
  int slot = 0;
  int64_t sent_ms = 0;  // data time of the last frame sent
  uint32_t last_shown = 0;
  bool anchored = false;
  int64_t wall_anchor = 0, data_anchor = 0;
  // Each slot keeps the text record of its frame here until the decoder has released the slot.
  std::vector<uint8_t> text;  // slots x 96
  std::vector<uint8_t> text_pending;
};

struct Thread {
  // 0 is closed, 1 open, and -1 a close that failed and has to be tried again before anything else
  // can be opened.
  int b_open = 0;
  Source src;
  // The playback position in seconds. A start without a time of its own resumes here.
  int32_t pb_time = 0;
  int last_state = 0;
  int last_speed = 0;
  // want_restart comes from a decoder that asked for it, force_restart from a change of direction
  // or speed after a pause or step. The main loop consumes both in one place.
  bool want_restart = false;
  bool force_restart = false;
  // One bit for each channel whose pictures are held back until its next key frame.
  uint32_t i_only = 0;
  // An entry counts only while have_sn is set for the channel; opening a source clears those
  // marks, so the first serial afterwards is accepted as it comes.
  uint32_t expect_sn[32] = {};
  bool have_sn[32] = {};
  uint32_t fast_cnt[32] = {};
  uint32_t last_rate[32] = {};
  uint32_t last_ch = 0;
  int last_speed_paced = 0;
  int64_t stat_ms = 0;
  int stat_frames = 0, stat_video = 0, stat_empty = 0;
  int64_t stat_bytes = 0, stat_data0 = 0, stat_data1 = 0;
  bool prev_ts = false;
  uint32_t audio_sn = 0;
  uint32_t last_audio = 0;
  int time_dec = 0;  // the event channel's decoder in event playback, else 0
  uint64_t last_ts = 0;
  uint32_t shown_bits = 0;
  uint32_t evt_bits = 0;
  // Starts far enough below zero that the first restart message passes the one-second limit even
  // when the clock reads 0.
  int64_t magic_logged = -2000;
  DecFeed dec[kPbMaxDecoders];
  // The POS overlay of played records: the register last shown and when
  // each register's text came.
  bool pos_shown = false;
  int pos_reg = 0;
  time_t pos_last[256] = {};
  std::vector<uint8_t> audio = std::vector<uint8_t>(64 * 1024);
};

StateDesc* sd() { return DVR_GetStateDesc(); }
tCorePbDevOps* dev() { return CORE_PbDevOps(); }
tCorePbUiOps* ui() { return CORE_PbUiOps(); }

// Clears whole headers, semaphores included, so every slot becomes free. The write position and
// the slot index must return to the start together with them, and texts still waiting for a slot
// are dropped.
void zero_decoders(Thread& t) {
  for (int d = 0; d < PbDecCount; ++d) {
    for (int i = 0; i < PbDec[d].slots; ++i) {
      memset(&PbDec[d].hdr[i], 0, sizeof(HX320Hdr));
    }
    PbDec[d].wpos = 0;
    t.dec[d].slot = 0;
    std::fill(t.dec[d].text_pending.begin(), t.dec[d].text_pending.end(), 0);
  }
}

// Tries the close up to ten times, 10 ms apart. On failure b_open becomes -1 and the disk-state
// bit stays as it is, so the bit is given back only after a close that worked. It takes
// HdStateMutex while the caller may hold PbThreadMutex, so code holding HdStateMutex must not wait
// for PbThreadMutex.
void close_source(Thread& t) {
  if (t.b_open == 0) return;
  COM_DBG("[%s() %d] Calling playback_close_file()...\n", __func__, __LINE__);
  int r = -1;
  for (int i = 0; i < 10; ++i) {
    r = t.src.close ? t.src.close() : 0;
    if (r == 0) break;
    CLK_SleepMs(10);
  }
  if (r != 0) {
    COM_DBG("[%s() %d] Closing Playback File Fails\n", __func__, __LINE__);
    t.b_open = -1;
    return;
  }
  char tb[48] = "";
  BOARD_TimeText(kTimeTextGeneral, tb, sizeof tb, t.pb_time);
  COM_DBG("[%s() %d] Close Pb Files Successfully, close_t=%d - [%s]\n", __func__, __LINE__, t.pb_time, tb);
  t.b_open = 0;
  pthread_mutex_lock(&HdStateMutex);
  HdState.fetch_and(~2);
  pthread_mutex_unlock(&HdStateMutex);
}

// The headers are cleared while the decode mode is 0, and mode 1 returns only afterwards. Dropping
// the anchors makes pacing start afresh. The source is untouched: the caller closes it and sets
// the time to reopen at.
void restart_decoders(Thread& t) {
  dev()->Ah8xxDecResetAll();
  dev()->SPI_SetDecodeModeAll(0);
  dev()->SPI_SendCmd17(3);
  dev()->SPI_SignalPbVideoAll();
  CLK_SleepMs(10);
  zero_decoders(t);
  dev()->SPI_SetDecodeModeAll(1);
  for (int d = 0; d < PbDecCount; ++d) t.dec[d].sent_ms = 0, t.dec[d].last_shown = 0, t.dec[d].anchored = false;
  t.prev_ts = false;
}

// Stopped, ended or paused: settle the decoders. false when the thread ends.
bool settle(Thread& t, int pb) {
  // Stop is 0, the end -1 and exit -2. A source whose close failed is also settled here, even when
  // the command is pause.
  if (pb <= 0 || t.b_open == -1) {
    // At the end of the recordings the decoders show what they hold first.
    if (pb == kPbEnd && t.b_open == 1)
      for (int d = 0; d < PbDecCount; ++d) DVR_PbWaitDecHeader(d, (t.dec[d].slot + PbDec[d].slots - 1) % PbDec[d].slots);
    close_source(t);
    // The position steps back one second, but not below three seconds after the start of the data
    // lifetime. With that start at 1000 the floor is 1003: 1004 becomes 1003, and 1003 stays.
    int32_t floor = static_cast<int32_t>(DVR_GetDataLifetimeStart()) + 3;
    if (t.pb_time - 1 >= floor) t.pb_time -= 1;
    dev()->Ah8xxDecResetAll();
    dev()->SPI_SetDecodeModeAll(0);
    CLK_SleepMs(100);
    dev()->SPI_SignalPbVideoAll();
    zero_decoders(t);
    if (pb == kPbEnd) {
      // After the end of the recordings decoding is switched on again and a message shown; for
      // stop and exit the mode stays 0 and the recording status returns to the screen.
      dev()->SPI_SetDecodeModeAll(1);
      PB_PlayText("END OF VIDEO", 9);
    } else {
      dev()->Ah8xxDecPbMode0();
      CORE_UiOps()->OsdClearStatusSlot(0, 0);
      CORE_UiOps()->OsdShowRecStatus();
    }
  }
  if (pb == kPbExit || ProgExit != 0) return false;
  if (pb == kPbPause && PbDecCount > 0) {
    // The slot filled last is the one before the next to fill. Adding the slot count first keeps
    // the result from going negative: slot 0 of 8 gives 7.
    int last = (t.dec[0].slot + PbDec[0].slots - 1) % PbDec[0].slots;
    // The pause mode is set after this wait on decoder 0's last filled slot.
    DVR_PbWaitDecHeader(0, last);
    dev()->Ah8xxDecPbModeM1();
    dev()->SPI_SetDecodeModeAll(2);
  }
  return true;
}

// A start outside the recordings begins at their nearer end, unless the
// range is not usable.
int32_t clamp_to_range(int32_t want) {
  int32_t first = 0, last = 0;
  // Without a range function, or when it fails, the wanted time is used unchanged.
  if (!playback_func_table.time_range || playback_func_table.time_range(&first, &last) != 0) return want;
  char a[48] = "", b[48] = "", c[48] = "";
  BOARD_TimeText(kTimeTextGeneral, a, sizeof a, first);
  BOARD_TimeText(kTimeTextGeneral, b, sizeof b, last);
  // The range must span at least two seconds. With 1000 to 5000, a wish for 9000 becomes 5000 and
  // one for 10 becomes 1000; with 1000 to 1001 the wish is left alone.
  if (first != 0 && last != 0 && last - 1 > first) {
    if (want > last) want = last;
    if (want < first) want = first;
  }
  BOARD_TimeText(kTimeTextGeneral, c, sizeof c, want);
  COM_DBG("StartTime = [%s](%d)\n", a, first);
  COM_DBG("EndTime = [%s](%d)\n", b, last);
  COM_DBG("PbTime = [%s](%d)\n", c, want);
  return want;
}

int event_read(sram_struct* d, uint8_t* a, int dir, uint32_t type, uint32_t ch) {
  return playback_event_read_frame(d, a, dir, type, ch);
}
// Fills the read row only: frame_pass returns before reading when the source is the audio alarm.
int audio_read(sram_struct*, uint8_t*, int, uint32_t, uint32_t) { return 0; }

// Opens the source for state pb; 0 opened.
int open_source(Thread& t, int pb, int32_t& start, const int32_t* ev) {
  // Stays -1 when HdState is negative, so the open is refused without touching any source.
  int r = -1;
  pthread_mutex_lock(&HdStateMutex);
  if (HdState.load() >= 0) {
    // Bit value 2 marks playback as using the disk. Recordings keep it until close_source; live
    // view and the audio alarm give it back at once, and a failed open drops it below.
    HdState.fetch_or(2);
    if (pb == kPbAudioAlarm) {
      COM_DBG("[%s() %d] Calling audio_alarm_open().... \n", __func__, __LINE__);
      // Leaving the audio alarm closes the clips it played.
      t.src = {kSrcAudio, audio_read, DVR_CloseDeterrentClips};
      HdState.fetch_and(~2);
      r = 0;
    } else if (pb == kPbLive) {
      COM_DBG("[%s() %d] Calling ipcam_start_live().... \n", __func__, __LINE__);
      PB_LiveStart();
      t.src = {kSrcLive, ipcam_get_live, DVR_PbWakeUp};
      HdState.fetch_and(~2);
      r = 0;
    } else if (ev[1] < 0 || static_cast<int32_t>(ev[1]) < 0) {
      char tb[48] = "";
      BOARD_TimeText(kTimeTextGeneral, tb, sizeof tb, start);
      COM_DBG("[%s() %d] Calling playback_open_file(%d) - [%s]\n", __func__, __LINE__, start, tb);
      // Has to come first, because both clamp_to_range and the open below go through the table it
      // fills.
      dev()->playback_set_func_table();
      // start is a reference, so the caller also continues with the clamped time.
      start = clamp_to_range(start);
      t.pb_time = start;
      r = playback_func_table.open ? playback_func_table.open(start) : -1;
      t.src = {kSrcFile, playback_func_table.read, playback_func_table.close};
      t.time_dec = 0;
    } else {
      // The six command words are copied bytewise into the row, so ent_list_row must not be larger
      // than those 24 bytes.
      ent_list_row row;
      memcpy(&row, ev, sizeof(row));
      COM_DBG("[%s() %d] Calling playback_ent_open_file(%llu)..... \n", __func__, __LINE__,
              static_cast<unsigned long long>(row.event_no));
      r = playback_event_open_file(&row);
      // In event playback the shown time comes from the decoder of the event's own channel.
      t.time_dec = PB_ChannelDecoder(static_cast<int>(row.channel));
      t.src = {kSrcEvent, event_read, playback_event_close_file};
    }
    if (r != 0) HdState.fetch_and(~2);
  }
  pthread_mutex_unlock(&HdStateMutex);
  if (r != 0) {
    COM_DBG("[%s() %d] Fail to open file to playback!!\n", __func__, __LINE__);
    return -1;
  }
  COM_DBG("[%s() %d] Open file to playback successfully[0x%X]\n", __func__, __LINE__, unsigned(r));
  t.b_open = 1;
  // A decoder cannot start a channel on anything but a key frame, and the
  // source opens wherever the time falls.
  t.i_only = t.src.kind == kSrcFile || t.src.kind == kSrcEvent ? 0xFFFFFFFFu : 0;
  // Serials and fast-play counts belong to the old position; kept, they would report a gap on the
  // first frame of each channel.
  memset(t.have_sn, 0, sizeof(t.have_sn));
  memset(t.fast_cnt, 0, sizeof(t.fast_cnt));
  t.shown_bits = 0;
  PB_ClearLastFrame();
  dev()->SPI_SetDecodeModeAll(1);
  if (t.src.kind == kSrcFile) {
    dev()->Ah8xxDecPbMode1();
    dev()->Ah8xxDecEnable(1);
  }
  return 0;
}

// True when every slot of every ring has been released. A step waits for this, so the picture it
// looks for follows those already handed over.
bool decoders_idle() {
  for (int d = 0; d < PbDecCount; ++d)
    for (int i = 0; i < PbDec[d].slots; ++i)
      if (SLOT_GetSema(&PbDec[d].hdr[i]) != 0) return false;
  return true;
}

// The two words form a 64-bit time with the high word first. When both are 0 the record time in
// seconds serves instead: 1700000000 becomes 1700000000000.
int64_t data_ms(const sram_struct& d) {
  uint64_t ts = (uint64_t{d.ts[0]} << 32) | d.ts[1];
  return ts ? static_cast<int64_t>(ts) : int64_t{d.rec_time_t} * 1000;
}

// Sleeps in steps of at most 100 ms until the frame is due. The anchors
// move along the schedule (not to the wake-up time), so the 100-ms steps
// never add up to drift; a frame is never held more than a second.
void pace(Thread& t, int dec, int64_t data, int speed) {
  DecFeed& f = t.dec[dec];
  bool dsp = dec < PbDspDecCount;
  // The speed is a power of two: 2 divides the gap by 4, and -3 also gives a shift of 2, since
  // reverse starts at -1 for single speed.
  int n = speed > 0 ? speed : speed < 0 ? -speed - 1 : 0;
  int64_t dir = speed >= 0 ? 1 : -1;
  if (!f.anchored) {
    f.anchored = true;
    f.wall_anchor = CLK_MonoMs();
    f.data_anchor = data;
    f.sent_ms = data;
    return;
  }
  // In reverse the sign is turned, so frames going back in time also give a positive gap. A frame
  // that is not ahead of the anchor needs no wait. At speed 2, data 4000 ms ahead is due 1000 ms
  // after the anchor.
  int64_t gap = (data - f.data_anchor) * dir;
  int64_t need = gap > 0 ? gap >> n : 0;  // wall ms after the anchor
  bool late_anchor = false;
  for (;;) {
    if (PbStart == kPbStop || ProgExit != 0) break;
    int64_t since = CLK_MonoMs() - f.wall_anchor;
    // A frame due more than a second after the anchor is released once a second has passed, and
    // the schedule restarts from it. An hour without recordings thus costs about one second.
    if (since > 999 && need > 999) {
      late_anchor = true;
      break;
    }
    const RingCtrlBlock* rcb = sd()->ring_ctrl;
    // DSP decoders report the time they show. For the others the last sent time stands in, which
    // makes the lag below zero.
    int64_t shown = dsp && rcb ? static_cast<int64_t>(RCB_DecShownTS(rcb, dec)) : f.sent_ms;
    if (speed == 0 && shown != 0 && f.sent_ms - shown >= 1000) {
      // The decoder lags a second or more: go on once it stands still.
      bool still = static_cast<uint32_t>(shown) == f.last_shown;
      f.last_shown = static_cast<uint32_t>(shown);
      if (still && since > 499) {
        late_anchor = true;
        break;
      }
    } else if (need <= since) {
      break;
    }
    // In the lag case the due time may already be past, so a zero or negative remainder sleeps a
    // full 100 ms step.
    int64_t left = need - since;
    CLK_SleepMs(left > 100 || left <= 0 ? 100 : left);
  }
  if (late_anchor) {
    // The schedule was abandoned, so this frame becomes the new origin instead of making the
    // following ones hurry to catch up.
    f.wall_anchor = CLK_MonoMs();
    f.data_anchor = data;
  } else if (gap > 0) {
    // A frame due at 40 ms but released at 43 moves the anchor by 40, so the next one, 40 ms later
    // in the data, waits only 37.
    f.wall_anchor += need;
    f.data_anchor = data;
  }
  f.sent_ms = data;
}

// Reports about every 30 seconds. The factor is data time over wall time: 120000 ms of data in
// 30000 ms gives 4.00x, and reverse play gives a negative factor.
void log_stats(Thread& t, int speed) {
  int64_t now = CLK_MonoMs();
  if (t.stat_ms == 0) t.stat_ms = now;
  if (now - t.stat_ms <= 29999) return;
  int64_t sys = now - t.stat_ms, data = t.stat_data1 - t.stat_data0;
  int n = speed >= 0 ? 1 << speed : 1 << (-speed - 1);
  COM_DBG("[%c%dx][%d][%.2fx] - [%d/%d][%d] sent in [sys:%lld][data:%lld] msec\n", speed >= 0 ? '+' : '-', n,
          t.stat_frames, sys ? double(data) / double(sys) : 0.0, t.stat_video, t.stat_empty,
          int(t.stat_bytes), static_cast<long long>(sys), static_cast<long long>(data));
  t.stat_ms = now;
  t.stat_frames = t.stat_video = t.stat_empty = 0;
  t.stat_bytes = 0;
  // The next window starts at the last frame counted, so no data time is lost between two reports.
  t.stat_data0 = t.stat_data1;
}

// Waits for decoder dec's next slot; the slot, or -1 to end the pass.
HX320Hdr* next_slot(Thread& t, int dec) {
  // A semaphore of 0 means the slot is free. The function does not move on by itself: the caller
  // fills the slot and then calls advance(), so a pass that gives up leaves the ring as it was.
  HX320Hdr* s = &PbDec[dec].hdr[t.dec[dec].slot];
  if (SLOT_GetSema(s) == 0) return s;
  int r = DVR_PbWaitDecHeader(dec, t.dec[dec].slot);
  if (r == kDecoderRestart) {
    int64_t now = CLK_MonoMs();
    if (now - t.magic_logged >= 1000) {
      COM_DBG("MAGIC_NUMBER_DECODER_RESTART\n");
      t.magic_logged = now;
    }
    // The main loop acts on this at its next turn, where it holds the playback mutex.
    t.want_restart = true;
    return nullptr;
  }
  if (r != 0 || SLOT_GetSema(s) != 0) return nullptr;
  return s;
}

// Slot and write position must move together, once for each slot handed over. The position returns
// to 0 when it reaches the ring's size; an item that would not fit before the end is handled by
// PB_DecoderWaitBuffer.
void advance(int dec, Thread& t, uint32_t bytes) {
  PbDec[dec].wpos += bytes;
  if (PbDec[dec].wpos >= PbDec[dec].size) PbDec[dec].wpos = 0;
  t.dec[dec].slot = (t.dec[dec].slot + 1) % PbDec[dec].slots;
}

// The sound read with the last frame goes to every decoder that shows a
// channel, each in a slot of its own; the audio alarm needs only one.
void feed_audio(Thread& t, int pb, uint32_t dec_mask) {
  if (t.last_audio == 0 || (pb != kPbPlay && pb != kPbLive && pb != kPbAudioAlarm)) return;
  uint32_t size = t.last_audio;
  // Cleared before the decoders are served, so each sound goes out once; a decoder without room
  // misses it rather than delaying the others.
  t.last_audio = 0;
  MULTICAST_PbAudioSend(t.audio_sn, t.audio.data(), size);
  for (int dec = 0; dec < PbDecCount; ++dec) {
    if (!((dec_mask >> dec) & 1)) continue;
    uint8_t* room = PB_DecoderWaitBuffer(dec, size);
    if (!room) continue;
    // Headers carry offsets from the ring's base, not pointers.
    uint32_t off = static_cast<uint32_t>(room - PbDec[dec].base);
    memcpy(room, t.audio.data(), size);
    HX320Hdr* s = next_slot(t, dec);
    if (!s) {
      if (t.want_restart) return;
      continue;
    }
    // The semaphore lies beyond the cleared part and stays 0 until every field and the data are in
    // place; setting it hands the slot over.
    memset(s, 0, offsetof(HX320Hdr, sema));
    s->frame = (kDtAudio << 24);
    s->chip_id = static_cast<uint32_t>(dec);
    // Each slot takes its own serial, so one sound sent to three decoders uses three numbers.
    s->sn = t.audio_sn++;
    s->vsz = size;
    s->voff = off;
    s->rec_time = t.src.kind == kSrcFile || t.src.kind == kSrcEvent ? 0u : 0xFFFFFFFFu;
    s->TS = t.last_ts;
    SLOT_SetSema(s, kSemaShow);
    advance(dec, t, size);
    dev()->DVR_QueryDspStatus();
    if (pb == kPbAudioAlarm) break;
  }
}

// A text is reported when its slot's semaphore is back at 0, not when the frame is read, which
// keeps it in time with the picture. It runs at the start of each pass, before slots are filled
// again, so a record is delivered before a new one can replace it.
void deliver_texts(Thread& t) {
  for (int d = 0; d < PbDecCount; ++d) {
    DecFeed& f = t.dec[d];
    for (int i = 0; i < PbDec[d].slots; ++i) {
      if (!f.text_pending[i] || SLOT_GetSema(&PbDec[d].hdr[i]) != 0) continue;
      f.text_pending[i] = 0;
      const uint8_t* rec = &f.text[size_t(i) * kTextRec];
      if (rec[kTextRecKindAt] == 1) {
        t.pos_shown = true;
        t.pos_reg = rec[kTextRecRegAt];
        // Restarts the ten-second limit that pos_overlay_step checks for this register.
        t.pos_last[t.pos_reg] = CLK_Time(nullptr);
      }
      ui()->DVR_PbTextRecordCallback(rec);
    }
  }
}

// A played POS text leaves the overlay when the picture moves on from
// normal play, or once it has stood 10 s without a newer one.
void pos_overlay_step(Thread& t, int pb, int speed) {
  if (!t.pos_shown) return;
  tCoreSerialOps* pos = CORE_SerialOps();
  if (pos->POS_chk_routine(0, t.pos_reg) == 1 || speed != 0 || pb != kPbPlay) {
    pos->POS_DrawOSD(0, t.pos_reg, nullptr, 1);
    t.pos_shown = false;
    return;
  }
  if (CLK_Time(nullptr) - t.pos_last[t.pos_reg] > 10) {
    // Moving the stamp a day ahead keeps the text from being cleared again on every pass. A text
    // stamped 1000 is cleared at 1011 and its stamp becomes 87400; a newer text sets the real time
    // again.
    t.pos_last[t.pos_reg] += 86400;
    pos->POS_DrawOSD(0, t.pos_reg, nullptr, 1);
  }
}

uint32_t ah844_channels() {
  uint32_t m = 0;
  for (int c = 0; c < kMaxChannels; ++c)
    if (PB_ChannelDecoder(c) >= PbDspDecCount) m |= 1u << c;
  return m;
}

// On units with AH8xx encoders the camera streams only the DSP decoders
// play and the analog streams only the AH844 chips: a channel found on the
// wrong kind moves, and its frame (already read into the old decoder's
// buffer) follows it. False ends the pass.
bool switch_decoder(sram_struct& d, int& dec, uint32_t& voff) {
  const StateDesc* s = sd();
  int ch = static_cast<int>(d.channel);
  // Channels at or above this count keep the decoder they have.
  int shown = s->total_chnr - (s->disabled_chnr > 0 ? s->disabled_chnr : 0);
  if (ch >= shown) return true;
  bool ip = (s->ipcam_mask >> ch) & 1;
  int to = dec;
  if (ip) {
    if (dec >= PbDspDecCount && PbDspDecCount > 0) {
      // Camera channels are spread over the DSP decoders by remainder: with 2 of them, channel 5
      // goes to decoder 1.
      to = ch % PbDspDecCount;
      COM_DBG("[%s() %d] Ch%d is IPcam but decoder is AH844! Switch to SPI! chbits_source=0x%x\n", __func__,
              __LINE__, ch, ah844_channels());
    }
  } else {
    // Done before any move, so the copy in the new ring already carries the blanked bytes.
    if (d.video_size > 0) PB_BlankUnknownNal(PbDec[dec].base + voff, d.video_size);
    if (dec < PbDspDecCount && ch / 4 + PbDspDecCount < PbDecCount) {
      // The chips follow the DSP decoders and take four channels each. With 2 DSP decoders,
      // channel 9 goes to 9 / 4 + 2 = 4, provided a ring with that number exists.
      to = ch / 4 + PbDspDecCount;
      COM_DBG("[%s() %d] Ch%d is analog but decoder is SPI! Switch to AH844! chbits_source=0x%x\n", __func__,
              __LINE__, ch, ah844_channels());
    }
  }
  if (to == dec) return true;
  CLK_SleepMs(1000);
  DVR_GetStateDesc()->ch_unit[ch] = static_cast<uint8_t>(to);
  if (d.video_size > 0) {
    const uint8_t* from = PbDec[dec].base + voff;
    uint8_t* room = PB_DecoderWaitBuffer(to, d.video_size);
    if (!room) return false;
    memmove(room, from, d.video_size);
    // The offset must be taken from the new ring's base, since the header will be filled in that
    // decoder's ring.
    voff = static_cast<uint32_t>(room - PbDec[to].base);
  } else {
    voff = PbDec[to].wpos;
  }
  dec = to;
  dev()->platform_set_chbits_source();
  return true;
}

// One frame: read, pace, fill a slot. The source stays open unless the
// recordings end.
void frame_pass(Thread& t, int pb, int speed, int step) {
  deliver_texts(t);
  if (t.src.kind == kSrcAudio) {
    pthread_mutex_lock(&PbThreadMutex);
    // The state is checked again under the mutex, so a command given just before the wait is not
    // slept through.
    if (PbStart == kPbAudioAlarm) CLK_CondWaitMs(&PbThreadCond, &PbThreadMutex, 100);
    pthread_mutex_unlock(&PbThreadMutex);
    return;
  }
  uint32_t covert = DVR_CovertAuthorized(0) ? 0 : sd()->covert_mask;
  // A zero channel mask stands for all channels. Covert channels are taken out unless monitor 0 is
  // authorized to see them.
  uint32_t all = sd()->all_ch_mask ? sd()->all_ch_mask : 0xFFFFFFFFu;
  uint32_t want = all & ~covert;
  // Has to run before the read below, which writes into the same audio buffer.
  feed_audio(t, pb, PB_DecoderMask(want));
  if (pb == kPbLive) want |= 1u << 16;
  sram_struct d{};
  int r;
  uint32_t flags = 0;
  if (step != 0) {
    // PbStep stays set, so the step is tried again on the next pass once the decoders have
    // released everything.
    if (!decoders_idle()) {
      dev()->DVR_QueryDspStatus();
      return;
    }
    flags = step > 0 ? 0x260 : 0x270;
    for (;;) {
      memset(&d, 0, sizeof(d));
      // Forward a step may land on any picture, backward only on a key frame, because a picture
      // that depends on earlier ones cannot be decoded when reading in reverse.
      r = t.src.read(&d, t.audio.data(), step > 0 ? 1 : -1, step > 0 ? kAllTypes : kIFrames, want);
      if (r < 0 || (d.video_size == kNone && d.audio_size == kNone)) break;
      uint32_t bit = d.channel < 32 ? 1u << d.channel : 0;
      if (!(want & bit) || d.video_size == 0) continue;
      // A key frame ends the search. Forward, another picture will do if its channel is not
      // waiting for a key frame.
      if (d.frame_type == 1 || (step > 0 && !(t.i_only & bit))) break;
    }
    pthread_mutex_lock(&PbThreadMutex);
    // Cleared after the search, so one command moves one picture.
    PbStep = 0;
    pthread_mutex_unlock(&PbThreadMutex);
  } else if (speed != 0 && t.src.kind != kSrcLive) {
    flags = PB_SpeedFlags(speed);
    int n = speed > 0 ? speed : -speed - 1;
    // Half the speed factor, at least 1. At speed 3 this is 4, so a channel is left out of the
    // skip mask at counts 0, 4 and 8; at speeds 1 and -1 it is 1 and nothing is skipped.
    uint32_t every = (1u << n) / 2 ? (1u << n) / 2 : 1;
    uint32_t skip = 0;
    for (int c = 0; c < 32; ++c)
      if (t.fast_cnt[c] % every != 0) skip |= 1u << c;
    d.skip_mask = skip;
    r = t.src.read(&d, t.audio.data(), speed > 0 ? 1 : -1, kIFrames, want);
    // The count also moves when the channel was in the skip mask, provided the read returns it;
    // that is how its next turn comes round.
    if (r >= 0 && d.channel < 32) ++t.fast_cnt[d.channel];
  } else {
    const MonDesc& m0 = sd()->mon[0];
    int li = m0.sp_mode_idx >= 0 && m0.sp_mode_idx < kMaxLayouts ? m0.sp_mode_idx : 0;
    // The mode depends on the frame rate of the channel read last, so it can change from pass to
    // pass.
    uint32_t mode = PB_NormalReadMode(m0.win_cnt[li], t.last_rate[t.last_ch & 31]);
    for (;;) {
      memset(&d, 0, sizeof(d));
      r = t.src.read(&d, t.audio.data(), 1, mode, want);
      if (r >= 0 && d.channel < 32) {
        t.last_ch = d.channel;
        if (d.video_size != kNone && d.video_size > 0) t.last_rate[d.channel] = d.rate_word & 0x3F;
      }
      if (r < 0 || (d.video_size == kNone && d.audio_size == kNone) || d.channel >= 32) break;
      // Live frames bypass the serial, lifetime and key-frame checks below.
      if (t.src.kind == kSrcLive) break;
      uint32_t bit = 1u << d.channel;
      // The reader can name channels that must start again from a key frame.
      t.i_only |= d.channel_mask;
      if (d.video_size > 0 && d.video_size != kNone) {
        // The recordings keep the encoder's per-channel serial as the live serial.
        uint32_t sn = d.live_serial;
        // Reading key frames only, every frame skips serials on purpose.
        const bool all_pictures = (mode >> 2) & 1;
        // With 12 expected and 15 read, the pictures between are missing and later ones would
        // build on them, so the channel waits for a key frame.
        if (all_pictures && t.have_sn[d.channel] && sn != t.expect_sn[d.channel]) {
          COM_DBG("ch%02d : sn (%d=>%d)! wait next Iframe!\n", int(d.channel), int(t.expect_sn[d.channel]), int(sn));
          t.i_only |= bit;
        }
        t.have_sn[d.channel] = true;
        t.expect_sn[d.channel] = sn + 1;
        // Comes after the gap check, so a key frame that itself follows a gap is still shown.
        if (d.frame_type == 1) t.i_only &= ~bit;
      }
      // Checked after the serials are noted, so frames dropped for their age do not look like a
      // gap later.
      if (DVR_CheckDataLifetime(static_cast<int>(d.channel), d.rec_time_t) > 0) continue;
      if ((t.i_only & bit) && d.frame_type != 1 && d.audio_size == 0) continue;
      // Sound from a channel still waiting for its key frame is kept; just the picture is taken
      // away.
      if (t.i_only & bit) d.video_size = 0;
      break;
    }
  }
  if (r < 0 && t.src.kind == kSrcLive) {
    // The live queue was stopped: idle until the command changes.
    pthread_mutex_lock(&PbThreadMutex);
    if (PbStart == kPbLive) CLK_CondWaitMs(&PbThreadCond, &PbThreadMutex, 100);
    pthread_mutex_unlock(&PbThreadMutex);
    return;
  }
  if (r < 0) {
    pthread_mutex_lock(&PbThreadMutex);
    PbSpeed = 0;
    PbStep = 0;
    // Turns the command into the end state, so the next turn of the main loop lets the decoders
    // finish and closes the source.
    if (t.src.kind == kSrcFile || t.src.kind == kSrcEvent) PbStart = kPbEnd;
    pthread_mutex_unlock(&PbThreadMutex);
    COM_DBG("[%s() %d] No more images to playback\n", __func__, __LINE__);
    return;
  }
  if (d.video_size == kNone && d.audio_size == kNone) return;
  if (d.channel >= 32) return;
  int dec = PB_ChannelDecoder(static_cast<int>(d.channel));
  if (dec >= PbDecCount) return;
  if (d.audio_size != kNone && d.audio_size > 0 && d.audio_size <= t.audio.size()) {
    // Only the size is kept here; the bytes stay in t.audio until feed_audio sends them on the
    // next pass.
    t.last_audio = d.audio_size;
  }
  // A frame with sound alone still takes a slot, with a video size of 0.
  if (d.video_size == kNone) d.video_size = 0;
  uint32_t voff = PbDec[dec].wpos;
  if (sd()->enc_kind == 4 && !switch_decoder(d, dec, voff)) return;

  int64_t data = data_ms(d);
  // Pacing applies to recordings opened by time, outside stepping, once a frame with a time has
  // been seen. On units of encoder kind 4 the AH844 chips are left out of it.
  if (t.src.kind == kSrcFile && step == 0 && t.prev_ts && (dec < PbDspDecCount || sd()->enc_kind != 4))
    pace(t, dec, data, speed);
  else
    t.dec[dec].sent_ms = data;
  t.prev_ts = data != 0;
  ++t.stat_frames;
  if (d.video_size) ++t.stat_video; else ++t.stat_empty;
  t.stat_bytes += d.video_size;
  if (t.stat_data0 == 0) t.stat_data0 = data;
  t.stat_data1 = data;
  log_stats(t, speed);

  HX320Hdr* s = next_slot(t, dec);
  // Neither the slot nor the write position has advanced yet, so the frame is simply dropped.
  if (!s) return;
  // Bits 31, 30, 23 and 22 of the old header word survive the clearing. The type, stream kind and
  // channel written below do not overlap them; bit 30 decides how the slot is released.
  uint32_t keep = uint32_t{s->frame} & 0xC0C00000u;
  memset(s, 0, offsetof(HX320Hdr, sema));
  s->voff = voff;
  s->vsz = d.video_size;
  s->evt_bits = d.event_bits;
  s->serno = d.serno ? d.serno : d.live_serial;
  s->sn = d.live_serial;
  s->frame_rate = d.rate_word;
  uint32_t ft = d.frame_type & 3;
  if (sd()->model_id == 0x78 && (d.serno % 4) != 0 && d.frame_type == 3) ft = 3;
  // For channel 5 and type 1 this adds 0x10050000 to the video kind's bits.
  s->frame = keep | (kDtVideo << 24) | (ft << 28) | ((d.channel & 0x3F) << 16);
  if (covert & (1u << d.channel)) wr_be32(s->rsv32, 0, 1);
  wr_be32(s->rsv44, 0, flags | (t.src.kind == kSrcLive ? 0x200 : 0));
  s->chip_id = static_cast<uint32_t>(dec);
  s->width = d.width;
  s->height = d.height;
  // A frame without a size leaves the last known one in place.
  if (d.width) PbPicW[d.channel] = d.width;
  if (d.height) PbPicH[d.channel] = d.height;
  uint64_t ts = (uint64_t{d.ts[0]} << 32) | d.ts[1];
  s->TS = ts;
  t.last_ts = ts;
  s->ipcam_mask = d.ref_mask;
  {
    const MonDesc& m0 = sd()->mon[0];
    int li = m0.sp_mode_idx >= 0 && m0.sp_mode_idx < kMaxLayouts ? m0.sp_mode_idx : 0;
    // The time decoder carries the shown time. Others go without it in a normal pass or when
    // several windows are open, and get it when one window is stepped or played fast.
    bool off = dec != t.time_dec && ((speed == 0 && step == 0) || m0.win_cnt[li] > 1);
    uint32_t dst = 0;
    s->rec_time = PB_SlotRecTime({d.rec_time_t, d.channel, t.src.kind == kSrcLive, off}, &t.pb_time, &dst);
    if (dst) wr_be32(s->rsv76, 0, dst);
  }
  int slot = t.dec[dec].slot;
  // A non-zero last byte marks a text record. It is stored under the slot's number, where
  // deliver_texts finds it after the slot is released.
  if (d.text_block[95] != 0) {
    memcpy(&t.dec[dec].text[size_t(slot) * kTextRec], d.text_block, kTextRec);
    t.dec[dec].text_pending[slot] = 1;
  }
  bool blank = (uint32_t{s->frame} >> 30) & 1;
  // Must come after every header field, since it hands the slot to the decoder. A slot with bit 30
  // set is marked filled instead of to be shown.
  SLOT_SetSema(s, blank ? kSemaFilled : kSemaShow);
  // A poll of the boards' status tells them; the video signal would restart them.
  dev()->DVR_QueryDspStatus();
  if (d.event_bits != t.evt_bits) {
    t.evt_bits = d.event_bits;
    dev()->platform_set_chbits();
    ui()->OsdClearChInfo(0);
    CORE_UiOps()->OsdShowChInfo(0, nullptr);
  }
  // Uses the ring of the decoder chosen last, which may be the one switch_decoder moved the frame
  // to.
  advance(dec, t, d.video_size);
  if (d.rec_time_t > kTime2000) PB_SetLastFrame(&d);
  uint32_t bit = 1u << d.channel;
  // The display split is refreshed once per channel after each open, at its first key frame, for
  // channels monitor 0 has in playback.
  if ((sd()->mon[0].chbits_pb & bit) && !(t.shown_bits & bit) && d.frame_type == 1) {
    t.shown_bits |= bit;
    dev()->platform_split_disp(0);
  }
}

}  // namespace

uint32_t PB_NormalReadMode(int windows, uint32_t rate) {
  const StateDesc* s = DVR_GetStateDesc();
  const uint32_t all = s->all_ch_mask ? s->all_ch_mask : 0xFFFFFFFFu;
  if (s->model_id >= 0x60 && s->model_id <= 0x78) {
    if (s->enc_kind != 3) return all;
    // Nine windows at rate 30 read with 6; four windows, or a rate of 15 and below, read key
    // frames only.
    return windows > 4 && rate > 15 ? 6 : 2;
  }
  if (s->Chipsets <= 1 || s->sec_chip) return all;
  const bool bit17 = pCfg && (rd_be32(pCfg->raw, kCfgRecMode) >> 17) & 1;
  // Sixteen windows with bit 17 clear and win_select 0 give 6; any other case here gives 2.
  return windows > 8 && !bit17 && s->win_select == 0 ? 6 : 2;
}

uint32_t PB_SpeedFlags(int speed) {
  if (speed == 0) return 0;
  // Reverse counts from -1, so 3 gives 0x103, -1 gives 0x110 and -3 gives 0x112.
  return speed > 0 ? (uint32_t(speed) | 0x100) : (uint32_t(-speed - 1) | 0x110);
}

int PB_BlankUnknownNal(uint8_t* v, uint32_t vsz) {
  // The video proper begins at byte 32 with a 0 0 0 1 start code. At least 39 bytes are needed
  // because byte 38 is read below.
  if (vsz < 39 || v[32] != 0 || v[33] != 0 || v[34] != 0 || v[35] != 1) return 0;
  // The high half of the NAL byte decides: 0x41 and 0x67 are left alone, 0x06 is blanked.
  uint8_t kind = v[36] >> 4;
  if (kind == 4 || kind == 6) return 0;
  uint32_t n = v[38];
  if (v[36] != 6)
    COM_DBG("[%s() %d] Going to remove an unknown NAL (0x%02x / %d bytes)\n", __func__, __LINE__, v[36], int(n));
  // The length comes from the recording: never past the frame.
  if (n > vsz - 32) n = vsz - 32;
  // With 100 video bytes and a stated length of 200, n is 68 and bytes 32 to 99 are overwritten.
  memset(v + 32, 0xFF, n);
  return 1;
}

void PB_InitPicSizes() {
  const StateDesc* s = DVR_GetStateDesc();
  // Without a configuration the mode is 0, giving 720 wide at half height. Mode 0x100 doubles the
  // height and 0x200 narrows the width to 352: on PAL 720x576 and 352x288.
  uint32_t mode = pCfg ? rd_be32(pCfg->raw, kCfgRecMode) & 0x300 : 0;
  bool pal = s->vstd != 0;
  uint16_t w = 720, h = pal ? 288 : 240;
  if (mode == 0x100) h = pal ? 576 : 480;
  if (mode == 0x200) w = 352;
  for (int c = 0; c < 32; ++c) PbPicW[c] = w, PbPicH[c] = h;
}

// Each turn of the main loop either settles and sleeps, with PbThreadMutex held up to the
// condition wait, or copies the command words under that mutex and then opens and feeds without
// it. Keep slow work of the second half after the unlock, so commands can get in while a frame is
// paced.
void* PbThread(void*) {
  Thread* tp = new Thread;
  Thread& t = *tp;
  for (int d = 0; d < kPbMaxDecoders; ++d) {
    // Sized to the maximum because the real slot counts are known only after PB_BindDecoders.
    t.dec[d].text.assign(kPbSlotsMax * kTextRec, 0);
    t.dec[d].text_pending.assign(kPbSlotsMax, 0);
  }
  while (ProgExit == 0 && !DVR_WaitModulesStarted(1000)) {
  }
  DVR_ThreadEnter(kThPB);
  MULTICAST_PbAudioStart();
  PB_InitPicSizes();
  // A unit whose decoders are all AH844 chips has no DSP board to wait for.
  const bool no_dsp = sd()->enc_kind == 4 && sd()->dsp_dec_units == 0;
  for (uint32_t ready = 0; !no_dsp && ProgExit == 0 && !(ready = dev()->SPI_QueryDspReady());) {
    // Leaves the wait for the board, not the thread: the main loop then sees the exit state and
    // ends through settle().
    if (PbStart == kPbExit) break;
    CLK_SleepMs(100);
    ready = dev()->SPI_QueryDspReady();
    if (ready) {
      COM_DBG("SPI_QueryDspReady() = 0x%X\n", ready);
      break;
    }
  }
  PB_BindDecoders();
  for (;;) {
    pthread_mutex_lock(&PbThreadMutex);
    int pb = PbStart;
    // A pending step counts as work even in pause, so it reaches frame_pass instead of the wait.
    if (!(PbStep != 0 || pb == kPbPlay || pb == kPbLive || pb == kPbAudioAlarm)) {
      PbActive = pb > 0 ? pb : 0;
      if (!settle(t, pb)) {
        PbActive = 0;
        pthread_mutex_unlock(&PbThreadMutex);
        break;
      }
      if (pb <= 0) PbActive = 0;
      int from = pb;
      COM_DBG("[%s() %d] Wait for signal, PbStart=%d[%s], b_open=%d\n", __func__, __LINE__, pb, state_name(pb),
              t.b_open);
      // The one-second limit is there for ProgExit, which is noticed even when nobody signals the
      // condition.
      while (PbStart == from && PbStep == 0 && ProgExit == 0)
        CLK_CondWaitMs(&PbThreadCond, &PbThreadMutex, 1000);
      pb = PbStart;
      COM_DBG("[%s() %d] Wake up by signal, PbStart=%d[%s], b_open=%d\n", __func__, __LINE__, pb, state_name(pb),
              t.b_open);
      int step = PbStep;
      // These are the cases where the source stands in the wrong place for what comes next: a
      // reversed direction, or normal play or a forward step after a pause in fast play.
      if ((from == kPbPause && step < 0) || (from == kPbPause && t.last_speed != 0 && (step > 0 || pb == kPbPlay)) ||
          (from == kPbStepFwd && step < 0) || (from == kPbStepBack && step > 0))
        t.force_restart = true;
      t.last_state = from;
      pthread_mutex_unlock(&PbThreadMutex);
      continue;
    }
    // First part of a frame pass, under the playback mutex.
    int speed = PbSpeed;
    int step = PbStep;
    // A commanded start time wins; 0 means to go on from the current position.
    int32_t start = PbStartTime ? PbStartTime : t.pb_time;
    // A speed change is not acted on during a step. last_speed also stays as it was then, so the
    // change is still seen on the first pass without a step.
    bool restart = (step == 0 && speed != t.last_speed) || t.want_restart || t.force_restart;
    if (step == 0 && speed != t.last_speed) COM_DBG("Speed changed from %d to %d\n", t.last_speed, speed);
    if (t.want_restart) {
      const RingCtrlBlock* rcb = sd()->ring_ctrl;
      COM_DBG("Wakeup Decoder! (last, shown) = (%ld, %ld)\n", long(t.pb_time),
              long(rcb ? RCB_DecShownSec(rcb, 0) : 0));
    }
    const RingCtrlBlock* rcb = sd()->ring_ctrl;
    int32_t shown = rcb && PbDspDecCount > 0 ? static_cast<int32_t>(RCB_DecShownSec(rcb, 0)) : t.pb_time;
    if (restart && t.b_open == 1 && shown != 0 && pb != kPbLive) {
      // Reopens at the time on the screen rather than the last time read, since restarting the
      // decoders throws away frames they held but had not shown.
      int32_t at = PbStartTime ? PbStartTime : shown;
      char tb[48] = "";
      BOARD_TimeText(kTimeTextGeneral, tb, sizeof tb, at);
      COM_DBG("Restart PB @ [%s] - (speed, step) = (%d, %d)\n", tb, speed, step);
      restart_decoders(t);
      close_source(t);
      start = at;
      t.pb_time = at;
    }
    // Cleared even when no restart took place, for instance in live view, so an old request does
    // not fire later.
    t.want_restart = t.force_restart = false;
    if (step == 0) t.last_speed = speed;
    int32_t ev[6];
    // The event row is copied while the mutex is held; open_source runs after the unlock and must
    // not see a row half replaced.
    memcpy(ev, PbEvent, sizeof(ev));
    // The start time is used up here, so later passes do not jump back to it.
    PbStartTime = 0;
    PbActive = pb;
    pthread_mutex_unlock(&PbThreadMutex);
    pos_overlay_step(t, pb, speed);

    if (t.b_open != 1) {
      if (t.b_open == -1) close_source(t);
      if (t.b_open == 0 && open_source(t, pb, start, ev) != 0) {
        pthread_mutex_lock(&PbThreadMutex);
        // After a failed open the retry waits up to a second, but not when a new command has
        // already arrived.
        if (PbStart == pb) CLK_CondWaitMs(&PbThreadCond, &PbThreadMutex, 1000);
        pthread_mutex_unlock(&PbThreadMutex);
        continue;
      }
      if (t.src.kind == kSrcFile || t.src.kind == kSrcEvent) {
        int32_t floor = static_cast<int32_t>(DVR_GetDataLifetimeStart()) + 3;
        // Keeps the start at least three seconds inside the data lifetime, the same floor settle()
        // uses when it steps back.
        if (start < floor) start = floor;
        t.pb_time = start;
      }
      for (DecFeed& f : t.dec) f.anchored = false;
    }
    if (step == 0 && speed != t.last_speed_paced) {
      // The old anchors were set for another speed or direction and would give wrong due times.
      for (DecFeed& f : t.dec) f.anchored = false;
      t.last_speed_paced = speed;
    }
    if (t.b_open == 1) frame_pass(t, pb, speed, step);
  }
  // Needed when the program ends during a pause: settle() then returns false with the source still
  // open.
  close_source(t);
  DVR_ThreadLeave(kThPB);
  COM_DBG("[%s() %d] Exit Successfully\n", __func__, __LINE__);
  delete tp;
  return nullptr;
}
