// Smart search: motion inside an area the user draws after the fact, found
// in recorded frames through the Smart.Val blocks they carry.
//
// The recordings are read through one interface over the export module's
// list builder and frame reader, which sit above the board; until that
// module fills it, the list cannot be built and a search finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct StateDesc;

constexpr int kSmartAreaRows = 12;  // a word per row, bit c for column c (0-15)
constexpr int kSmartResultSize = 168;
constexpr int kSmartResultTime = 40;  // u32: the matching frame's time
constexpr int kSmartResultCh = 44;    // u32: channel + 1
constexpr size_t kSmartFrameBuf = 256 * 1024;

struct tSmartSearchReq {
  uint32_t start, end;  // seconds since the epoch
  int32_t ch;           // 0-based
  const uint32_t* area;  // kSmartAreaRows words
  int32_t level;        // 0-15: a cell counts from this level up
  int32_t pct;          // share of the selected cells that must count
  int32_t skip;         // seconds skipped after a match
};

// One recorded frame as the reader hands it out.
struct tSmartFrame {
  uint32_t time;
  uint8_t codec;     // stream id: high nibble 0xD JPEG, 0xE MPEG-4, 0xF H.264
  uint8_t sub_code;  // H.264 only: the record's sub-code and format code
  uint8_t format;
  const uint8_t* data;  // frame data, len bytes
  size_t len;
};

// The reader's state: the span still to read (the search moves start
// forward to skip) and the channels it reads.
struct tSmartReadState {
  uint32_t start, end;
  uint32_t ch_mask;
  void* priv;  // the reader's own
};

struct tSmartSearchReader {
  // Writes the list of record files between the times into the list file.
  int (*avi_build_total_list)(uint32_t start, uint32_t end, const char* list_path);
  // Opens the frame reader on the list; -1 on failure.
  int (*EXP_TestReadAviList)(int list_fd, tSmartReadState* st);
  // The next frame of the span into buf (kSmartFrameBuf bytes); 0 with one,
  // non-zero at the end or on an error.
  int (*EXP_TestReadDataGetField)(tSmartReadState* st, uint8_t* buf, tSmartFrame* out);
  // Lets go of what the reader opened.
  void (*EXP_TestReadClose)(tSmartReadState* st);
};
tSmartSearchReader* DVR_SmartSearchReader();
void DVR_ResetSmartSearchReader();

// Searches req's span; matches go into result slots (kSmartResultSize bytes
// each), slot 0 the latest. Returns the number found, at most max.
int DVR_SmartSearch(const tSmartSearchReq* req, int max, uint8_t* slots, StateDesc* sd, int mon);

// The Smart.Val block of a frame: its offset in data, or -1 when the frame
// has none whole (all 224 bytes, 192 hexadecimal digits).
int DVR_FindSmartValBlock(const tSmartFrame* f);
