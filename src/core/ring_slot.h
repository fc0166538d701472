// Frame descriptor slots: the 256-byte slot format the encoders write into
// reserved DRAM, the slot state protocol, the ring control block shared with
// the encoders and decoders, and the record thread's parameter record.
//
// Slot states (sema): 0 free; bit 0 filled by a producer; 7 to record;
// 5 streamed and kept but not recorded; 4 consumed, kept as pre-alarm
// history; 12 held by the web reader. Changes to 4, 12 and 0 and every
// reclaim happen under RingStateMutex. sema is read with acquire and written
// with release: the encoders fill the slot first and set sema last. Playback
// slots go the other way: the program fills them and sets 3 (decode and
// show) or 1 (decode only), and the decoder frees them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "store/frame_desc.h"

#pragma pack(push, 1)
struct HX320Hdr {
  be32 frame;  // bit 30 vloss, 28-29 ftype, 24-27 dt, 22-23 st, 16-21 ch
  be32 vsz;    // video bytes including the 32-byte stream header
  be32 voff;
  be32 asz;
  be32 aoff;
  be32 rec_time;
  be32 serno;
  be32 evt_bits;
  u8 rsv32[4];
  be32 evt_only;
  be32 sn;  // -1 once reclaimed
  u8 rsv44[4];
  be32 evt_active;
  be32 vloss_mask;
  be32 evt_trigger;
  be32 frame_rate;
  be32 audio_mask_hi;
  be32 audio_mask_lo;
  be32 tz_word;
  u8 rsv76[4];
  be32 chip_id;
  u8 rsv84[12];
  be16 width;
  be16 height;
  be32 ipcam_mask;
  be64 TS;
  u8 rsv112[44];
  be32 sema;
  u8 rsv160[96];
};
#pragma pack(pop)
static_assert(sizeof(HX320Hdr) == 256);
static_assert(offsetof(HX320Hdr, vsz) == 4 && offsetof(HX320Hdr, asz) == 12 &&
              offsetof(HX320Hdr, rec_time) == 20 && offsetof(HX320Hdr, evt_bits) == 28 &&
              offsetof(HX320Hdr, evt_only) == 36 && offsetof(HX320Hdr, sn) == 40 &&
              offsetof(HX320Hdr, evt_active) == 48 && offsetof(HX320Hdr, frame_rate) == 60 &&
              offsetof(HX320Hdr, tz_word) == 72 && offsetof(HX320Hdr, chip_id) == 80 &&
              offsetof(HX320Hdr, width) == 96 && offsetof(HX320Hdr, ipcam_mask) == 100 &&
              offsetof(HX320Hdr, TS) == 104 && offsetof(HX320Hdr, sema) == 156);

// The record descriptor's places, as the record thread fills them.
static_assert(offsetof(sram_struct, channel) == 0 && offsetof(sram_struct, enc_word_a) == 4 &&
              offsetof(sram_struct, enc_word_b) == 8 && offsetof(sram_struct, rate_word) == 12 &&
              offsetof(sram_struct, serno) == 16 && offsetof(sram_struct, event_bits) == 24 &&
              offsetof(sram_struct, video_size) == 28 && offsetof(sram_struct, audio_size) == 32 &&
              offsetof(sram_struct, rec_time_t) == 36 && offsetof(sram_struct, channel_mask) == 40 &&
              offsetof(sram_struct, std_bit) == 45 && offsetof(sram_struct, frame_type) == 46 &&
              offsetof(sram_struct, live_serial) == 48 && offsetof(sram_struct, enc_word_c) == 52 &&
              offsetof(sram_struct, width) == 56 && offsetof(sram_struct, height) == 58 &&
              offsetof(sram_struct, title) == 60 && offsetof(sram_struct, text_block) == 84 &&
              offsetof(sram_struct, ref_mask) == 180 && offsetof(sram_struct, ts) == 184);
constexpr size_t kSramTextKind = offsetof(sram_struct, text_block) + 93;  // 177
constexpr size_t kSramTextCh = kSramTextKind + 1;
constexpr size_t kSramTextLen = kSramTextKind + 2;
static_assert(kSramTextLen == 179);

// Frame word fields.
inline uint32_t HDR_Ch(const HX320Hdr* h) { return (uint32_t{h->frame} >> 16) & 0x3F; }
inline uint32_t HDR_St(const HX320Hdr* h) { return (uint32_t{h->frame} >> 22) & 3; }
inline uint32_t HDR_Dt(const HX320Hdr* h) { return (uint32_t{h->frame} >> 24) & 0xF; }
inline uint32_t HDR_Ftype(const HX320Hdr* h) { return (uint32_t{h->frame} >> 28) & 3; }
inline uint32_t HDR_Vloss(const HX320Hdr* h) { return (uint32_t{h->frame} >> 30) & 1; }
constexpr uint32_t kDtVideo = 2;
constexpr uint32_t kDtAudio = 3;

