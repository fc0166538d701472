// A small record ring with a test producer, a recording store and
// recorders for the core's outside calls, for the record-road tests.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/clock.h"
#include "core_ops_reset.h"
#include "core/rec_callbacks.h"
#include "core/rec_files.h"
#include "core/rec_store.h"
#include "core/rec_thread.h"
#include "core/ring_slot.h"
#include "common/state/state_desc.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "../test_util.h"

namespace rr {

// Drives the real record thread with synthetic frames and captures what it hands to the store. The
// test thread puts frames into a Ring, a Runner runs RecThread on the argument the ring builds,
// and the replaced store rows log each call in a Store. Call ResetUnit before InstallStore,
// because the reset also resets the store rows. Ring, argument and Store must outlive the Runner,
// so declare it last or stop it first.
constexpr uint32_t kT0 = 1700000000;

struct Written {
  uint32_t ch, serno, rec_time, video_size, audio_size, event_bits;
  int with_video;
  uint8_t head[4];     // first bytes of the video data (the stream header)
  uint32_t payload;    // producer's serial stored after the header
};

// What the store saw; results scripted per call.
struct Store {
  // The record thread appends while a test looks on, so hold this when reading the vectors before
  // the Runner has stopped.
  std::mutex mu;
  std::vector<Written> writes, pre;
  int opens = 0, evt_opens = 0, closes = 0, purge_susp = 0, purge_res = 0, rebuilds = 0, rm = 0;
  std::vector<int> open_results, write_results, flush_results, pre_results;  // consumed front first; then 0
  int pre_calls = 0;
  int flushes = 0;  // pass-end flushes of an open pair
  int room = 0, room_checks = 0;  // what has_room answers; how often it was asked
  std::vector<uint32_t> updates;                 // channels whose event end was written
  std::string cur_mp = "/ext_000";
  int hd_quantity = 1;
};
// The store rows are lambdas without captures, so they find the installed Store through this
// pointer; one Store is in use at a time.
inline Store* g_store = nullptr;

// An empty script means success. With {-1, 0} the first call fails, and the second and later ones
// return 0. Callers hold the store's lock, as the vector is changed here.
inline int next_result(std::vector<int>& v) {
  if (v.empty()) return 0;
  int r = v.front();
  v.erase(v.begin());
  return r;
}
inline Written desc_of(const sram_struct* d, const uint8_t* video, int wv) {
  Written w{d->channel, d->serno, d->rec_time_t, d->video_size, d->audio_size, d->event_bits, wv,
            {}, 0};
  // 36 is the 32 bytes Ring::Put clears plus the 4-byte serial after them. Shorter video, and
  // audio with its size of 0, leaves head and payload zero.
  if (d->video_size >= 36) {
    memcpy(w.head, video, 4);
    memcpy(&w.payload, video + 32, 4);
  }
  return w;
}

inline void InstallStore(Store* s) {
  g_store = s;
  tRecStoreOps* o = REC_Store();
  o->open_file = [] {
    std::lock_guard<std::mutex> l(g_store->mu);
    int r = next_result(g_store->open_results);
    if (r == 0) ++g_store->opens;
    return r;
  };
  o->write_frame = [](sram_struct* d, const uint8_t*, const uint8_t* v, int wv) {
    std::lock_guard<std::mutex> l(g_store->mu);
    int r = next_result(g_store->write_results);
    // A scripted failure leaves no entry, so a frame that is refused once and then accepted shows
    // up once in writes.
    if (r == 0) g_store->writes.push_back(desc_of(d, v, wv));
    return r;
  };
  o->close_normal_file = [] {
    std::lock_guard<std::mutex> l(g_store->mu);
    ++g_store->closes;
    return 0;
  };
  o->pre_alarm_open = [](uint32_t, uint32_t, uint32_t, int, int) {
    std::lock_guard<std::mutex> l(g_store->mu);
    ++g_store->evt_opens;
    return 0;
  };
  o->pre_alarm_write = [](sram_struct* d, const uint8_t*, const uint8_t* v, int wv, int) {
    std::lock_guard<std::mutex> l(g_store->mu);
    // Counted before the result is known, so pre_calls includes refused writes while pre holds the
    // accepted ones.
    ++g_store->pre_calls;
    int r = next_result(g_store->pre_results);
    if (r == 0) g_store->pre.push_back(desc_of(d, v, wv));
    return r;
  };
  o->pre_alarm_close = [](uint32_t) { return 0; };
  o->pre_alarm_update_db = [](uint32_t ch, uint32_t) {
    std::lock_guard<std::mutex> l(g_store->mu);
    g_store->updates.push_back(ch);
    return 0;
  };
  o->get_cur_mp = [](char* buf) {
    strcpy(buf, g_store->cur_mp.c_str());
    return 0;
  };
  o->rm_dev_from_mt = [](const char*) { ++g_store->rm; return 0; };
  o->get_hd_quantity = [] { return g_store->hd_quantity; };
  o->purge_suspend = [] { ++g_store->purge_susp; return 0; };
  o->purge_resume = [] { ++g_store->purge_res; return 0; };
  o->scan_suspend = [] { return 0; };
  o->scan_resume = [] { return 0; };
  o->rebuild_file_list = [] { ++g_store->rebuilds; return 0; };
  o->flush = [] {
    std::lock_guard<std::mutex> l(g_store->mu);
    ++g_store->flushes;
    return next_result(g_store->flush_results);
  };
  o->has_room = [] {
    std::lock_guard<std::mutex> l(g_store->mu);
    ++g_store->room_checks;
    return g_store->room;
  };
}

// The synthetic ring and its producer.
class Ring {
 public:
  explicit Ring(int slots, uint32_t buf_size = 1 << 20) : n_(slots), buf_size_(buf_size) {
    hdr_ = static_cast<HX320Hdr*>(aligned_alloc(256, sizeof(HX320Hdr) * slots));
    memset(hdr_, 0, sizeof(HX320Hdr) * slots);
    buf_.assign(buf_size, 0);
  }
  ~Ring() { free(hdr_); }
  HX320Hdr* hdr() { return hdr_; }
  HX320Hdr& slot(int i) { return hdr_[i]; }
  uint8_t* buf() { return buf_.data(); }
  int n() const { return n_; }
  uint32_t buf_size() const { return buf_size_; }

