// ctest-labels: sim
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fpga_display.h"
#include "board/fpga_inputs.h"
#include "dsp_fixture.h"
#include "fpga_fixture.h"

namespace {

using fpgatest::WritesTo;

class fpga_display : public fpgatest::FpgaFixture {
 protected:
  // A fresh start-up on a board of the video system given.
  void Start(const char* vstd) {
    Board(std::string("board.vstd = ") + vstd + "\n");
    int pal = -1;
    ASSERT_EQ(fpga_init(&pal, 2, 300), 0);
    ASSERT_EQ(pal, std::string(vstd) == "pal" ? 1 : 0);
    for (int ch = 0; ch < 32; ++ch) fpga_set_ch_kind(ch, 0);
  }
  struct Win {
    int src, h, v;
  };
  // A monitor's windows lie 64 registers apart from the next monitor's in block 1, with source,
  // horizontal and vertical start in groups of 16. Window 2 of monitor 1 is therefore read from
  // 66, 82 and 98.
  static Win Window(int mon, int i) {
    return {SIM_FpgaReg(1, 64 * mon + i), SIM_FpgaReg(1, 64 * mon + 16 + i), SIM_FpgaReg(1, 64 * mon + 32 + i)};
  }
};

TEST_F(fpga_display, LayoutTable) {
  const int8_t quad[4] = {0, 1, 2, 3};
  // Deliberately not in window order, so window 0 must show channel 5 (0x85) and not channel 0.
  // The vertical starts rise by 60, and the sixth, 300, is kept as its low eight bits, 44.
  const int8_t six[6] = {5, 1, 2, 3, 4, 6};
  struct Case {
    const char* what;
    const char* vstd;
    int mon;
    // The request holds the mode (0 live, 1 playback, 2 duplex), the window count and the channel
    // list, then the masks of hidden, live-hidden and decoded channels.
    tSplitDispReq req;
    std::vector<Win> wins;  // windows 0.., the rest disabled
  } cases[] = {
      {"live quad NTSC", "ntsc", 0, {0, 4, quad, 0, 0, 0}, {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xA2, 0, 30}, {0xA3, 6, 30}}},
      {"live quad PAL", "pal", 0, {0, 4, quad, 0, 0, 0}, {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xA2, 0, 36}, {0xA3, 6, 36}}},
      {"decoded channel on monitor 0", "ntsc", 0, {2, 4, quad, 0, 0, 1u << 2},
       {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xB0, 0, 30}, {0xA3, 6, 30}}},
      {"decoded channel on monitor 1", "ntsc", 1, {2, 4, quad, 0, 0, 1u << 2},
       {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xB1, 0, 30}, {0xA3, 6, 30}}},
      {"live-hidden is blank in live", "ntsc", 0, {0, 4, quad, 0, 1u << 1, 0},
       {{0xA0, 0, 0}, {0xB1, 6, 0}, {0xA2, 0, 30}, {0xA3, 6, 30}}},
      {"live-hidden is shown in duplex", "ntsc", 0, {2, 4, quad, 0, 1u << 1, 0},
       {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xA2, 0, 30}, {0xA3, 6, 30}}},
      {"hidden is blank in duplex too", "ntsc", 0, {2, 4, quad, 1u << 3, 0, 0},
       {{0xA0, 0, 0}, {0xA1, 6, 0}, {0xA2, 0, 30}, {0x31 | 0x80, 6, 30}}},
      {"live input in playback stays dark", "ntsc", 0, {1, 4, quad, 0, 0, 1u << 0},
       {{0xB0, 0, 0}, {0x31, 6, 0}, {0x31, 0, 30}, {0x31, 6, 30}}},
      {"count 6 takes the single-window row", "ntsc", 0, {0, 6, six, 0, 0, 0},
       {{0x85, 0, 0}, {0x81, 0, 60}, {0x82, 0, 120}, {0x83, 0, 180}, {0x84, 0, 240}, {0x86, 0, 300 & 0xFF}}},
  };
  for (const Case& c : cases) {
    // Started anew for each case because the video system differs: the lower row of a quad begins
    // at 30 on NTSC and at 36 on PAL.
    Start(c.vstd);
    // A previous layout with more windows: the new one disables the rest.
    const int8_t all[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const tSplitDispReq sixteen{0, 16, all, 0, 0, 0};
    fpga_split_disp(c.mon, &sixteen);
    EXPECT_EQ(fpga_split_disp(c.mon, &c.req), 0) << c.what;
    for (int i = 0; i < 16; ++i) {
      const Win w = Window(c.mon, i);
      if (i >= static_cast<int>(c.wins.size())) {
        EXPECT_EQ(w.src, 0) << c.what << " window " << i;  // disabled; its place is left
        continue;
      }
      const Win want = c.wins[i];
      EXPECT_EQ(w.src, want.src) << c.what << " window " << i;
      EXPECT_EQ(w.h, want.h) << c.what << " window " << i;
      EXPECT_EQ(w.v, want.v) << c.what << " window " << i;
    }
  }
}

