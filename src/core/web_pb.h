// Remote playback: one worker per web playback slot reads the store through
// the web readers, puts each frame into the slot's frame ring with an "@6"
// header and offers it to the web layer, paced by the frames' time stamps.
// The web layer copies a frame out between WebPbLockBuffer and
// WebPbUnlockSema. While a worker is idle its viewer gets live video.
//
// Locks: a slot's PbThreadMutex guards its command fields and is never held
// while frames are read; the one reader mutex serialises every web reader
// call of all workers; HdStateMutex guards HdState bit 3 (web playback uses
// the disks). The lock words and the consumed count are shared with the web
// layer without a lock, so they are atomics with the hand-over rules below.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "store/event_search.h"
#include "store/web_slots.h"

constexpr uint32_t kWebPbRingSize = 0xC0000;
constexpr uint32_t kWebPbFrameRoom = 0x40000;  // largest frame; the readers refuse more
constexpr uint32_t kWebPbAudioSize = 16384;
constexpr int kWebPbHandOuts = 6;
// Lock words: 0 free, 3 offered to the web layer, bit 31 added while the
// web layer copies the frame out. Bit 31 is set only from exactly 3, and
// the worker clears a word only while bit 31 is clear.
constexpr uint32_t kWebPbHanded = 3;
constexpr uint32_t kWebPbCopying = 1u << 31;
constexpr uint32_t kHdWebPb = 1u << 3;  // HdState: web playback has files open

enum : int32_t {
  kWebPbIdle = 0,
  kWebPbPlay = 1,
  kWebPbPause = 2,
  kWebPbStepFwd = 3,
  kWebPbStepBack = 4,
  kWebPbPlayNoPace = 5,
  kWebPbEnd = -1,
  kWebPbExit = -2,
};

enum : int {
  kWebCmdStart = 1,
  kWebCmdStop = 2,
  kWebCmdPause = 3,
  kWebCmdResume = 4,
  kWebCmdFaster = 5,
  kWebCmdSlower = 6,
  kWebCmdStepFwd = 7,
  kWebCmdStepBack = 8,
  kWebCmdStartNoPace = 9,
  kWebCmdSpeed = 13,
  kWebCmdArchiveOn = 14,
  kWebCmdArchiveOff = 15,
  kWebCmdExit = 255,
};

struct WebPB {
  pthread_cond_t cond;
  pthread_mutex_t PbThreadMutex;
  sem_t sema;  // posted after every live audio frame and at exit
  int32_t start_time;
  std::atomic<int32_t> PbStart;  // changed under PbThreadMutex, read anywhere
  int32_t speed;                 // -6 .. 5
  int32_t step;                  // 1, -1 or 0
  ent_list_row event_row;        // event_mask -1 for a start at a time
  int32_t handle;                // web reader slot, -1 when none
  uint32_t slot;
  std::atomic<uint32_t> consumed;  // ring bytes the web layer has taken out
  std::atomic<uint32_t> lock[kWebPbHandOuts];
  std::atomic<uint8_t*> ring;  // kWebPbRingSize bytes once opened
  uint8_t* audio;
  std::atomic<uint32_t> archive;
  std::atomic<uint32_t> ch_mask;
};

extern WebPB WebPb[kWebSlots];
// The one mutex around every web reader call of the workers.
extern pthread_mutex_t WebPbReaderMutex;

// Initialises the records of DVR_GetWebPbSlotNum slots (no workers): the
// slot count.
int DVR_InitWebPbRecords();
// Start-up: initialises the records of DVR_GetWebPbSlotNum slots and starts
// their workers. 0, or -1 when a worker cannot start.
int DVR_CreateWebPb();
// Exit: command 255 to every slot, every semaphore posted, workers joined,
// records released.
void DVR_DestroyWebPb();
// Posts every slot's semaphore once (the record thread, after live audio).
void DVR_WebPbPostAll();

// 0 accepted, -1 refused (bad slot, busy mutex, state, or after exit).
// speed_out, when given, receives the slot's speed after the command.
int WebPlayback_IssueCommand(int cmd, int timeout_ms, int32_t start_time, uint32_t slot,
                             const ent_list_row* row, int32_t* speed_out);
int WebPbSetChMask(uint32_t slot, uint32_t mask);
// 0: the frame at idx stays put until WebPbUnlockSema; -1 otherwise.
int WebPbLockBuffer(uint32_t slot, int idx);
int WebPbUnlockSema(uint32_t slot, int size, int idx);

// Stream time-stamp tokens: the pacing clock of a worker.
int sts_create();
void sts_reset(int token);
void sts_free(int token);
// Milliseconds to wait (> 0), 0, or -1 after a resynchronisation.
int64_t dts_sts_check(int token, int unused, int64_t dts_ms, int backward, int factor);
// The DTS (ms) of the frame stream header at data, -1 without one.
int64_t pes_get_dts_ms(const uint8_t* data);

// Worker body; arg is the slot's WebPB.
void* WebPbThread(void* arg);
