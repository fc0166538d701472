// A root whose stand-in board serves the FPGA window, fresh registers, and
// a reader of the trace.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "board/fpga.h"
#include "hal/hal_board.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "sim/spi_flash.h"
#include "test_util.h"

namespace fpgatest {

class FpgaFixture : public ::testing::Test {
 protected:
  void SetUp() override { Board(""); }
  // Settings of the board (bites only journaled unless a test says otherwise).
  void Board(const std::string& settings) {
    testutil::WriteFile(root_ / "board/settings", "fpga.wd_bite = journal\n" + settings);
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaReset();
    SIM_SpiFlashReset();
    ASSERT_EQ(fpga_alloc_led_words(12), 0);
  }
  std::string Console(const std::string& line) {
    std::vector<std::string> reply;
    SIM_Execute(line, &reply);
    std::string out;
    for (const std::string& r : reply) out += r + "\n";
    return out;
  }
  testutil::TempRoot root_;
};

// Data-port writes the trace saw to (block, offset), in order.
inline std::vector<uint8_t> WritesTo(int block, int offset) {
  std::vector<uint8_t> out;
  int b = -1, o = -1;
  for (const SimFpgaAccess& a : SIM_FpgaTrace()) {
    if (a.port == 'b') b = a.value;
    if (a.port == 'o') o = a.value;
    if (a.port == 'd' && a.write && b == block && o == offset) out.push_back(a.value);
  }
  return out;
}

}  // namespace fpgatest