TEST_F(fpga_display, DecoderKindShowsTheDecoder) {
  Start("ntsc");
  const int8_t one[1] = {7};
  // With kind 1 the source is 0x90 and no longer carries the channel; back on kind 0 it is 0x80
  // plus 7. The layout is sent again after each change.
  fpga_set_ch_kind(7, 1);
  tSplitDispReq req{0, 1, one, 0, 0, 0};
  fpga_split_disp(0, &req);
  EXPECT_EQ(SIM_FpgaReg(1, 0), 0x90);
  fpga_set_ch_kind(7, 0);
  fpga_split_disp(0, &req);
  EXPECT_EQ(SIM_FpgaReg(1, 0), 0x87);
}

// Decoder and blank windows are set again from the channel each showed;
// live windows are left alone.
TEST_F(fpga_display, RefreshRewritesDecoderAndBlankWindows) {
  Start("ntsc");
  const int8_t quad[4] = {0, 1, 2, 3};
  tSplitDispReq req{2, 4, quad, 0, 0, 1u << 2};
  fpga_split_disp(0, &req);
  // The steps build on each other. Window 2 starts on the decoder, goes blank (0xB1), returns to
  // the decoder (0xB0) and then goes live (0xA2). The last step asks for blank again, but a live
  // window is not touched, so 0xA2 stays. Window 1 is live throughout and never changes.
  struct Step {
    uint32_t pb, blank;
    int w1, w2;
  } steps[] = {{0, 1u << 2, 0xA1, 0xB1}, {1u << 2, 0, 0xA1, 0xB0}, {0, 0, 0xA1, 0xA2}, {0, 1u << 2, 0xA1, 0xA2}};
  for (const Step& s : steps) {
    fpga_refresh_window_sources(0, s.pb, s.blank);
    EXPECT_EQ(SIM_FpgaReg(1, 1), s.w1);
    EXPECT_EQ(SIM_FpgaReg(1, 2), s.w2);
  }
}

TEST_F(fpga_display, ModeChangeIsLoggedOnce) {
  Start("ntsc");
  // Sets bit 1 of the second mask in the log lines, 0xFFFF0002. The first mask is the live-hidden
  // one, 1 << 2 = 0x0004, and is 0 for the playback request.
  SIM_FpgaSetVloss(1, true);
  const int8_t quad[4] = {0, 1, 2, 3};
  tSplitDispReq live{0, 4, quad, 0, 1u << 2, 0}, pb{1, 4, quad, 0, 0, 0xF};
  testing::internal::CaptureStdout();
  fpga_split_disp(1, &live);
  fpga_split_disp(1, &live);
  fpga_split_disp(1, &pb);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Mon01 Mode [NONE(-1)] -> [LIVE(0)] (0x0004, 0xFFFF0002)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Mon01 Mode [LIVE(0)] -> [PB(1)] (0x0000, 0xFFFF0002)\n"), std::string::npos) << out;
  // Three layouts but only two changes of mode: the repeated live request must add no line.
  size_t n = 0;
  for (size_t at = out.find(" Mode ["); at != std::string::npos; at = out.find(" Mode [", at + 1)) ++n;
  EXPECT_EQ(n, 2u) << out;
  EXPECT_EQ(fpga_last_mode(1), 1);
}

