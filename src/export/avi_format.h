// The header blocks of an AVI file as the writer lays them out, and the
// header work area of an export. All little-endian; a FourCC field holds
// its four characters read as a little-endian number, so it lands in the
// file in reading order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr uint32_t AVI_FourCC(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} | uint32_t{static_cast<uint8_t>(s[1])} << 8 |
         uint32_t{static_cast<uint8_t>(s[2])} << 16 | uint32_t{static_cast<uint8_t>(s[3])} << 24;
}

#pragma pack(push, 1)
// "avih"
struct tAviMainHeader {
  le32 usec_per_frame;
  le32 max_bytes_per_sec;
  le32 padding_granularity;
  le32 flags;  // 0x110: has an index, interleaved
  le32 total_frames;
  le32 initial_frames;
  le32 streams;
  le32 suggested_buffer;
  le32 width;
  le32 height;
  le32 reserved[4];
};

// "strh"
struct tAviStreamHeader {
  le32 type;  // "vids", "txts", "auds"
  le32 handler;
  le32 flags;
  le32 priority_language;
  le32 initial_frames;
  le32 scale;
  le32 rate;  // rate / scale units a second
  le32 start;
  le32 length;
  le32 suggested_buffer;
  le32 quality;
  le32 sample_size;
  le16 left, top, right, bottom;
};

// The video "strf": a BITMAPINFOHEADER.
struct tAviBitmapInfo {
  le32 size;
  le32 width;
  le32 height;
  le16 planes;
  le16 bit_count;
  le32 compression;
  le32 image_size;
  le32 x_pels_per_meter;
  le32 y_pels_per_meter;
  le32 colors_used;
  le32 colors_important;
};

// The audio "strf": a WAVEFORMATEX and the samples-per-block word.
struct tAviWaveFormat {
  le16 format_tag;
  le16 channels;
  le32 samples_per_sec;
  le32 avg_bytes_per_sec;
  le16 block_align;
  le16 bits_per_sample;
  le16 extra_size;
  le16 samples_per_block;
};

// The text "strf".
struct tAviTextFormat {
  le32 fourcc;  // "strf"
  le32 four;
  le32 zero;
};

// One "idx1" entry.
struct tAviIndexEntry {
  le32 fourcc;
  le32 flags;   // 0x10: key frame
  le32 offset;  // the chunk header's distance from the "movi" FourCC
  le32 size;
};
#pragma pack(pop)

static_assert(sizeof(tAviMainHeader) == 56);
static_assert(offsetof(tAviMainHeader, total_frames) == 16);  // file offset 48
static_assert(sizeof(tAviStreamHeader) == 56);
static_assert(sizeof(tAviBitmapInfo) == 40);
static_assert(sizeof(tAviTextFormat) == 12);
static_assert(sizeof(tAviWaveFormat) == 20);
static_assert(sizeof(tAviIndexEntry) == 16);

// The header work area of an export: zeroed once by the caller, refilled by
// every create, so one serves all the export's files in turn.
struct tAviHeader {
  tAviMainHeader main;
  tAviStreamHeader video_strh, audio_strh, text_strh;
  tAviBitmapInfo video_fmt;
  tAviWaveFormat audio_fmt;
  tAviTextFormat text_fmt;
  uint8_t* buf;  // the work buffer, kAviWorkBytes
  size_t cursor;
};
