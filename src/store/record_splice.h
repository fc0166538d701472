// Where a frame's user-data block goes into its video, by stream kind.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "store/frame_desc.h"

// The board's Smart.Val blocks as the writer takes them, behind one row so
// tests put pending blocks of their own in place.
struct tRecordWriterBoardOps {
  uint8_t* (*DVR_GetSmartValBlock)(int channel, uint32_t kind, uint32_t* len);
};
// The live table: the board's routine until a test replaces it.
tRecordWriterBoardOps* RW_BoardOps();
void RW_ResetBoardOps();

struct SpliceResult {
  uint8_t frame_flags;   // 0x80 video on a new board, 0x40 when a block went in
  uint32_t split;        // video bytes before the block
  const uint8_t* block;  // null: the video goes unchanged
  uint32_t block_len;
};

// Decides the splice of one video frame (the 32-byte stream header first)
// and takes the channel's pending block when one goes in.
SpliceResult RSPL_Plan(const sram_struct* d, const uint8_t* video, uint32_t vsize, int board_rev);
// The split point without asking for a block: -1 when the frame takes none.
int RSPL_SplitPoint(const sram_struct* d, const uint8_t* video, uint32_t vsize);
// The video as at most three pieces; returns their count.
int RSPL_Iovecs(const SpliceResult& s, const uint8_t* video, uint32_t vsize, struct iovec* iov);
