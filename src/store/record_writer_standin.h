// Board services the writers call whose owners are not in the tree yet, in
// their least form (weak, so the owners' definitions win once they land),
// with controls tests use to drive them.
#pragma once

#include <cstdint>

int fpga_get_board_rev();
// The channel's pending user-data block of the given kind (0xD0, 0xE0,
// 0xF0), handed out once; null when none is pending.
uint8_t* DVR_GetSmartValBlock(int channel, uint32_t kind, uint32_t* len);
// Test double controls: the board revision and a pending block per channel.
void STORE_DoubleSetBoardRev(int rev);
void STORE_DoubleSetSmartValPending(int channel, uint32_t kind);
