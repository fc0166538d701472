// ctest-labels: core
// The board facts the start-up takes after the chip scan, on the stand-in
// FPGA: the model id read while status LEDs 6 and 7 are lit, then every
// LED out, the hardware-id text and the spare option word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/fpga_fixture.h"
#include "board/fpga_inputs.h"
#include "common/state/state_desc.h"
#include "core/startup_platform.h"

namespace {

class startup1_board : public fpgatest::FpgaFixture {};

TEST_F(startup1_board, ModelIdUnderStatusLedsThenAllOut) {
  Board("board.model_id = 0x70\n");
  SIM_FpgaClearTrace();
  StateDesc* sd = DVR_GetStateDesc();
  sd->subsys = 1;
  sd->vstd = 0;
  const uint8_t ident[4] = {0xA1, 0x2B, 0xF5, 0x07};
  memcpy(sd->board_ident, ident, 4);
  DVR_IdentifyBoard(sd, 0);
  EXPECT_EQ(sd->model_id, 0x70u);
  EXPECT_STREQ(sd->hw_id, "A1-2B-F5-07");
  EXPECT_EQ(fpga_spare_option(), 1u);
  const std::vector<uint8_t> led0 = fpgatest::WritesTo(0, 0x30);
  ASSERT_GE(led0.size(), 2u);
  EXPECT_EQ(led0[led0.size() - 2] & 0xC0, 0) << "LEDs 6 and 7 lit before the model id is read";
  for (int reg = 0x30; reg <= 0x33; ++reg) {
    const std::vector<uint8_t> w = fpgatest::WritesTo(0, reg);
    ASSERT_FALSE(w.empty()) << reg;
    EXPECT_EQ(w.back(), 0xFF) << "every LED out at the end, register " << reg;
  }
  sd->subsys = 0;
  sd->model_id = 0x20;
  memset(sd->board_ident, 0, 4);
}

TEST_F(startup1_board, HardwareIdTextByModel) {
  struct Case {
    uint32_t model;
    const char* text;
  } cases[] = {
      {0x68, "01-02-FE-0A"}, {0x70, "01-02-FE-0A"}, {0x78, "01-02-FE-0A"},
      {0x60, "01-02-FE"},    {0x20, "01-02-FE"},
  };
  StateDesc* sd = DVR_GetStateDesc();
  const uint8_t ident[4] = {0x01, 0x02, 0xFE, 0x0A};
  memcpy(sd->board_ident, ident, 4);
  for (const Case& c : cases) {
    sd->model_id = c.model;
    DVR_FormatHwId(sd);
    EXPECT_STREQ(sd->hw_id, c.text) << std::hex << c.model;
  }
  sd->model_id = 0x20;
  memset(sd->board_ident, 0, 4);
}

}  // namespace