  // Fills the next slot when it is free: false when the ring is full.
  bool Put(int ch, uint32_t dt, uint32_t rec_time, uint32_t payload, uint32_t st = 0,
           uint32_t size = 200, uint32_t ftype = 1, uint32_t chip = 0) {
    HX320Hdr* h = &hdr_[wpos_];
    // Checked before anything is touched, because a slot that is not free still belongs to the
    // reader. Nothing has moved on a false return, so the caller can repeat the same Put until it
    // succeeds.
    if (SLOT_GetSema(h) != kSemaFree) return false;
    // A frame is not split across the end of the buffer. The extra 16 KiB covers audio, which
    // takes that much whatever size says. With the default 1 MiB buffer and size 200, the offset
    // returns to 0 once it exceeds 1031992.
    if (woff_ + size + 1024 * 16 > buf_size_) woff_ = 0;
    // Channel 3 with ftype 1, dt 0 and st 1 gives 0x10430000. The channel must stay below 64 and
    // st below 4, or they spill into the field above.
    h->frame = (ftype << 28) | (dt << 24) | (st << 22) | (uint32_t(ch) << 16);
    if (dt == kDtAudio) {
      h->asz = 16 * 1024;
      h->aoff = woff_;
      h->vsz = 0;
      h->voff = woff_;
      woff_ += 16 * 1024;
    } else {
      h->vsz = size;
      h->voff = woff_;
      h->asz = 0;
      h->aoff = woff_;
      memset(buf_.data() + woff_, 0, 32);
      // The serial sits right behind the 32 cleared bytes, where desc_of picks it up, so a test
      // can match a stored frame to its Put. Video size must therefore be at least 36.
      memcpy(buf_.data() + woff_ + 32, &payload, 4);
      woff_ += size;
    }
    h->rec_time = rec_time;
    h->sn = payload;
    h->chip_id = chip;
    h->TS = 0;
    // Must stay the last write to the slot: once it is marked filled the record thread may read
    // it, so every field and the payload have to be in place.
    SLOT_SetSema(h, kSemaFilled);
    wpos_ = (wpos_ + 1) % n_;
    return true;
  }

