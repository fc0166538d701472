// The recording store's on-disk and flash records.
//
// Disks move between units, so these bytes are the contract: every multi-byte
// field is big-endian whatever the host, and the sizes and offsets below are
// asserted. A record read from disk is used as it is; nothing is swapped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

#pragma pack(push, 1)

// One frame of a record file: the IDX file is an array of these, record k
// describing frame k of the IMG file with the same number.
struct record_index {
  be32 rec_time;      // frame time, seconds since the epoch; always > 0
  be32 image_offset;  // first byte of the frame in the image file
  be32 video_size;    // includes a spliced user-data block; 0 for audio-only
  be32 audio_size;    // audio stored right after the video
  be32 version;       // kRecordIndexVersion
  be32 channel_word;  // STORE_ChannelWord(c)
  be32 audio_mask;    // enc_word_a << 16 | dropped-audio-block mask
  be32 event_bits;    // normal files: the frame's event bits; event files: the event's mask
  u8 text_block[96];  // normal files: the descriptor's text block (length in the last byte)
  be32 channel_mask;
  u8 reserved_132[4];
  u8 frame_flags;  // kFrameFlag*
  u8 std_bit;      // 1 NTSC, 2 PAL as the capture side fills it
  u8 rate_code;
  u8 frame_type;  // 1 key frame
  be32 live_serial;
  u8 reserved_144[4];
  be32 enc_word_c;
  be16 width;
  be16 height;
  be32 ref_mask;   // one bit per channel: IP-camera channels
  be64 ts;         // encoder time stamp, high word first
  be32 skip_mask;  // one bit per channel
  u8 reserved_172[60];
  char title[24];  // camera title; not terminated when 24 characters long
};
// The writers' name for their working copy.
using index_struct = record_index;

// One slot of LOCAL_DB.db: a normal record file of the folder.
struct local_db_struct {
  be32 start_time;  // first frame's time; 0 until the file has a frame
  be32 end_time;    // last frame written so far
  be32 flags;       // kLocalDb*
};

// One slot of ENT_LOCAL_DB.db: an event of the folder.
struct ent_local_db_struct {
  be32 start_time;    // trigger time minus the pre-alarm time
  be32 trigger_time;
  be32 last_time;
  be32 end_time;      // trigger + 5 while open, the end time once closed
  be32 event_time;    // trigger time; below 1 means a free slot
  be16 mount_no;
  be16 pre_alarm_word;  // kPreAlarmInNormal | seconds, or 0 for own PRE files
  be64 start_normal_no;
  be64 end_normal_no;
  be32 event_mask;
  be32 channel;
  be64 event_no;
};

// "/mtd1/FILE_RECORD": the record-file counters kept in flash.
struct my_system_cfg {
  be64 normal_file_no;
  be64 event_file_no;
  u8 reserved[16];
};

#pragma pack(pop)

static_assert(sizeof(record_index) == 256);
static_assert(offsetof(record_index, version) == 16);
static_assert(offsetof(record_index, channel_word) == 20);
static_assert(offsetof(record_index, event_bits) == 28);
static_assert(offsetof(record_index, text_block) == 32);
static_assert(offsetof(record_index, channel_mask) == 128);
static_assert(offsetof(record_index, frame_flags) == 136);
static_assert(offsetof(record_index, frame_type) == 139);
static_assert(offsetof(record_index, live_serial) == 140);
static_assert(offsetof(record_index, enc_word_c) == 148);
static_assert(offsetof(record_index, width) == 152);
static_assert(offsetof(record_index, ref_mask) == 156);
static_assert(offsetof(record_index, ts) == 160);
static_assert(offsetof(record_index, skip_mask) == 168);
static_assert(offsetof(record_index, title) == 232);

static_assert(sizeof(local_db_struct) == 12);
static_assert(offsetof(local_db_struct, flags) == 8);

static_assert(sizeof(ent_local_db_struct) == 56);
static_assert(offsetof(ent_local_db_struct, event_time) == 16);
static_assert(offsetof(ent_local_db_struct, mount_no) == 20);
static_assert(offsetof(ent_local_db_struct, pre_alarm_word) == 22);
static_assert(offsetof(ent_local_db_struct, start_normal_no) == 24);
static_assert(offsetof(ent_local_db_struct, end_normal_no) == 32);
static_assert(offsetof(ent_local_db_struct, event_mask) == 40);
static_assert(offsetof(ent_local_db_struct, channel) == 44);
static_assert(offsetof(ent_local_db_struct, event_no) == 48);

static_assert(sizeof(my_system_cfg) == 32);
static_assert(offsetof(my_system_cfg, event_file_no) == 8);

// record_index values
constexpr uint32_t kRecordIndexVersion = 0x101;
constexpr uint32_t kChannelWordFlag = 0x800000;  // bit 23: channel in bits 24-31
constexpr uint8_t kFrameFlagVideoRev = 0x80;     // video frame on board revision >= 245
constexpr uint8_t kFrameFlagUserData = 0x40;     // user-data block spliced into the video

inline uint32_t STORE_ChannelWord(uint32_t channel) {
  return channel | (channel << 24) | kChannelWordFlag;
}
// Older writers stored the bare channel; bit 23 tells the two forms apart.
inline uint32_t STORE_ChannelOfWord(uint32_t word) {
  return (word & kChannelWordFlag) ? word >> 24 : word;
}

// local_db_struct flags
constexpr uint32_t kLocalDbUsed = 0x1;
constexpr uint32_t kLocalDbReadOnly = 0x80000000u;
// Event bit n of a frame is kept as flag bit n + 1.
inline uint32_t STORE_LocalDbEventFlags(uint32_t event_bits) {
  return (event_bits << 1) & 0x003FFFFEu;
}

// ent_local_db_struct pre_alarm_word
constexpr uint16_t kPreAlarmInNormal = 0x8000;  // no frames of its own
constexpr uint16_t kPreAlarmSecondsMask = 0x03FF;

// A slot whose event time is below 1 holds no event.
inline bool STORE_EventSlotFree(const ent_local_db_struct& e) {
  return static_cast<int32_t>(static_cast<uint32_t>(e.event_time)) < 1;
}