enum : uint32_t {
  kSemaFree = 0,
  kSemaFilled = 1,
  kSemaShow = 3,
  kSemaKept = 4,
  kSemaStream = 5,
  kSemaRecord = 7,
  kSemaHeld = 12,
};
uint32_t SLOT_GetSema(const HX320Hdr* h);        // acquire
// release; a value that is not one of the states above aborts
void SLOT_SetSema(HX320Hdr* h, uint32_t value);
bool SLOT_IsState(uint32_t sema);
// Reclaim: sizes, offsets and sn become all ones, then sema 0. Caller holds RingStateMutex.
void SLOT_Reclaim(HX320Hdr* h);

// Sleeping on a ring word (a slot's sema, a control block word) until it
// changes: the thread that changes it through SLOT_SetSema, SLOT_Reclaim or
// RCB_Store wakes the sleepers of that word at once, so nobody polls a ring.
// The wait ends when the word no longer holds `raw` (its bytes as stored),
// when woken, or after timeout_ms (spurious ends included; callers look at
// the word again). While the clock is pinned it is a sleep on that clock.
void SLOT_WaitWord(const void* word, uint32_t raw, int64_t timeout_ms);
// Wakes every sleeper of word; costs one load when nobody sleeps.
void SLOT_WakeWord(const void* word);
// The word's bytes as stored, for SLOT_WaitWord.
uint32_t SLOT_RawSema(const HX320Hdr* h);
const void* SLOT_SemaWord(const HX320Hdr* h);
// Waits up to timeout_ms for bit 0 of the slot's sema: true once filled.
bool SLOT_WaitFilled(const HX320Hdr* h, int64_t timeout_ms);

// Guards sema changes to 4, 12 and 0 and every reclaim, for both record
// threads and the web reader.
extern pthread_mutex_t RingStateMutex;

// The web live reader's hold of a record-ring slot: 12 and RecLiveTime when
// the slot still carries the frame queued (sn and size), else -1.
long DVR_LiveLockRecBuf(HX320Hdr* slot, uint32_t sn, uint32_t size, int audio);
// 12 back to 4 and 0; -1 and no change when the slot is not held.
int DVR_LiveUnlockRecBuf(HX320Hdr* slot);

// Prints one line per slot of the analog record ring.
void DVR_DumpRecRing();

// The 608-byte control block behind the playback slots, big-endian words,
// written by the program and read by the encoders and decoders (and back).
struct RingCtrlBlock {
  be32 w[152];
};
static_assert(sizeof(RingCtrlBlock) == 608);
constexpr int kRcbDecoders = 8;

uint32_t RCB_Load(const RingCtrlBlock* b, int word);
// Wakes the word's sleepers (SLOT_WaitWord) when its value changes.
void RCB_Store(RingCtrlBlock* b, int word, uint32_t value);
const void* RCB_Word(const RingCtrlBlock* b, int word);
// The analog record ring's read position (words 0 and 6).
void RCB_SetReadPos(RingCtrlBlock* b, uint32_t pos);
// What an encoder restart clears: words 0, 2, 4, 5, 6, 144-146, 150, 151.
void RCB_Restart(RingCtrlBlock* b);
// Time of day: seconds in word 2, milliseconds as a 64-bit number in bytes 16-23.
void RCB_SetTimeOfDay(RingCtrlBlock* b, uint32_t sec, uint64_t ms);
uint32_t RCB_DecReadPos(const RingCtrlBlock* b, int d);     // word 10d + 1
uint32_t RCB_DecShownSec(const RingCtrlBlock* b, int d);    // word 80 + 8d
uint64_t RCB_DecShownTS(const RingCtrlBlock* b, int d);     // words 84 + 8d, 85 + 8d

// The parameter record of one record thread.
struct tRecThreadArg {
  HX320Hdr* hdr_base;
  uint8_t* buf_base;
  int32_t hdr_count;
  int32_t buf_size;
  int32_t thread_id;  // 0 "Rec", 8 "RecIPcam"
  int32_t first_ch;
  int32_t end_ch;
  int (*wait_cb)(int slot);
  int (*index_cb)(int read_pos, int frames, int bytes);
  int (*frame_cb)(int slot);
  uint32_t reserved;
  tRecThreadArg* peer;
};

// The analog ring's index and frame callbacks.
int DVR_RecIndexCallback(int read_pos, int frames, int bytes);
int DVR_RecFrameNop(int slot);
// Callbacks of other modules the start-up puts into the records.
int hx930_enc_wait_sema(int slot);
int DVR_IPCamIndexCallback(int read_pos, int frames, int bytes);
int DVR_IPCamLiveNotify(int slot);
