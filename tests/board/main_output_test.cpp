// ctest-labels: sim
// The main output's set-up, detection and watch thread against the stand-in
// SM502, CH7026 and EEPROM, on the pinned clock.
#include "board/main_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "board/ch7026_tables.h"
#include "board_io_fixture.h"
#include "common/byte_order.h"
#include "clock_step.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "output_tap.h"

namespace {

using boardio::BoardIoFixture;
using boardio::Up;
using Pairs = std::vector<std::pair<int, int>>;

// Runs the main output's set-up on simulated chips and checks what each of them was left with. A
// test fills the seven-word output record, calls DVR_SetMain1Output or lets the watch thread do
// so, then reads the SM502 state, the FPGA's output selection, the EEPROM and the encoder's
// writes. Expected encoder writes are built from the program's own CH7026 tables, so a change to a
// table needs no change here. The set-up may rewrite the record it is given, so fill it again
// before each new request.
Pairs Concat(std::initializer_list<std::pair<const tRegPair*, size_t>> tables) {
  Pairs out;
  for (auto [t, n] : tables)
    for (size_t i = 0; i < n; ++i) out.emplace_back(t[i].reg, t[i].val);
  return out;
}
// Pairs a table with its length. std::size takes the length from the array type, so this does not
// compile for a plain pointer.
#define TABLE(t) std::make_pair(ch7026::t, std::size(ch7026::t))

// Gives each test a pinned clock, HDMI switched off and a zeroed output record with resolution
// index 2.
class main_output : public BoardIoFixture {
 protected:
  void SetUp() override {
    BoardIoFixture::SetUp();
    // The fake clock goes in after the base set-up and comes out before the base tear-down, so the
    // fixture itself runs on the same clock at both ends.
    CLK_FakeEnable({1'700'000'000, 0});
    CLK_FakeAutoAdvance(true);
    // Boards without the HDMI device have it switched off at start-up.
    DVR_SetI2CDevState(kHdmiAddr, kI2CFailLimit);
    // Points into the shared state, not at a copy, so a test sees the mode and choice words the
    // set-up writes back.
    out_ = sd_->mon[0].out_cfg;
    for (int i = 0; i < 7; ++i) out_[i] = 0;
    out_[kOutRes] = 2;
  }
  void TearDown() override {
    CLK_FakeAutoAdvance(false);
    CLK_FakeDisable();
    BoardIoFixture::TearDown();
  }
  void Record(uint32_t mode, uint32_t choice, uint32_t pal, uint32_t freq, uint32_t res,
              uint32_t sim) {
    // The arguments are in the order of the record's words, and the seventh word is set to 0.
    const uint32_t v[7] = {mode, choice, pal, freq, res, sim, 0};
    for (int i = 0; i < 7; ++i) out_[i] = v[i];
  }
  // The pairs after the CH7026's last reset, up to n of them.
  static Pairs Programme(size_t n) {
    Pairs out;
    std::vector<SimChipWrite> p = SIM_Ch7026Programme();
    // Starts at 1 because entry 0 is the reset write itself. The limit n is needed because other
    // writes may follow the table.
    for (size_t i = 1; i < p.size() && out.size() < n; ++i) out.emplace_back(p[i].reg, p[i].val);
    return out;
  }
  std::string EepromOd() {
    // od skips 32 bytes and prints 4 as characters without an address column. A zero byte comes
    // out as a backslash and a 0, which is why the tests compare with "vga\\0".
    const std::string cmd = "od -An -c -j32 -N4 " + (root_ / "board/eeprom.bin");
    std::string text;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof(buf), f)) text += buf;
      pclose(f);
    }
    std::string squeezed;
    // od pads its columns with spaces, so those and the line end are dropped before comparing.
    for (char c : text)
      if (c != ' ' && c != '\n') squeezed += c;
    return squeezed;
  }
  uint32_t* out_ = nullptr;
};

