// The board event state: the event area that the board event thread
// debounces every cycle, the inputs other modules post into it, and the
// status snapshot it hands the event detection.
//
// The thread alone writes the debounced groups; other modules write only
// the posted words, under the area's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/state/unit_records.h"  // tEvtState, the 96-byte snapshot

struct StateDesc;

constexpr int kEvtChannels = 32;
constexpr int kEvtTextGroups = 16;
constexpr int kEvtGroups = 5 + kEvtTextGroups;

// Group order in the area.
enum : int { kGrpAlarm, kGrpVloss, kGrpMotion, kGrpSpeed, kGrpBlockOut, kGrpText0 };

// Bits of a channel word.
constexpr uint32_t kChWordAlarm = 0x1, kChWordMotion = 0x2, kChWordVloss = 0x4, kChWordSpeed = 0x8;
constexpr uint32_t kChWordText0 = 0x10;  // text event k at bit 4 + k
constexpr uint32_t kChWordBlockOut = 0x100000;

struct tBoardEvtGroup {
  uint32_t cur;    // debounced mask
  uint32_t aux;    // the alarm group's input polarity; unused elsewhere
  uint32_t enable;
  uint32_t last;   // cur as last reported
  uint32_t fresh;  // cur & ~last at the last change
  int64_t seen[kEvtChannels];  // monotonic seconds the raw bit was last set
};

struct tBoardEvtArea {
  uint32_t ch_word[kEvtChannels];
  uint32_t any;  // OR of every group's cur
  tBoardEvtGroup grp[kEvtGroups];
  pthread_mutex_t mutex;  // guards the posted words below
  uint32_t gps_speed;
  uint16_t text[kEvtTextGroups];
  uint32_t ext_alarm;
  uint32_t blockout;
  uint32_t ipcam_evt;  // consumed by each check
  uint32_t ipcam_link;
  uint8_t link_given[kEvtChannels];  // last value given per channel, 2 = none yet
  // The last motion check's per-channel state (the motion map in words
  // 0-15) and percentages; the board event thread's alone.
  uint32_t motion_state[kEvtChannels][18];
  int motion_pct[kEvtChannels];
};

// Clears the area, initialises its mutex and sets the starting enables for
// the unit's channel mask.
void DVR_InitBoardEvtArea(tBoardEvtArea* a, uint32_t ch_mask);
// The area of the running board record; null before the thread was released.
tBoardEvtArea* DVR_BoardEvtArea();
// Unhooks the area before its record is cleared: the setters answer -1.
void DVR_DropBoardEvtArea();

// Setters of posted inputs: 0, or -1 before the area exists or for a
// channel or word the area cannot hold.
int DVR_SetGpsSpeedAlarm(uint32_t mask);
int DVR_SetTextEventBit(int ch, int k, int on);
int DVR_SetIpcamEventBit(int ch);
int DVR_SetIpcamLinkBit(int ch, int on);
int DVR_SetBlockOutBits(uint32_t mask);
// External alarm-input word (bits 0-7 group 1, 8-15 group 2).
int DVR_SetExtAlarmInBits(uint32_t bits);
// Channels in camera block-out, bit n for channel n.
int DVR_SetCamBlockOut(uint32_t mask);
// Switches video-loss detection of a channel on or off.
int HX320_SetVlossDetect(int ch, int on);

// What a check reads from the FPGA; the default rows are the FPGA's readers.
struct tBoardEvtInputs {
  uint32_t (*alarm_in)();  // bit set: contact closed
  uint32_t (*vloss)();     // bit set: video lost
  // states and pct hold 32 channels.
  uint32_t (*motion)(uint32_t enabled, uint32_t (*states)[18], int* pct);
  uint32_t (*dsp_ready)();  // non-zero once the DSP boards answer
};
tBoardEvtInputs* DVR_BoardEvtInputs();
// Tables the motion row hands the FPGA's check (channels 0-15): minimum
// percentages and 16-word areas; null leaves a channel out.
void DVR_SetMotionTables(const uint8_t* const* minpct, const uint32_t* const* areas);
void DVR_ResetBoardEvtInputs();

// One debounce pass over every group: now_s is the cycle's monotonic second,
// hold_s the event hold time. Writes the changed parts of *snap and returns 0.
int DVR_CheckFpgaStatus(tBoardEvtArea* a, tEvtState* snap, uint32_t ch_mask, int64_t now_s, int hold_s,
                        int ch_count);
