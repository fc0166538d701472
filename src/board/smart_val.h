// The board's Smart.Val blocks: per channel, a user-data block of motion
// figures that the recorder splices into the next video frame of its kind.
// Recordings carry the stream block, and smart search reads it back from
// disks of other units, so its bytes are a stored format.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSmartValMpeg4 = 0xE0;
constexpr uint32_t kSmartValH264 = 0xF0;
constexpr uint32_t kSmartValJpeg = 0xD0;
constexpr uint32_t kSmartValDataOff = 32;
constexpr uint32_t kSmartValDataLen = 192;  // 96 bytes as upper-case hex
constexpr uint32_t kSmartValBlockLen = kSmartValDataOff + kSmartValDataLen;
constexpr int kSmartValChannels = 32;

struct tSmartValBlock {
  uint32_t kind;      // kSmartVal*; 0 until a writer first asks
  uint32_t data_off;  // kSmartValDataOff once set up
  uint32_t total;     // kSmartValBlockLen once set up
  uint32_t pending;   // 1 while new motion data waits for the writer
  // 0-31 the codec's user-data header, "Smart.Val" at 23, data from 32.
  uint8_t block[kSmartValBlockLen];
};
static_assert(sizeof(tSmartValBlock) == 240);
static_assert(offsetof(tSmartValBlock, block) == 16);

// The channel's pending block of the given stream kind (0xD0 JPEG, 0xE0
// MPEG-4, 0xF0 H.264), handed out once; null when none is pending. A new
// kind sets the block up and answers null. *len is its size.
uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len);
// The board event thread's fill: channels in mask whose block is set up get
// the FPGA's 96 data bytes as hex and turn pending. Nothing before board
// revision 245. Returns the channels filled.
int DVR_FillSmartVal(uint32_t mask);
// True when a fill would find work: a board of revision 245 or later with
// a block set up.
bool DVR_SmartValActive();
// The block record of channel ch (tests, search); null outside 0-31.
const tSmartValBlock* DVR_SmartValRec(int ch);
// Forgets every block (start-up and tests).
void DVR_ResetSmartVal();
