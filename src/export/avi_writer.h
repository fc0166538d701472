// The AVI writer: the recorder's stored frames into AVI 1.0 files (a RIFF
// "AVI " form closed by an "idx1" index), one entry point, one operation a
// call.
//
// Every file has a video stream (0), a text stream of one 48-byte caption
// per video frame (1) and optionally an audio stream (2). The index pads
// each second of video to the nominal rate with empty repeat entries, so a
// channel recorded at a reduced rate plays back in real time. The headers
// count what the index holds: total frames and the video and text lengths
// are the stream's index entries, repeats included, and the main header
// tells readers to take the order and times of the chunks from the index.
//
// Contract:
// - No global state: each export owns its header work area and contexts
//   and calls from one thread.
// - The work buffer and the per-file tables are allocated once (ALLOC or
//   the first CREATE, and CREATE), so an append never allocates.
// - Packets come from disks that may be another unit's: nothing is read
//   before a packet's start or past its end, whatever its bytes say.
#pragma once

#include <cstdint>
#include <cstdio>

#include "export/avi_format.h"

enum {
  AVI_OPT_CREATE = 1,
  AVI_OPT_MOVI = 2,
  AVI_OPT_CLOSE = 3,
  AVI_OPT_DELETE = 4,
  AVI_OPT_ALLOC = 5,
  AVI_OPT_FREE = 6,
  AVI_OPT_AUDIO = 7,
};

// Results.
enum {
  kAviOk = 0,
  kAviNoStream = 1,    // create or close of a context with neither stream; the file cannot be made
  kAviBadPacket = 2,   // no MPEG packet of a known stream class
  kAviOffStream = 3,   // the packet's stream is not enabled here
  kAviFull = 4,        // the part holds more than kAviMaxChunks chunks
  kAviBadOp = 5,
};

// Chunks a part may hold; the tables keep room for the append that crosses it.
constexpr uint32_t kAviMaxChunks = 864000;
constexpr uint32_t kAviTableRows = kAviMaxChunks + 2;
constexpr size_t kAviWorkBytes = 13824000;  // kAviMaxChunks index entries of 16 bytes
// The part limit in force: kAviMaxChunks, lowered by tests so a full part
// needs no gigabytes (never above kAviMaxChunks: the tables are sized for it).
uint32_t AVI_MaxChunks();
void AVI_SetMaxChunks(uint32_t n);  // 0 restores kAviMaxChunks
constexpr int kAviCaptionBytes = 48;

// Kind table values; a second mark adds kAviMark.
enum { kAviKindAudio = 0, kAviKindText = 4, kAviMark = 256 };

// One output file, owned by the caller.
struct tAviCtx {
  uint32_t codec;          // 0x84 MPEG-4, 0x85 H.264, else Motion JPEG
  uint32_t has_video;      // video and text streams
  uint32_t width, height;
  uint32_t fps;            // nominal frames per second
  uint32_t video_entries;  // writer: video and text chunks
  uint32_t audio_format;   // 0x90 A-law, 0x91 IMA ADPCM mono, else IMA ADPCM stereo
  uint32_t has_audio;
  uint32_t audio_rate;     // samples per second
  uint32_t audio_block;    // ADPCM bytes per block and channel; the A-law extra word
  uint32_t audio_entries;  // writer: audio chunks
  FILE* file;              // writer: the open output
  uint32_t first_chunk;    // writer: 1 from create to the first append
  uint32_t* kind;          // writer: per chunk, 0 audio, 1-3 video frame type, 4 text; +256 marked
  uint32_t* size;          // writer: chunk data bytes
  uint32_t* offset;        // writer: chunk header's distance from the "movi" FourCC
  uint32_t* key;           // writer: 1 for a key frame
  uint32_t riff_size_pos;
  uint32_t total_frames_pos;
  uint32_t movi_size_pos;
  // The caller's words: channel, export state, bytes appended (two words),
  // a spare word, the part number, the open flag and a per-channel flag.
  uint32_t channel;
  uint32_t state;
  uint32_t bytes_lo, bytes_hi;
  uint32_t spare;
  uint32_t part;           // the only caller's word the writer reads
  uint32_t open;
  uint32_t flag;
  uint32_t pos;            // writer: bytes written to the file so far
  uint32_t length_pos[3];  // writer: the "strh" length fields of video, text and audio (0: none)
};

// A packet or audio block handed to an append.
struct tAviData {
  uint32_t len;
  const uint8_t* data;
};

// operation: AVI_OPT_*. For AVI_OPT_DELETE ctx is the folder (const char*),
// arg a pointer to the 0-based channel number and text the context; for
// AVI_OPT_MOVI text is the caption (a C string, or null). An
// append (MOVI, AUDIO) with hdr null marks a second instead.
int AVILIBE(int operation, tAviHeader* hdr, void* ctx, void* arg, const void* text);