// Each row read back from the SM502 state, with the CH7026 table as written.
TEST_F(main_output, ResolutionFrequencyAndTableMatrix) {
  // The first group of fields is the request, the second what the chips must show; gui is what the
  // fixture answers when asked about the GUI.
  struct Case {
    const char* name;
    uint32_t choice, pal, freq, res, sim;
    int gui;
    int vga, width, height, hz, high_res;
    Pairs table;
  };
  // Plain BNC ignores the resolution and frequency words: index 3 with frequency 2 still gives
  // 720x480 at 60 for NTSC. BNC with the GUI up gives 800x600, and frequency word 1 makes it 75
  // Hz. Simultaneous output takes its size from the resolution word but reports BNC, even with VGA
  // chosen. Frequency word 2 means 85 Hz at 1024x768, yet 60 at 1280x1024.
  const Case cases[] = {
      {"PAL BNC", 0, 1, 1, 2, 0, 0, 0, 720, 576, 50, 0, Concat({TABLE(kCh7026BncPalTv)})},
      {"PAL VGA 1280x720", 1, 1, 2, 5, 0, 0, 1, 1280, 720, 50, 0,
       Concat({TABLE(kCh7026VgaFirst), TABLE(kCh7026VgaOther)})},
      {"NTSC VGA 1024x768 85", 1, 0, 2, 3, 0, 0, 1, 1024, 768, 85, 0,
       Concat({TABLE(kCh7026VgaFirst), TABLE(kCh7026Vga85)})},
      {"NTSC VGA 75", 1, 0, 1, 7, 0, 0, 1, 800, 600, 75, 0,
       Concat({TABLE(kCh7026VgaFirst), TABLE(kCh7026Vga75)})},
      {"NTSC BNC GUI 75", 0, 0, 1, 3, 0, 1, 0, 800, 600, 75, 0, Concat({TABLE(kCh7026BncNtsc75)})},
      {"PAL BNC GUI", 0, 1, 0, 3, 0, 1, 0, 800, 600, 60, 0, Concat({TABLE(kCh7026BncPalOther)})},
      {"NTSC BNC", 0, 0, 2, 3, 0, 0, 0, 720, 480, 60, 0, Concat({TABLE(kCh7026BncNtscTv)})},
      {"PAL simultaneous", 1, 1, 2, 4, 1, 0, 0, 1280, 1024, 60, 1,
       Concat({TABLE(kCh7026BncPalOther)})},
      {"PAL simultaneous 75", 1, 1, 1, 3, 1, 0, 0, 1024, 768, 75, 1, Concat({TABLE(kCh7026BncPal75)})},
      {"NTSC simultaneous", 0, 0, 0, 2, 1, 0, 0, 800, 600, 60, 1,
       Concat({TABLE(kCh7026BncNtscOther)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Up().gui = c.gui;
    Record(0, c.choice, c.pal, c.freq, c.res, c.sim);
    EXPECT_EQ(DVR_SetMain1Output(out_), c.vga);
    const SimSm502State st = SIM_Sm502Get();
    EXPECT_EQ(st.mon[0].width, c.width);
    EXPECT_EQ(st.mon[0].height, c.height);
    EXPECT_EQ(st.mon[0].freq, c.hz);
    EXPECT_EQ(st.high_res, c.high_res);
    // Compares as many pairs as the expected table has; writes after the table are not judged.
    EXPECT_EQ(Programme(c.table.size()), c.table);
    EXPECT_EQ(fpga_get_out_sel(), c.vga);
    // The auxiliary chip's last write is the same in every row, whichever output was chosen.
    EXPECT_EQ(Writes(kOutAux70Addr).back(), std::make_pair(8, 7));
  }
}

TEST_F(main_output, ManualChoiceIsSavedAndShownOnTheConsole) {
  // Mode 0 is the manual one. VGA goes first so that the BNC save below has something to
  // overwrite.
  Record(0, 1, 0, 2, 3, 0);
  ASSERT_EQ(DVR_SetMain1Output(out_), 1);
  EXPECT_EQ(EepromOd(), "vga\\0");
  EXPECT_EQ(Console("output"), "output VGA\nresolution 1024x768\nfrequency 85 Hz\nch7026 VGA 85 Hz\n");

  Record(0, 0, 1, 0, 2, 0);
  ASSERT_EQ(DVR_SetMain1Output(out_), 0);
  EXPECT_EQ(EepromOd(), "bnc\\0");
  EXPECT_EQ(Console("output"), "output BNC\nresolution 720x576\nfrequency 50 Hz\nch7026 BNC PAL 720x576\n");
}

// BNC waits for the encoder's memory initialisation, and gives up after 202 polls.
TEST_F(main_output, BncWaitsForMemoryInitialisation) {
  OutputTap tap;
  // The simulated encoder reports ready at the fifth read, well inside the limit, so the message
  // appears once.
  SIM_Ch7026MemInitReads(5);
  Record(0, 0, 0, 0, 2, 0);
  ASSERT_EQ(DVR_SetMain1Output(out_), 0);
  EXPECT_EQ(tap.Count("CH7026 MEM INIT complete.\n"), 1);
  SIM_Ch7026MemInitReads(-1);
  SIM_I2CClearTrace();
  // With an encoder that does not get ready the set-up still returns 0; only the missing second
  // message shows that the wait ran out.
  ASSERT_EQ(DVR_SetMain1Output(out_), 0);
  EXPECT_EQ(tap.Count("CH7026 MEM INIT complete.\n"), 1);
  int polls = 0;
  // Counts just the reads of register 126 at the encoder's address. The trace was cleared before
  // the call, so the first set-up's polls are not in it.
  for (const SimI2CTransfer& t : SIM_I2CTrace()) polls += t.kind == 'r' && t.addr == 0xEC && t.reg == 126;
  EXPECT_EQ(polls, 202);
}

TEST_F(main_output, AutomaticModeSwitchesOnceAndSavesNothing) {
  // VGA is unplugged and BNC attached while the FPGA still selects VGA, so detection has a reason
  // to switch.
  SIM_Ch7026Attach(false, true);
  fpga_set_out_sel(1);
  Record(2, 0, 0, 0, 2, 0);
  OutputTap tap;
  SIM_I2CClearTrace();
  EXPECT_EQ(DVR_SetMain1Output(out_), 0);
  EXPECT_EQ(tap.Count("VGA not connected! Try BNC\n"), 1);
  for (const SimI2CTransfer& t : SIM_I2CTrace()) EXPECT_NE(t.addr, 0xA0) << "nothing saved";
  // The mode word goes from 2 to 1, which marks the first detection as done.
  EXPECT_EQ(out_[kOutMode], 1u);
  EXPECT_EQ(fpga_get_out_sel(), 0);
  EXPECT_EQ(Programme(std::size(ch7026::kCh7026BncNtscTv)), Concat({TABLE(kCh7026BncNtscTv)}));

  // The next check finds BNC still attached: nothing is reprogrammed.
  SIM_I2CChipClearJournal();
  // Taken before the second check: an equal count afterwards proves that the SM502 was not asked
  // for anything.
  const int requests = SIM_Sm502Get().requests;
  EXPECT_EQ(DVR_SetMain1Output(out_), 0);
  for (auto& [reg, val] : Writes(kCh7026Addr)) EXPECT_EQ(reg, 125) << "only the detection pulse";
  // The auxiliary chip gets its pair even when nothing else is programmed.
  EXPECT_EQ(Writes(kOutAux70Addr), (Pairs{{8, 7}}));
  EXPECT_TRUE(Writes(kHdmiAddr).empty());
  EXPECT_EQ(SIM_Sm502Get().requests, requests);
  EXPECT_EQ(tap.Count("BNC not connected!"), 0);
}

TEST_F(main_output, FittedHdmiForcesManualBnc) {
  SIM_I2CChipFitted(kHdmiAddr, true);
  // Undoes the switch-off from SetUp. Fitting the device is not enough, because its counter would
  // keep calls off the bus.
  DVR_SetI2CDevState(kHdmiAddr, 0);
  fpga_set_out_sel(1);
  Record(2, 1, 0, 2, 3, 0);
  EXPECT_EQ(DVR_SetMain1Output(out_), 0);
  // The request was automatic with VGA; both words are rewritten in place to manual and BNC.
  EXPECT_EQ(out_[kOutMode], 0u);
  EXPECT_EQ(out_[kOutChoice], 0u);
  // 22 is the number of pairs in the HDMI table, so it went out once.
  EXPECT_EQ(Writes(kHdmiAddr).size(), 22u);
  EXPECT_EQ(EepromOd(), "bnc\\0");
}

// Two set-ups at once never interleave: after every reset the encoder takes
// one whole table.
TEST_F(main_output, SetUpsAreSerialised) {
  // Each thread has a record of its own, so the chips are what they compete for. One asks for NTSC
  // VGA at 1024x768 and 85 Hz, the other for PAL BNC.
  uint32_t vga[7] = {0, 1, 0, 2, 3, 0, 0}, bnc[7] = {0, 0, 1, 0, 2, 0, 0};
  SIM_I2CChipClearJournal();
  std::thread a([&] { for (int i = 0; i < 25; ++i) DVR_SetMain1Output(vga); });
  std::thread b([&] { for (int i = 0; i < 25; ++i) DVR_SetMain1Output(bnc); });
  a.join();
  b.join();
  const Pairs want_vga = Concat({TABLE(kCh7026VgaFirst), TABLE(kCh7026Vga85)});
  const Pairs want_bnc = Concat({TABLE(kCh7026BncPalTv)});
  Pairs w = Writes(kCh7026Addr);
  int resets = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    // Writing 1 to register 2 is the reset that opens each programme.
    if (w[i] != std::make_pair(2, 1)) continue;
    ++resets;
    auto whole = [&](const Pairs& want) {
      // The length is tested first, so a table cut off at the end of the journal counts as not
      // whole and no iterator runs past the end.
      return i + 1 + want.size() <= w.size() &&
             Pairs(w.begin() + i + 1, w.begin() + i + 1 + want.size()) == want;
    };
    EXPECT_TRUE(whole(want_vga) || whole(want_bnc)) << "reset " << resets;
  }
  // Two threads of 25 set-ups each: one reset per call, none lost.
  EXPECT_EQ(resets, 50);
}

TEST_F(main_output, ConfigurationFlagsApplied) {
  ASSERT_NE(sd_->pCfg, nullptr);
  uint8_t* cfg = sd_->pCfg->raw;
  // The configuration and monitor bits belong to the shared state, so both are kept here and put
  // back at the end.
  const uint32_t saved = rd_be32(cfg, kCfgSysFlags);
  const uint32_t bits = sd_->monbits_on;
  sd_->monbits_on = 0x41;
  wr_be32(cfg, kCfgSysFlags, kOutFlagVga | kOutFlagFreq85 | 1);
  EXPECT_EQ(DVR_ApplyMain1OutCfg(sd_), 1);
  // VGA adds bit 1 to 0x41. The active count becomes 2 although three bits are set, so bit 6 is
  // not counted.
  EXPECT_EQ(sd_->monbits_on, 0x43u);
  EXPECT_EQ(sd_->active_mon_cnt, 2);
  EXPECT_EQ(SIM_Sm502Get().mon[0].width, 1024);
  EXPECT_EQ(SIM_Sm502Get().mon[0].freq, 85);

  wr_be32(cfg, kCfgSysFlags, kOutFlagSim | kOutFlagBnc);
  EXPECT_EQ(DVR_ApplyMain1OutCfg(sd_), 0);
  EXPECT_EQ(sd_->monbits_on, 0x41u);
  EXPECT_EQ(sd_->active_mon_cnt, 1);
  EXPECT_EQ(SIM_Sm502Get().high_res, 1);
  // The recorded menu calls carry the monitor bits in decimal: 67 is 0x43 after VGA, 65 is 0x41
  // once BNC took the bit away again.
  EXPECT_EQ(Up().calls, (std::vector<std::string>{"menus 67", "menus 65"}));

  // No output flag at all means automatic. The mode word reads 1 afterwards because the call has
  // already detected once.
  wr_be32(cfg, kCfgSysFlags, 0);
  DVR_ApplyMain1OutCfg(sd_);
  EXPECT_EQ(out_[kOutMode], 1u) << "automatic, detected once";
  wr_be32(cfg, kCfgSysFlags, saved);
  sd_->monbits_on = bits;
}

// With the encoder dead the watch thread drives both outputs; the request
// word is refused while the thread is not running.
TEST_F(main_output, DeadEncoderForcesSimultaneousOutput) {
  EXPECT_EQ(DVR_RequestOutputCheck(1), -1);
  SIM_I2CChipFitted(kCh7026Addr, false);
  // Puts the counter at its limit straight away, so the encoder counts as dead without 256 failed
  // transfers first.
  DVR_SetI2CDevState(kCh7026Addr, kI2CFailLimit);
  Record(1, 0, 0, 0, 3, 0);
  std::thread watch([&] { DVR_OutputWatchThread(sd_); });
  ASSERT_TRUE(testutil::WaitUntil([&] { return (BREC_RunFlags(br_).load() & kRunFlagWatch) != 0; }));
  // Waits until a thread sleeps on the fake clock. Advancing earlier could move the time before
  // the thread has begun its wait.
  ASSERT_TRUE(testutil::WaitUntil([] { return CLK_FakeWaiters() > 0; }));
  // Nothing has been set up yet: the thread acts after its first second, not at its start.
  EXPECT_EQ(SIM_Sm502Get().high_res, -1);
  CLK_FakeAdvance(1'000'000'000);
  ASSERT_TRUE(testutil::WaitUntil([&] { return SIM_Sm502Get().high_res == 1; }));
  // The thread writes the simultaneous word into the record itself. Resolution index 3 then gives
  // the width of 1024.
  EXPECT_EQ(out_[kOutSim], 1u);
  EXPECT_EQ(SIM_Sm502Get().mon[0].width, 1024);
  EXPECT_EQ(DVR_RequestOutputCheck(0), 0);
  // Must come before the join, which would otherwise wait for a thread that has not been told to
  // end.
  DVR_StopBoardRec(br_);
  watch.join();
  EXPECT_EQ(BREC_RunFlags(br_).load(), 0u);
  EXPECT_EQ(DVR_RequestOutputCheck(1), -1);
}

// Automatic mode: the thread re-detects each second and follows a monitor
// moved from VGA to BNC.
TEST_F(main_output, WatchThreadFollowsTheAttachedMonitor) {
  std::thread watch([&] { DVR_OutputWatchThread(sd_); });
  ASSERT_TRUE(testutil::WaitUntil([&] { return (BREC_RunFlags(br_).load() & kRunFlagWatch) != 0; }));
  fpga_set_out_sel(1);
  Record(2, 0, 0, 0, 3, 0);
  // Both monitors are still attached here, so the first detection stays with VGA. That gives the
  // later move something to change.
  ASSERT_EQ(DVR_SetMain1Output(out_), 1);
  SIM_Ch7026Attach(false, true);
  // Moves the clock on by one second at a time until the FPGA selects BNC, because the number of
  // rounds the thread needs is not fixed.
  ASSERT_TRUE(testutil::StepClockUntil([] { return fpga_get_out_sel() == 0; }, 1'000'000'000));
  EXPECT_EQ(SIM_Sm502Get().mon[0].width, 720);
  DVR_StopBoardRec(br_);
  watch.join();
}

}  // namespace