  // The result points into this ring's headers and buffer and owns neither.
  tRecThreadArg Arg(int first, int end, int thread_id = kThRec) {
    tRecThreadArg a{};
    a.hdr_base = hdr_;
    a.buf_base = buf_.data();
    a.hdr_count = n_;
    a.buf_size = static_cast<int32_t>(buf_size_);
    a.thread_id = thread_id;
    a.first_ch = first;
    a.end_ch = end;
    // Waiting is a plain 1 ms sleep tied to no device, so it returns whether or not a frame has
    // arrived.
    a.wait_cb = [](int) {
      CLK_SleepMs(1);
      return -1;
    };
    a.index_cb = [](int, int, int) { return 0; };
    a.frame_cb = DVR_RecFrameNop;
    return a;
  }

 private:
  int n_;
  uint32_t buf_size_;
  HX320Hdr* hdr_;
  std::vector<uint8_t> buf_;
  int wpos_ = 0;
  uint32_t woff_ = 0;
};

// Process-wide words back to a 16-channel analog unit with one disk.
inline void ResetUnit() {
  StateDesc* sd = DVR_GetStateDesc();
  sd->total_chnr = 16;
  sd->total_ipcam = 0;
  sd->analog_mask = 0xFFFF;
  sd->all_ch_mask = 0xFFFF;
  sd->ipcam_mask = 0;
  sd->ipcam_vloss_mask = 0;
  sd->model_id = 0x20;
  sd->brand_id = 0;
  sd->vstd = 0;
  sd->enc_kind = 2;
  sd->bPureNVR = 0;
  sd->curr_sched = nullptr;
  sd->ch_state = tChStateBlock{};
  sd->manual_rec_mode = 0;
  sd->disk_usage = 0;
  sd->disk_full_ind = 0;
  sd->test_mode = 0;
  memset(pCfg->raw, 0, kDVRConfigSize);
  // The board's video-loss word, watchdog and LEDs are the stand-in FPGA's.
  SIM_RegisterMemWindow();
  fpga_open();
  SIM_FpgaBitesJournalOnly(true);
  ResetCoreOps();
  REC_ResetStore();
  REC_ResetShared();
  DVR_ResetStatics();
  DVR_ResetLiveHeaderState();
  BoardEvtTrigger = 0;
  BoardEvtActive = 0;
  EventRecEnable = 1;
  RecDiskFull = 0;
  HdState = 0;
  Nr_MntHD = 1;
  // Clears thread bits a previous test may have left set.
  ThreadStatus = 0;
  RecRunFlag = 1;
}

// Runs RecThread on a record until stopped.
class Runner {
 public:
  explicit Runner(tRecThreadArg* a) : a_(a) {
    // Set before the thread starts, since an earlier Stop left it 0 and the new thread could
    // otherwise see a stop request at once.
    RecRunFlag = 1;
    pthread_create(&t_, nullptr, RecThread, a_);
  }
  // The flag has to drop before the join, which waits for the thread to return. The joined_ check
  // lets a test stop early and the destructor call this again, as a thread may be joined only
  // once. The flag is process-wide, so it is not private to this Runner.
  void Stop() {
    if (joined_) return;
    RecRunFlag = 0;
    pthread_join(t_, nullptr);
    joined_ = true;
  }
  ~Runner() { Stop(); }

 private:
  tRecThreadArg* a_;
  pthread_t t_;
  bool joined_ = false;
};

}  // namespace rr
