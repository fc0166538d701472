// What the local, event and web readers share: the record layout extension of
// older stores, the frame-descriptor fill, audio delivery and the search of
// an index file for the first record at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "store/frame_desc.h"
#include "store/store_records.h"

// Results of a read call.
constexpr int PB_FRAME_DELIVERED = 0;
constexpr int PB_FRAME_NONE = 255;

constexpr uint32_t kPbAudioArea = 16384;     // the readers' own audio area
constexpr uint32_t kPbMaxVideo = 262144;     // largest frame a decoder region or a web buffer takes
constexpr uint32_t kPbIndexBlock = 16384;    // 64 records per index read
constexpr uint32_t kRecordIndexExVersion = 256;  // records at or below carry a record_index_ex
// Readers keep index positions in 32 bits: records past this are never read,
// however long (or sparse) a file on a disk from elsewhere is.
constexpr int64_t kPbMaxIndexBytes = 0x7FFFFF00;

#pragma pack(push, 1)
// Written after a frame's audio by older units.
struct record_index_ex {
  be32 rate_code;
  be32 unused1;
  be32 skip_mask;
  be32 unused3;
  be32 std_bit;
  char title[24];
};
#pragma pack(pop)
static_assert(sizeof(record_index_ex) == 44 && offsetof(record_index_ex, title) == 20);

inline uint32_t PB_RoundUp32(uint32_t v) { return (v + 31u) & ~31u; }
inline uint32_t PB_Channel(const record_index& r) { return STORE_ChannelOfWord(r.channel_word); }
inline bool PB_Bit(uint32_t mask, uint32_t bit) { return bit < 32 && ((mask >> bit) & 1u); }
// A disk from another unit may say anything: a frame must fit the region the
// decoder hands out, channel 16 included, and name a channel. The size is
// judged before it is rounded, which would wrap sizes near 4 GiB to nothing.
inline bool PB_RecordRefused(const record_index& r) {
  return PB_Channel(r) >= 32 || static_cast<uint32_t>(r.video_size) > kPbMaxVideo;
}
// Refused records have nothing to show, so the readers pass over them in the
// same call; past this many in one call one is handed on as a frame without
// video, so that a disk of nothing else leaves the caller its turn.
constexpr int kPbRefusedRun = 4096;
// Audio above the readers' area is taken as none, whatever the disk says.
inline uint32_t PB_AudioLen(const record_index& r) {
  uint32_t a = r.audio_size;
  return a > kPbAudioArea ? 0 : a;
}

// Takes the extension's fields into the record.
void PB_ApplyIndexEx(record_index* r, const record_index_ex& ex);
// Fills every descriptor field from the record but the sizes, channel and
// skip mask; audio_len is the audio the frame delivers (selects the
// enc_word_a/b form). invalid clears the text block.
void PB_FillDescriptor(sram_struct* d, const record_index& r, uint32_t audio_len, bool invalid);
// Audio of len bytes from src into dst (kPbAudioArea bytes) by the low half of
// the audio mask; the size delivered.
uint32_t PB_DeliverAudio(uint8_t* dst, const uint8_t* src, uint32_t len, uint32_t audio_mask);

// Reads exactly one record at pos: 1, 0 at a short read or error.
int PB_ReadRecord(int fd, int64_t pos, record_index* r);
// Position of the first record at or after q in the index file, whose
// records are in time order: the 16 KB block that holds it is found by
// halving and read whole. 1 found (*pos set), 0 when every record is
// earlier, -1 on an error.
int PB_FindFirstAtOrAfter(int fd, int32_t q, int32_t* pos);
// The same search in a file of size whole bytes (PB_IndexWholeSize) whose
// first and last records are at first_t and last_t: the block found by
// time is read first. first_t > last_t when the times are not known.
int PB_FindFirstAtOrAfterIn(int fd, int64_t size, int32_t q, int32_t first_t, int32_t last_t, int32_t* pos);
// Index file size rounded down to whole records (at most kPbMaxIndexBytes), or -1.
int64_t PB_IndexWholeSize(int fd);
// O_RDONLY | O_NOATIME open of a board path; the flag is dropped when the
// file belongs to another user.
int PB_OpenRead(const char* path);

// The decoder-side frame step shared by the local and event readers: fills D
// from r (taking the extension record of older stores), sends wanted video to
// the decoder region and audio to the caller. Result: PB_FRAME_DELIVERED,
// PB_FRAME_NONE, or kFrameAbandon when the image file failed and the reader
// must leave the file. *move tells whether the frame was consumed (a full
// decoder offers the same frame again).
constexpr int kFrameAbandon = -3;
int PB_LocalFrame(int image_fd, record_index& r, sram_struct* d, uint8_t* audio, uint32_t skip, uint32_t type_mask,
                  uint32_t ch_mask, bool* move);
