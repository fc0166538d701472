// Smart.Val blocks for the writer's tests from the board's own fill on the
// stand-in board: the FPGA's motion bytes of a channel, made pending in the
// kind the test names, handed out once through the writer's default row.
#pragma once

#include <cstdint>

#include "board/fpga.h"
#include "board/smart_val.h"
#include "sim/fpga_device.h"
#include "store/record_splice.h"

namespace storetest {

class SmartValBoard {
 public:
  static void Install() {
    RW_ResetBoardOps();
    DVR_ResetSmartVal();
  }
  static void Remove() { DVR_ResetSmartVal(); }

  // A block of the kind (0xD0, 0xE0, 0xF0) waits for the channel, as the
  // board event thread's fill leaves it.
  static void SetPending(int channel, uint32_t kind) {
    if (channel < 0 || channel >= 32 || !kind) return;
    fpga_get_board_rev();  // the fill, like the writer, goes by the kept revision
    uint8_t data[96];
    for (int i = 0; i < 96; ++i) data[i] = static_cast<uint8_t>(i * 13 + channel);
    SIM_FpgaSetChData(channel, data);
    uint32_t len = 0;
    if (DVR_SmartValRec(channel)->kind != kind) DVR_GetSmartValBlock(channel, kind, &len);
    DVR_FillSmartVal(1u << channel);
  }
};

}  // namespace storetest
