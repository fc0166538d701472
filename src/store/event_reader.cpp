/*
 * Plays one recorded event through a single module-wide position: opening copies the row and hands
 * the cursor to the EV routines, and reads then step that position through 256-byte index records.
 * Reading needs a successful open first; at either end of a file it asks the cursor for the next
 * pair and goes on there. Running out of files or passing the event's end time closes everything
 * and gives -1.
 */
#include "store/event_reader.h"

#include <cerrno>
#include <cstring>

#include "common/debug_print.h"
#include "store/event_cursor.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {
// One event playback at a time, in the playback thread only.
ent_list_row ev_row;
ent_local_db_struct ev_entry;
int pre_idx = -1, pre_img = -1, nor_idx = -1, nor_img = -1, cur_idx = -1, cur_img = -1;
int32_t cur_pos = 0, pos_pos = 0, pre_pos = 0;
uint64_t normal_no = 0;
uint32_t in_pre = 0, normal_part = 0;
int32_t direction[2] = {1, 1};

// Holds addresses, not values, so the EV routines change the variables above directly and the
// reader sees the result without copying back.
const event_cursor kCursor{&pre_idx, &pre_img, &nor_idx, &nor_img, &cur_idx, &cur_img, &cur_pos, &pos_pos,
                           &pre_pos, &normal_no, &in_pre, &normal_part, &ev_row, &ev_entry, false};

void warn_fds() {
  COM_DBG("=======================WARNING======================\n  cur_event_index_fd=%d, cur_event_image_fd=%d\n"
          "====================================================\n",
          cur_idx, cur_img);
}
}  // namespace

int playback_event_open_file(const ent_list_row* row) {
  direction[0] = direction[1] = 1;
  cur_pos = 0;
  if (!row) {
    STORE_LOG("%s:%d my_pre_alarm_list points to null.\n");
    set_playback_open(0);
    return -1;
  }
  // kCursor points at this copy, so the caller's row need not outlive the call.
  ev_row = *row;
  char when[32];
  COM_FormatTime(when, row->event_time);
  COM_DBG("Event: CH=(%d), Type=(%d), triggered at [%s]\n(trigger, prealarm) = (%d, 0x%04X)\n", (int)row->channel,
          (int)row->event_mask, when, (int)row->event_time, row->pre_alarm_word);
  if (EV_Open(kCursor) != 0) {
    EV_CloseAll(kCursor);
    set_playback_open(0);
    return -1;
  }
  if (!(row->pre_alarm_word & kPreAlarmInNormal) && (cur_idx < 1 || cur_img < 1)) warn_fds();
  set_playback_open(1);
  return 0;
}

int playback_event_step_file(int d) { return EV_Step(kCursor, d); }

int playback_event_changefile_open_file(int d) {
  if (EV_Change(kCursor, d) == 0) return 0;
  STORE_LOG("%s:%d No more available A/V to (event)playback.\n");
  playback_event_close_file();
  return -1;
}

int playback_event_close_normal_pair() {
  EV_CloseNormalPair(kCursor);
  return 0;
}

int playback_event_close_file() {
  STORE_LOG("%s:%d playback_event_close_file.\n");
  EV_CloseAll(kCursor);
  set_playback_open(0);
  return 0;
}

void playback_print_event_entry() { EV_PrintEntry(ev_entry); }

int playback_event_read_frame(sram_struct* d, uint8_t* audio, int dir, uint32_t type_mask, uint32_t ch_mask) {
  bool fwd = dir >= 0;
  direction[1] = direction[0];
  direction[0] = fwd ? 1 : -1;
  if (cur_idx < 0 || cur_img < 0) {
    warn_fds();
    playback_event_close_file();
    return -1;
  }
  if (direction[0] != direction[1]) {
    COM_DBG(fwd ? "FORWARD.\n" : "BACKWARD.\n");
    // The position already stands one record past the last frame in the old direction, so turning
    // takes two records: after showing 1024 forward it is 1280, and 768 is the frame to show next
    // backward.
    cur_pos += fwd ? 512 : -512;
  }
  auto change_file = [&]() {
    playback_event_close_normal_pair();
    if (playback_event_changefile_open_file(fwd ? 1 : 0) == 0) return true;
    STORE_LOG("%s:%d (EVENT) playback_event_changefile_open_file error.\n");
    set_playback_open(0);
    return false;
  };
  auto past_end = [&](uint32_t t) {
    // The test is strictly later, so a frame stamped exactly at end_time is still returned.
    if (t <= static_cast<uint32_t>(ev_entry.end_time)) return false;
    STORE_LOG("%s:%d (EVENT) PB exceeds event end.\n");
    playback_event_close_file();
    return true;
  };
  // Counts across file changes within this one call; once it reaches kPbRefusedRun the record is
  // no longer passed over but goes to PB_LocalFrame.
  int refused = 0;
  for (;;) {
    if (fwd) {
      int64_t s = PB_IndexWholeSize(cur_idx);
      if (s < 0) STORE_LOG("%s:%d (EVENT) Function fstat error(%d):%s\n", errno, strerror(errno));
      if (s < 0 || cur_pos >= s) {
        if (!change_file()) return -1;
        continue;
      }
    } else if (!in_pre && normal_no == ev_entry.start_normal_no && cur_pos < pos_pos) {
      COM_DBG("cur_index_pos < pos_index_pos., cur_index_pos = %d, pos_index_pos=%d\n", cur_pos, pos_pos);
      // Leaves the overshoot as a whole number of records below zero: with pos_pos 2560 and
      // cur_pos 2304 it becomes -256.
      cur_pos = (cur_pos - pos_pos) / 256 * 256;
      if (!change_file()) return -1;
      continue;
    } else if (cur_pos < 0) {
      if (!change_file()) return -1;
      continue;
    }
    record_index r;
    if (!PB_ReadRecord(cur_idx, cur_pos, &r)) {
      // The unreadable record is not retried: the next file is opened, and this call returns an
      // empty frame with both sizes zero.
      if (!change_file()) return -1;
      d->video_size = d->audio_size = 0;
      return PB_FRAME_NONE;
    }
    // Nothing of a refused record is shown: pass over it to the next frame.
    if (PB_RecordRefused(r) && ++refused < kPbRefusedRun) {
      cur_pos += fwd ? 256 : -256;
      if (past_end(r.rec_time)) return -1;
      continue;
    }
    bool move = false;
    int out = PB_LocalFrame(cur_img, r, d, audio, 0, type_mask, ch_mask, &move);
    if (out == kFrameAbandon) {
      if (!change_file()) return -1;
      continue;
    }
    if (!move) return out;
    cur_pos += fwd ? 256 : -256;
    return past_end(d->rec_time_t) ? -1 : out;
  }
}
