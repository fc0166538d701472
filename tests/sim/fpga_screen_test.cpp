// ctest-labels: board
// The stand-in FPGA's own side: the video system it settles on, a
// monitor's layout and registers as the console shows them.
#include <gtest/gtest.h>

#include <string>

#include "board/fpga_display.h"
#include "board/fpga_fixture.h"
#include "board/fpga_inputs.h"

namespace {

class fpga_screen : public fpgatest::FpgaFixture {};

// Register 15 follows register 16 bit 0 at once, after n reads, or never.
TEST_F(fpga_screen, VideoSystemSettles) {
  struct Case {
    const char* settings;
    std::string reads;  // bit 0 of register 15 on each read after register 16 := 0 (PAL)
  } cases[] = {
      {"", "000"},
      {"fpga.vsys_reads = 2\n", "100"},
      {"fpga.vsys_reads = 3\n", "1100"},
      {"fpga.vsys_reads = -1\n", "1111"},
  };
  for (const Case& c : cases) {
    Board(c.settings);
    fpga_write_reg0(16, 0);
    std::string got;
    for (size_t i = 0; i < c.reads.size(); ++i) got += static_cast<char>('0' + (fpga_read_reg0(15) & 1));
    EXPECT_EQ(got, c.reads) << c.settings;
  }
  Board("board.vstd = pal\nfpga.vsys_reads = -1\n");
  EXPECT_EQ(fpga_read_reg0(15) & 1, 1);  // never the system asked for
  EXPECT_EQ(SIM_FpgaTextRows(), 36);
}

TEST_F(fpga_screen, LayoutAsTheConsoleShowsIt) {
  int pal;
  fpga_init(&pal, 2, 300);
  const int8_t quad[4] = {4, 5, 6, 7};
  tSplitDispReq req{0, 4, quad, 0, 0, 0};
  fpga_split_disp(1, &req);
  fpga_set_disp_freeze(1, 1);
  fpga_x2zoom_disp(1, 4, 40, 20, 0);
  fpga_set_cursor_pos(1, 100, 520);
  fpga_set_call_ch(9);
  fpga_set_spot_ch(1, 3);
  const std::string out = Console("screen 1 layout");
  for (const char* line : {"win 0 src 0xA4 h 0 v 0 freeze 1\n", "win 3 src 0xA7 h 6 v 30 freeze 1\n",
                           "win 4 src 0x00 h 0 v 0 freeze 1\n", "zoom on h 10 v 10\n", "cursor on h 25 v 260\n",
                           "color0 160 128 128\n", "color1 96 128 128\n", "call 9 spot 0 3 0 0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(Console("fpga regs 1 64 4"), "40: A4 A5 A6 A7\n");
  EXPECT_EQ(Console("fpga regs 300").rfind("ERR", 0), 0u);
}

TEST_F(fpga_screen, ChannelDataReadsZeroBeforeRevision245) {
  uint16_t rows[16] = {0xFFFF};
  SIM_FpgaSetMotion(0, rows);
  EXPECT_EQ(fpga_read_reg(0xC0, 0), 0);
  Board("board.rev = 245\n");
  SIM_FpgaSetMotion(0, rows);
  EXPECT_EQ(fpga_read_reg(0xC0, 0), 0xFF);
  EXPECT_EQ(fpga_read_reg(0xC0, 8), 0x00);
}

}  // namespace
