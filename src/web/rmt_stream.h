// Live frame distribution to the web sessions: every frame the recorder
// offers for the web is queued by reference in the 200-entry ring of each
// slot that wants it, and each slot's grade (which picture types pass) and
// thinning ratio follow what its reader manages to send.
//
// Locks: the slot's wake-up mutex alone, then the session slot mutex, inside
// it the accounting lock. A live caller never waits for a reader; a
// remote-playback caller waits for ring space.
#pragma once

#include <cstdint>

#include "web/rmt_main.h"

struct HX320Hdr;

constexpr int kRmtRingLen = 200;
constexpr uint32_t kRmtMaxQueued = 204800;  // larger payloads are never queued
constexpr int kRmtStreamChannels = 32;
constexpr uint32_t kRmtNeedResync = 0xC;  // P and B blocked: wait for the next I frame

// Accounting actions of bw_calcualte besides the picture types 1-3.
constexpr int kBwLoss = 7777;
constexpr int kBwOut = 8888;
constexpr int kBwReset = 9999;

// One queued frame. The lock word is -1 while the entry is free; the
// distributor makes it the caller's lock index, the reader frees it.
struct RingLock {
  int32_t lock;
  uint8_t hdr[32];   // the frame header as queued (type and gap count set)
  uint8_t head[32];  // the first payload bytes, for the reader's check
  const uint8_t* data;
  HX320Hdr* live;  // live frames: the record-ring slot the reader checks
};

struct tRmtStream {
  RingLock ring[kRmtRingLen];
  int32_t wr, rd;
  // Per channel: blocked picture types (bit n: type n), the thinning
  // counter, the sequence of the last queued picture and of the last tested.
  uint32_t need[kRmtStreamChannels];
  uint32_t thin[kRmtStreamChannels];
  uint32_t gap_base[kRmtStreamChannels];
  uint32_t last_seq[kRmtStreamChannels];
  // Under the accounting lock.
  int32_t grade, prev_grade, ladder_idx, ratio;
  int32_t p_en, b_en;
  int32_t samples;
  int64_t bytes[4];  // [1] I, [2] P, [3] B
  int64_t out_bytes, loss_bytes;
  int64_t window_ms;
  uint32_t blocked;  // covert channels withheld from this session
  uint32_t isweep;   // channels the reader sent a picture of in its sweep
  // The reader's: live and remote-playback channels whose next P and B
  // frames wait for an I frame.
  uint32_t iwait, pb_iwait;
  int32_t ch_count;  // the channel count, 0 once the slot is closed
  int32_t paused;    // the slot's remote playback is paused
};
extern tRmtStream gRmtStream[kRmtMaxSlots];

// At creation: every slot cleared and reset, channel-count words set.
void RMT_StreamInit(int channels);
// Empties a slot's ring (login).
void RMT_ClearRing(int slot);

// Offers a frame to the slots of mask (mode 1 live, 0 remote playback).
// hdr is the 32-byte frame header. 0 when at least one slot queued it,
// else -1.
int RMT_AddFrame(const uint8_t* hdr, const uint8_t* data, uint32_t size, int32_t lock, HX320Hdr* live,
                 uint32_t mask, int mode);
// Actions 1-3 (picture bytes), kBwLoss, kBwOut, kBwReset; 0.
int bw_calcualte(int action, int slot, int bytes, int ch);
// Above 0: every live session at grade 0. Resets every slot; 0.
int RMT_SetBandwidthThrottle(int value);
int RMT_BandwidthThrottle();

// The rows the core calls: they drop the frame until RMT_Create has run.
int RMT_LiveFrameRow(const uint8_t* hdr, const uint8_t* data, uint32_t size, HX320Hdr* lock, uint32_t sessions,
                     int mode);
int RMT_PbFrameRow(const uint8_t* hdr, const uint8_t* data, uint32_t size, int idx, uint32_t sessions);

// Whether the unit gives the second stream to a session (VStream).
bool RMT_SecondStreamModel(bool with_240cif_check);
