// The event recording writer: per channel, an entry in the folder's
// ENT_LOCAL_DB.db and a pair of event files holding the pre-alarm frames.
//
// Contract:
// - Calls for one channel are serialised by the caller; channels run in
//   parallel. Event numbers are reserved and published under one hold, so
//   two channels never share a number; a failed open gives its number back
//   only when no later one was taken.
// - Event files are created, never truncated; a name that exists is skipped.
// - Frames are held and written, image before index, one write per file,
//   when the hold reaches kRecordWriteBehindBytes, on record_pre_alarm_flush
//   and at the close: an event's pre-alarm copy is one or two writes.
// - A write error keeps the whole frames written so far and closes the pair:
//   -28 when the disk or the quota is full (store/write_failure.h), else the
//   negative error number, from the call that wrote (a write that filled
//   the hold, the flush or the close); -22 (bad arguments, files not open)
//   leaves the files as they are.
#pragma once

#include <cstdint>

#include "store/frame_desc.h"

constexpr int kEventChannels = 32;

// Clears the per-channel state (record_init calls it).
void EVW_Reset();

int record_pre_alarm_open(uint32_t channel, uint32_t event_mask, uint32_t trigger_time, int pre_alarm_s,
                          int own_files);
int record_pre_alarm_write(sram_struct* desc, const uint8_t* audio, const uint8_t* video, int with_video,
                           int channel);
// Writes the channel's held frames: 0, or the error with the pair closed.
int record_pre_alarm_flush(uint32_t channel);
// Writes the held frames and closes the pair: 0, the write's error, or -1
// for a channel out of range.
int record_pre_alarm_close(uint32_t channel);
int record_pre_alarm_update_db(uint32_t channel, uint32_t end_time);
int record_pre_alarm_print_fds();
