// The compact "@6" header carried by every frame that leaves the unit (web
// streams, exported clips, frames exchanged with other units), and its
// conversion to and from the store's 256-byte record_index.
//
// Layout: 16 bytes, or 32 when ExtraEnable is set, then SuperExtraSize bytes
// of extra block. All words big-endian; bit 0 is a word's least significant
// bit. Byte 15 is the XOR of bytes 0-14; byte 31 the XOR of bytes 16-30
// (headers made from index records; 0 in live headers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"
#include "store/store_records.h"

#pragma pack(push, 1)
struct FrameHeader {
  be32 w0;         // "@6" in bytes 0-1; kHdr0*
  be32 data_size;  // frame data after the header and its extra block
  be32 time;       // displayed local time
  be32 w12;        // check byte 1 in bits 0-7; kHdr12*
  be32 w16;        // shift byte in bits 24-31, kHdr16*, SuperExtraSize in bits 0-15
  be32 live_serial;
  be32 live_masks;  // live headers: two channel masks, low byte first
  be32 w28;         // check byte 2 in bits 0-7; stream mode bits 8-9; enc bits 10-15
};

// The extra block DB_IndexToHdr fills: the caller sets type 0 and length 108.
struct FrameExtraBlock {
  be32 type;
  be32 length;
  char title[12];  // first 12 bytes of the camera title, not always terminated
  u8 text_block[96];
};
#pragma pack(pop)

static_assert(sizeof(FrameHeader) == 32);
static_assert(offsetof(FrameHeader, w12) == 12);
static_assert(offsetof(FrameHeader, w16) == 16);
static_assert(offsetof(FrameHeader, w28) == 28);
static_assert(sizeof(FrameExtraBlock) == 116);
static_assert(offsetof(FrameExtraBlock, text_block) == 20);

constexpr size_t kFrameHeaderShortLen = 16;
constexpr size_t kFrameHeaderLongLen = 32;
constexpr uint16_t kSuperExtraSize = 116;
constexpr uint32_t kExtraBlockRestLen = 108;
// DB_GetHdrInFile's buffer: the long header plus the largest extra block.
constexpr size_t kFrameHeaderBufferSize = kFrameHeaderLongLen + 0xFFFF;
// Scan limits for a header found in a file.
constexpr uint32_t kFrameMaxDataSize = 163839;
constexpr uint32_t kFrameMaxType = 3;

// Word 0
constexpr uint32_t kHdr0MagicMask = 0xFFFF0000u;
constexpr uint32_t kHdr0Magic = 0x40360000u;  // "@6"
constexpr int kHdr0StreamTypeShift = 2;       // 2 bits
constexpr int kHdr0PictureShift = 4;          // 4 bits
constexpr uint32_t kHdr0IpCamera = 1u << 12;
// Word 12
constexpr int kHdr12FrameTypeShift = 8;  // 3 bits
constexpr int kHdr12ChannelShift = 11;   // 5 bits
constexpr uint32_t kHdr12ExtraEnable = 1u << 16;
constexpr int kHdr12RateShift = 18;  // 6 bits
constexpr uint32_t kHdr12Pal = 1u << 24;
constexpr uint32_t kHdr12Recorded = 1u << 25;
constexpr uint32_t kHdr12Audio = 1u << 26;
constexpr uint32_t kHdr12DstEnabled = 1u << 27;
constexpr uint32_t kHdr12ChannelFlag = 1u << 28;
constexpr uint32_t kHdr12Event2 = 1u << 29;  // live headers: the slot's mask flag
constexpr uint32_t kHdr12Event0 = 1u << 30;
constexpr uint32_t kHdr12Event1 = 1u << 31;
// Word 16
constexpr uint32_t kHdr16DstOutside = 1u << 16;
constexpr uint32_t kHdr16Event3 = 1u << 17;
constexpr uint32_t kHdr16Event4 = 1u << 23;
constexpr uint32_t kHdr16ExtraSizeMask = 0xFFFF;
// Word 28
constexpr int kHdr28EncShift = 10;  // 6 bits: bits 17-22 of enc_word_c

struct FramePicture {
  uint16_t width;
  uint16_t height;
};
// Indexed by 3 x PAL bit + picture code.
extern const FramePicture kFramePictureTable[6];

// Services of the user interface the header needs: displayed local time (in
// place; returns 0 daylight saving off, 1 inside its period, 2 outside) and
// the unit's channel count. Defaults: time unchanged and 0, 16 channels.
struct FrameHeaderServices {
  int (*to_local_time)(uint32_t* t);
  int (*channel_count)();
};
// nullptr restores the defaults.
void DB_SetFrameHeaderServices(const FrameHeaderServices* services);

// XOR of bytes 0-14 for an "@6" header, else 0. Callers store it in byte 15.
uint8_t DB_GetHdrChecksum(const FrameHeader* h);
// XOR of bytes 0-14 when byte 0 is '@'; else dumps the 16 bytes ("Wrong
// DB_HEADER_1") and returns 0.
uint8_t DB_CheckHeader1(const FrameHeader* h);
// Packs r into h (32 bytes, cleared by the caller) and, when e is given with
// type 0 and length 108, into the extra block. audio non-zero makes an audio
// header from the record's audio part. Returns 0, -22 for a null h or r.
int DB_IndexToHdr(void* unused, FrameHeader* h, FrameExtraBlock* e, const record_index* r,
                  int audio);
// Unpacks h (and e, within its SuperExtraSize) into r. Returns 0; does nothing
// and returns -22 for a null h or r.
int DB_HdrToIndex(const FrameHeader* h, const FrameExtraBlock* e, record_index* r);
// Scans fd from its position for the next valid "@6" header, byte by byte,
// forward (direction > 0) or backward (< 0). Found: the header and its extra
// block are in buf (kFrameHeaderBufferSize bytes), *hdr_len (when given) is
// its length, the position is at the frame's data, and the result is 0.
// -2 at the end of the file or when a seek fails; -22 for direction 0.
int DB_GetHdrInFile(int fd, void* buf, void* unused, int direction, int* hdr_len);
