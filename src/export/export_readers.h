// The export's readers of the recording store: the frames of a request's
// normal list, of an event's own recording (pre-alarm) and of its window in
// the normal recordings (post-alarm), one frame a call into the generator's
// frame buffer, and the per-channel frame rates and titles of a part.
//
// Contract:
// - The frame buffer (kExpFrameBuf bytes) holds the frame's 256-byte index
//   record, then its video as stored (stream header at byte 256), then room
//   for the spread audio block. Record files come from disks that may be
//   another unit's: a frame whose video, audio and older-record tail would
//   not fit that buffer is passed over with a log line, never read.
// - Audio above kPbAudioArea counts as none; spreading takes only the
//   bytes stored, so a short block leaves its missing slots silent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export/avi_build.h"
#include "export/export_job.h"
#include "store/store_records.h"

constexpr size_t kExpFrameBuf = 256 * 1024;
constexpr size_t kExpRecordLen = 256;
constexpr int kExpOpenTries = 20;
constexpr size_t kExpTailLen = 44;  // title tail of records of version 256 or below
constexpr uint32_t kExpAudioSpread = 16384;
// Largest video a frame may carry: record, video, spread audio and tail fit.
constexpr uint32_t kExpMaxVideo = kExpFrameBuf - kExpRecordLen - kExpAudioSpread - kExpTailLen;

// The normal reader's position in the list file.
struct tExpNormalReader {
  int list_fd = -1;
  int idx_fd = -1;
  int img_fd = -1;
  int run = 0;        // files of rec opened so far
  avi_list rec{};     // the current list record
  bool have_rec = false;
  bool fresh = false;  // a file just opened, nothing of it read yet
};

// An event's pre-alarm (own files) or post-alarm (normal files) reader.
struct tExpEventReader {
  int idx_fd = -1;
  int img_fd = -1;
  uint64_t file_no = 0;  // post-alarm: the open normal file
  bool moved = false;     // post-alarm: the first record after moving on
  int32_t from = 0, to = 0;  // post-alarm window
};

// Channel of a record (bit 23 of the channel word selects the form).
uint32_t EXP_RecChannel(const record_index& r);
// 0 when the record has video and its channel is in mask, else -1.
int EXP_TestChSelected(uint32_t mask, const record_index* r);
// 1 when the frame's time lies inside its channel's data lifetime.
bool EXP_InLifetime(const record_index& r);

// Opens the next file of the list record's run (up to 20 numbers, skipping
// missing image files): 0, or -1 when none opened.
int EXP_TestOpenIdxImg(tExpNormalReader* rd);
// The next frame of the span into buf, *len = 256 + video: 0, or -1 at the
// end or on an error.
int EXP_TestReadDataGetField(tExpNormalReader* rd, uint8_t* buf, int* len, const tExpInfo* info);
void EXP_TestReadClose(tExpNormalReader* rd);

// Pre-alarm: the event's own PRE files. 0 open, -1 none.
int EXP_TestOpenPreAlmIdxImg(tExpEventReader* rd, const avi_event_rec* ev);
// 0 with a frame, 1 at the end, -1 on an error.
int EXP_TestReadPreAlmDataGetField(tExpEventReader* rd, const avi_event_rec* ev, uint8_t* buf, int* len);
// Post-alarm: the event's window over its normal files; opens file_no. 0 or -1.
int EXP_TestOpenPostAlmIdxImg(tExpEventReader* rd, const avi_event_rec* ev);
int EXP_TestReadPostAlmDataGetField(tExpEventReader* rd, const avi_event_rec* ev, uint8_t* buf, int* len);
void EXP_EventReaderClose(tExpEventReader* rd);
// The post-alarm window of an event: [from, to].
void EXP_PostAlmWindow(const avi_event_rec* ev, int32_t* from, int32_t* to);

// Reads the frame's audio block (the record in buf) from the image file and
// spreads it by its mask into dst (kExpAudioSpread bytes): the size
// delivered (0 for none), -1 when the read fails.
int EXP_ReadAudio(int img_fd, const record_index& r, uint8_t* dst);
// Records of version 256 or below: the title from the tail after the
// frame's stored video and audio into the record. 0, -1 on a read error.
int EXP_ReadTitleTail(int img_fd, record_index* r);

// Measures the part's frame rates into bFrate and the channel titles into
// ChTitle. kind 0 normal (the reader's current list record), 1 pre-alarm,
// 2 post-alarm. Frames per second over all channels.
int EXP_TestGetPPS(tExpInfo* info, int kind, const tExpNormalReader* nrd, const avi_event_rec* ev);
