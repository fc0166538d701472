// The board record: the block the start-up hands the board event thread,
// shared with the display wrappers and the output watch thread. In-process
// only; the snapshot ring of the event detection lives with the events.
//
// Lock order: the output mutex (main_output.h) before mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "board/board_evt.h"

struct StateDesc;

constexpr int kBoardRecMonitors = 6;
constexpr uint32_t kRunFlagStart = 0x1;  // set by the start-up while the threads are to run
constexpr uint32_t kRunFlagWatch = 0x2;  // set by the output watch thread while it runs
constexpr int kBoardKeySlots = 16;
constexpr uint32_t kEvtStageReady = 1;     // the thread has made its nodes and waits
constexpr uint32_t kEvtStageReleased = 2;  // the start-up let it run

struct tBoardRec {
  pthread_cond_t cond;    // start hand-shake; wakes the output watch thread
  pthread_mutex_t mutex;  // guards cond, the output-check word and the hand-shake
  uint32_t run_flags;     // kRunFlag*; read and written through BREC_RunFlags
  const std::atomic<int>* main_fd;  // the main board device's descriptor
  struct {
    int64_t sec, usec;
  } cycle_time;  // written by the board event thread each cycle
  // Key maps (active-low) for the command thread, under the state
  // descriptor's status mutex; one entry always stays free.
  struct {
    int32_t rd, wr;
    int32_t used[kBoardKeySlots];
    uint64_t map[kBoardKeySlots];
  } keys;
  uint32_t evt_stage;  // kEvtStage*, under mutex: the start hand-shake
  tBoardEvtArea evt;   // cleared when the start-up releases the thread
  int sm502_fd;        // "/dev/sm502", -1 while closed
  uint32_t out_check;  // output-check request word, under mutex
  uint32_t out_wakes;  // counts wake-ups of the output watch thread, under mutex
  uint8_t centre[kBoardRecMonitors][2];  // applied picture position x, y
};

// Clears the process's board record, initialises its mutex and condition,
// points it at the main board descriptor, sets run flags 1 and the SM502
// descriptor -1, and hangs it on sd->board_rec. Call it before any thread
// that uses the record starts (and after they were joined).
tBoardRec* DVR_InitBoardRec(StateDesc* sd);
// The record the state descriptor points to, or null.
tBoardRec* DVR_GetBoardRec();

// Clears the run flags and wakes the threads waiting on the record, so
// they end and can be joined.
void DVR_StopBoardRec(tBoardRec* br);

// The run flags word, shared by threads without the mutex.
inline std::atomic_ref<uint32_t> BREC_RunFlags(tBoardRec* br) {
  return std::atomic_ref<uint32_t>(br->run_flags);
}
