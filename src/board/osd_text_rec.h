// The board's on-screen text record: up to six runs of cells for one
// monitor, sent whole with one request. Words keep the board's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr unsigned long kReqOsdText = 0x4338445DUL;  // 824-byte text record
constexpr int kOsdTextRuns = 6;
constexpr size_t kOsdTextRunBytes = 128;

#pragma pack(push, 1)
struct tOsdTextRec {
  be16 col[kOsdTextRuns];
  be16 row[kOsdTextRuns];
  be32 len[kOsdTextRuns];  // bytes of each run
  u8 run[kOsdTextRuns][kOsdTextRunBytes];
  be16 palette;
  u8 unused[2];
  be16 mon;
  be16 lines;  // runs in use; 0 clears the monitor's text
};
#pragma pack(pop)
constexpr size_t kOsdTextRecSize = 824;
static_assert(sizeof(tOsdTextRec) == kOsdTextRecSize);
static_assert(offsetof(tOsdTextRec, row) == 12 && offsetof(tOsdTextRec, len) == 24 &&
              offsetof(tOsdTextRec, run) == 48 && offsetof(tOsdTextRec, palette) == 816 &&
              offsetof(tOsdTextRec, mon) == 820 && offsetof(tOsdTextRec, lines) == 822);
static_assert(((kReqOsdText >> 16) & 0x1FFF) == kOsdTextRecSize);

// Clears a monitor's board text: an empty record for that monitor, no lines.
int DVR_OsdClearAll(int mon);
