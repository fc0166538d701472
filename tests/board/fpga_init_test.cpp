// ctest-labels: sim
// ctest-unity: off
// (its suite alias fpga_init hides the function the other files call)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "common/clock.h"
#include "fpga_fixture.h"

namespace {

using fpgatest::WritesTo;

class fpga_init_ : public fpgatest::FpgaFixture {
 protected:
  void TearDown() override { CLK_FakeDisable(); }
  // Data-port reads of block 0 register reg seen in the trace.
  static int ReadsOf(int reg) {
    int n = 0, b = -1, o = -1;
    for (const SimFpgaAccess& a : SIM_FpgaTrace()) {
      if (a.port == 'b') b = a.value;
      if (a.port == 'o') o = a.value;
      if (a.port == 'd' && !a.write && b == 0 && o == reg) ++n;
    }
    return n;
  }
};
using fpga_init = fpga_init_;

TEST_F(fpga_init, VideoSystemAndItsWait) {
  struct Case {
    const char* what;
    const char* settings;
    const char* state;  // the board's kept state before the start
    int pal;
    int first16;      // first value written to register 16
    int reads15;      // reads of register 15 (-1: more than the trace keeps)
    int64_t slept_ms;  // on the pinned clock
    const char* log;
  } cases[] = {
      {"status 0x25 is NTSC", "fpga.status_bit2 = 1\n", "bit5=1\nwd_reset=1\n", 0, 0x21, 0, 0, ""},
      {"PAL", "board.vstd = pal\n", "", 1, 0x00, 0, 0, ""},
      {"revision 250 does not wait", "board.rev = 250\nfpga.vsys_reads = -1\n", "", 0, 0x01, 0, 0, ""},
      {"revision 251 waits until it settles", "board.rev = 251\nfpga.vsys_reads = 3\n", "", 0, 0x01, 3, 600, ""},
      {"a system that never settles", "board.rev = 251\nfpga.vsys_reads = -1\nboard.vstd = pal\n", "", 1, 0x00,
       -1, 10001 * 300, "Give up after 10001 times retry... Orz\n"},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(root_ / "board/fpga_state", c.state);
    Board(c.settings);
    if (std::string(c.what) == "status 0x25 is NTSC") {
      ASSERT_EQ(fpga_read_reg0(16), 0x25);
    }
    SIM_FpgaClearTrace();
    CLK_FakeEnable({1700000000, 0});
    CLK_FakeAutoAdvance(true);
    const int64_t t0 = CLK_MonoMs();
    testing::internal::CaptureStdout();
    int pal = -1;
    EXPECT_EQ(::fpga_init(&pal, 2, 300), 0) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CLK_MonoMs() - t0, c.slept_ms) << c.what;
    CLK_FakeDisable();
    EXPECT_EQ(pal, c.pal) << c.what;
    EXPECT_EQ(fpga_disp_height(), c.pal ? 576 : 480) << c.what;
    if (c.reads15 >= 0) {
      const std::vector<uint8_t> w16 = WritesTo(0, 16);
      ASSERT_EQ(w16.size(), c.reads15 > 0 ? size_t(c.reads15) : 1u) << c.what;
    }
    if (c.reads15 >= 0) {
      EXPECT_EQ(ReadsOf(15), c.reads15) << c.what;
    }
    EXPECT_EQ(SIM_FpgaReg(0, 16), c.first16) << c.what;  // every write the same
    if (*c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << c.what;
      size_t woops = 0;
      for (size_t at = out.find("Woops!!"); at != std::string::npos; at = out.find("Woops!!", at + 1)) ++woops;
      EXPECT_EQ(woops, 100u);
      EXPECT_NE(out.find("[10000] Woops!! can't set VIDEO_SYSTEM to 0x00\n"), std::string::npos);
    } else {
      EXPECT_EQ(out.find("Orz"), std::string::npos) << c.what;
    }
  }
}

TEST_F(fpga_init, DisplaysColoursTextAndLeds) {
  // A layout and text from before the start-up are cleared.
  fpga_write_reg(1, 3, 0x83);
  fpga_write_reg(0x10, 1, 'X');
  fpga_write_reg(0x30, 1, 'X');
  fpga_write_reg(0xA2, 0x80, 1);
  SIM_FpgaClearTrace();
  int pal;
  ASSERT_EQ(::fpga_init(&pal, 1, 300), 0);
  EXPECT_EQ(fpga_last_mode(0), -1);
  EXPECT_EQ(SIM_FpgaReg(1, 3), 0);
  const std::vector<std::pair<int, int>> regs = {{0x1E << 8 | 0, 127}, {0x1E << 8 | 1, 127}, {0x1E << 8 | 2, 250},
                                                 {0x1E << 8 | 3, 0},   {0x1E << 8 | 28, 128}, {0x1E << 8 | 30, 90},
                                                 {0x1E << 8 | 0x20, 128}, {0x1E << 8 | 0x22, 0},
                                                 {1 << 8 | 0x80, 160}, {1 << 8 | 0x83, 96}, {1 << 8 | 0x84, 128},
                                                 {0x10 << 8 | 1, ' '}, {0xA2 << 8 | 0x80, 0}};
  for (const auto& r : regs) EXPECT_EQ(SIM_FpgaReg(r.first >> 8, r.first & 0xFF), r.second) << std::hex << r.first;
  // The last row's 64 blank cells end at cell 45 x 29 + 63.
  const int last = 45 * 29 + 63;
  EXPECT_EQ(SIM_FpgaReg(0x10 + last / 128, 2 * (last % 128) + 1), ' ');
  EXPECT_EQ(Console("screen 0 29"), std::string(45, ' ') + "\n");
  // Only as many monitors as asked for.
  EXPECT_EQ(SIM_FpgaReg(0x30, 1), 'X');
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x81), 0);
  // All LEDs lit while starting, all out at the end.
  const std::vector<uint8_t> w48 = WritesTo(0, 48);
  ASSERT_GE(w48.size(), 2u);
  EXPECT_EQ(w48.front(), 0x00);
  EXPECT_EQ(SIM_FpgaLeds(), 0xFFFFFFFFu);
  EXPECT_EQ(fpga_mon_led_word(0), ~uint64_t{0});
}

}  // namespace