TEST_F(fpga_display, CursorZoomBarAndSpot) {
  Start("ntsc");
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<int, int>> regs;  // (block << 8 | offset) as written
    std::vector<int> values;
  } cases[] = {
      {"cursor clamps its column", [] { fpga_set_cursor_pos(0, 800, 300); }, {{1, 0x90}, {1, 0x91}, {1, 0x92}}, {176, 150, 0x80}},
      {"cursor line bit 8 on monitor 1", [] { fpga_set_cursor_pos(1, 8, 600); }, {{1, 0x98}, {1, 0x99}, {1, 0x9A}}, {2, 44, 0x81}},
      {"zoom moves stop at the edge",
       [] {
         // The moves add up, so five of them run past the limit; the position must stop at 89,
         // stored with bit 7 set, and 119.
         for (int i = 0; i < 5; ++i) fpga_x2zoom_disp(0, 1, 100, 100, 0);
       },
       {{1, 0x30}, {1, 0x31}}, {0x80 | 89, 119}},
      {"spot pairs share a register", [] {
         // Outputs 2 and 3 share register 82, the even one in the low four bits: 9 and 5 give
         // 0x59.
         fpga_set_spot_ch(2, 9);
         fpga_set_spot_ch(3, 5);
       }, {{0, 82}}, {0x59}},
      {"freeze sets bit 7 and keeps the start", [] {
         // Gives window 1 a start other than zero, so that 0x86 proves the freeze bit was added to
         // the 6 and did not replace it.
         fpga_write_reg(1, 16 + 1, 6);
         fpga_set_disp_freeze(0, 1);
       }, {{1, 16}, {1, 17}}, {0x80, 0x86}},
      {"release clears it", [] {
         fpga_write_reg(1, 16 + 1, 0x86);
         fpga_set_disp_freeze(0, 0);
       }, {{1, 17}}, {6}},
  };
  // The cases run in order on a single start-up, so registers keep what earlier cases wrote.
  for (const Case& c : cases) {
    c.act();
    for (size_t i = 0; i < c.regs.size(); ++i)
      EXPECT_EQ(SIM_FpgaReg(c.regs[i].first, c.regs[i].second), c.values[i]) << c.what << " reg " << i;
  }
  // A channel the mask forbids is never zoomed.
  SIM_FpgaClearTrace();
  EXPECT_EQ(fpga_x2zoom_disp(0, 3, 4, 4, 1u << 3), -1);
  EXPECT_EQ(fpga_x2zoom_disp(0, -1, 4, 4, 0), -1);
  // The zoom case above wrote this register, so its value would prove nothing; the trace, cleared
  // just before, shows that the refused calls made no write.
  EXPECT_TRUE(WritesTo(1, 0x30).empty());
  // Still the channel set by the spot case in the table.
  EXPECT_EQ(fpga_get_spot_ch(2), 9);
  EXPECT_EQ(fpga_set_spot_ch(4, 1), -1);
}

// Two callers setting the two outputs of one register never lose each other's.
TEST_F(fpga_display, SpotPairNeverLosesANibble) {
  Start("ntsc");
  std::thread a([] {
    for (int i = 0; i < 5000; ++i) fpga_set_spot_ch(0, i % 16);
    // The loop ends on 4999 % 16 = 7, so a final value of 3 differs from it. If one thread wrote
    // back an old copy of the other's half, the register would not end as 0xC3, with 12 high and 3
    // low.
    fpga_set_spot_ch(0, 3);
  });
  std::thread b([] {
    for (int i = 0; i < 5000; ++i) fpga_set_spot_ch(1, i % 16);
    fpga_set_spot_ch(1, 12);
  });
  a.join();
  b.join();
  EXPECT_EQ(SIM_FpgaReg(0, 81), 0xC3);
}

class fpga_display_dsp : public dsptest::DspFixture {};

TEST_F(fpga_display_dsp, LayoutGoesToTheDspForMonitor0Only) {
  Prepare(1);
  StartReady();
  // This fixture prepares only the DSP side, so the FPGA's memory window is registered and opened
  // here by hand.
  ASSERT_EQ(SIM_RegisterMemWindow(), 0);
  ASSERT_EQ(fpga_open(), 0);
  SIM_FpgaReset();
  const int8_t quad[4] = {4, 5, 6, 7};
  tSplitDispReq req{0, 4, quad, 0, 0, 0};
  // Counted after start-up, whose own packets would otherwise blur the result: monitor 1 must add
  // none and monitor 0 exactly one.
  const size_t before = Packets(0).size();
  fpga_split_disp(1, &req);
  EXPECT_EQ(Packets(0).size(), before);
  fpga_split_disp(0, &req);
  ASSERT_EQ(Packets(0).size(), before + 1);
  // The last four bytes are the request's channels in window order. Only the first seven of the
  // packet's 256 bytes are compared.
  const std::vector<uint8_t> want{6, 3, 4, 4, 5, 6, 7};
  const auto p = Packets(0).back();
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 7), want);
}

}  // namespace
