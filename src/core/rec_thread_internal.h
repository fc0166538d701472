// Per-instance state of the record thread, shared by its main loop and its
// record step.
#pragma once

#include <cstdint>

#include "store/frame_desc.h"

struct HX320Hdr;
struct tRecThreadArg;

struct RecCtx {
  tRecThreadArg* arg;
  const char* name;
  bool analog;
  uint32_t ch_mask;  // channels served, below 32
  int pos = 0;       // next slot
  int reclaim = 0;   // oldest retained slot
  int held_slots = 0;
  int64_t held_bytes = 0;
  int read_pos = 0;
  int wait_res = 0;
  int res_slots = 0;
  int64_t res_bytes = 0;
  uint32_t wd_frames = 0;
  int led_phase = 0;
  int led_count = 0;
  uint32_t seen_trigger = 0;
  bool time_log = true;
  int err = 0;  // last store error, positive
  uint32_t last_check = 0;
  bool no_time_logged = false;
  int64_t hb_stamp = 0;
  int64_t full_check_ms = -1;  // last look for room on a full disk (monotonic)
  int64_t open_fail_ms = -1;   // last failed open of a record file (monotonic)
  int open_fail_logged = 0;    // the open error last logged; 0 after a good open
  int unwritten = 0;  // newest slots the writer may still read from the ring
  int64_t flush_ms = 0;  // the last pass end that wrote (monotonic)
  // The video-loss inputs as last read (a handful of board-bus accesses),
  // and the frames stamped since the thread last looked; -1: look first.
  uint32_t vloss = 0;
  int since_look = -1;
};

// The record decision and write of one classified, stamped and described
// frame. for_normal: the frame may go to the normal file. -1 asks the
// thread to leave its loop (a failed ext disk), else 0.
int REC_RecordFrame(RecCtx* c, HX320Hdr* s, sram_struct* d, bool for_normal, bool audio);

// Run whenever no frame is ready (the end of a pass, and again while the
// ring stays empty): the writer's held frames reach the files. A failed
// write closes the files as a failed frame does; the next frame then runs
// the failure sequence. wait: take the files' lock even when it is busy,
// so the writer reads nothing of the ring afterwards.
void REC_PassEnd(RecCtx* c, bool wait = false);
