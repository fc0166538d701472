// ctest-labels: sim
// DSP bring-up on the stand-in boards: the set-up sequence on open and on a
// board restart, the waits that end with the program, the failure alarm,
// and the adjustments by PCB version.
#include "board/dsp_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board_up_ops.h"
#include "board/i2c_dev.h"
#include "board/main_output.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "dsp_fixture.h"
#include "ring_fixture.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_up;  // upward calls in order
void Note(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_up.push_back(s);
}
std::vector<std::string> UpCalls() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_up;
}

class dsp_setup : public dsptest::DspFixture {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_up.clear();
    }
    BOARD_ResetUpOps();
    tBoardUpOps* up = BOARD_UpOps();
    up->Update_RecSchedule = [] { return Note("schedule"), 0; };
    up->DVR_SetBuzzer = [](int ms) { return Note("buzz " + std::to_string(ms)), 0; };
    up->OsdShowStateInfo = [](int mon, const char* text, int, int slot) {
      return Note("info " + std::to_string(mon) + " " + std::to_string(slot) + " " + text), 0;
    };
    up->DVR_SetOptHidden = [](const char* label, int hidden) {
      return Note(std::string(hidden ? "hide " : "show ") + label), 0;
    };
    DVR_SetBoardStateDesc(DVR_GetStateDesc());
  }
  void TearDown() override {
    DspFixture::TearDown();
    SPI_SetInfoWindow(nullptr);
    DVR_SetBoardStateDesc(nullptr);
    BOARD_ResetUpOps();
  }
  // One board on mapped DRAM with the set-up callbacks.
  void Board(const std::string& settings) {
    Prepare(1, settings);
    region_.Open();
    map_ = region_.DspMap();
    SPI_SetInfoWindow(region_.base + ringtest::kRcbOff);
    table_.board[0].data = {7, 0, &map_};
    DVR_InstallDspCallbacks(&table_);
  }
  std::vector<int> Codes(size_t from = 0) {
    std::vector<int> out;
    auto p = Packets(0);
    for (size_t i = from; i < p.size(); ++i) out.push_back(p[i][1]);
    return out;
  }
  ringtest::Region region_;
  tDspMemMap map_{};
};

// Reset, time, channel set-up, data set-up, the wait for "DSP", then
// encode on, decode 0, audio and command 4 with 32: on open and again after
// the board restarted, which also sends the record parameters again.
TEST_F(dsp_setup, BoardSetUpOnOpenAndOnRestart) {
  Board("board.channels = 1\n");
  const std::vector<int> kSetUp = {0, 1, 13, 8, 9, 11, 10, 12, 14, 4};
  Start();
  EXPECT_EQ(DVR_WaitDspReady(), 1u);
  ASSERT_TRUE(testutil::WaitUntil([&] { return Codes().size() >= kSetUp.size(); }));
  EXPECT_EQ(Codes(), kSetUp);
  auto p = Packets(0);
  EXPECT_EQ(p.back()[2], 32) << "command 4's value, little-endian";
  EXPECT_EQ(memcmp(table_.board[0].version, "DSP0", 4), 0);
  EXPECT_TRUE(UpCalls().empty()) << "no record parameters on the first open";

  const size_t before = Packets(0).size();
  SIM_DspFailEpipe(0);
  ASSERT_EQ(SPI_SendLogText("after restart"), 0);
  std::vector<int> want = kSetUp;
  want.push_back(20);
  EXPECT_EQ(Codes(before), want);
  EXPECT_EQ(UpCalls(), std::vector<std::string>{"schedule"});
}

// A board whose devices never open, or that never shows its banner, keeps
// its wait going until the program ends.
TEST_F(dsp_setup, ProgExitEndsTheWaits) {
  struct Case {
    const char* settings;
    std::vector<int> codes;  // what reached the board
  } cases[] = {{"dsp.absent = 0\n", {}}, {"dsp.banner = hold\n", {0, 1, 13, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Board(c.settings);
    Start();
    if (!c.codes.empty()) {
      ASSERT_TRUE(testutil::WaitUntil([&] { return Codes().size() >= c.codes.size(); }));
    }
    uint32_t ready = 99;
    std::thread waiter([&] { ready = DVR_WaitDspReady(); });
    if (c.codes.empty()) ProgExit = 1;
    waiter.join();
    EXPECT_EQ(ready, c.codes.empty() ? 0u : 1u);
    ProgExit = 1;
    testutil::MustReturn([] { SPI_Destroy(); }, "SPI_Destroy");
    EXPECT_EQ(Codes(), c.codes);
    gSpiPtr = nullptr;
    ProgExit = 0;
    SIM_DspReset();
  }
}

// The failure callback shows "DSP ERROR" on the active monitors 0-5 and
// sounds the buzzer every 800 ms until the module is destroyed.
TEST_F(dsp_setup, CommandTimeoutAlarmsUntilDestroyed) {
  Prepare(1);
  StartReady();
  StateDesc* sd = DVR_GetStateDesc();
  const uint32_t bits = sd->monbits_on;
  sd->monbits_on = 0x45;  // monitors 0, 2 and 6
  testing::internal::CaptureStdout();
  std::thread alarm([&] { DVR_DspCmdTimeout(&table_.board[0]); });
  auto buzzes = [] {
    int n = 0;
    for (const std::string& s : UpCalls()) n += s == "buzz 400";
    return n;
  };
  EXPECT_TRUE(testutil::WaitUntil([&] { return buzzes() >= 2; }));
  SPI_Destroy();
  alarm.join();
  const std::string log = testing::internal::GetCapturedStdout();
  sd->monbits_on = bits;
  EXPECT_NE(log.find("SPI[0] CMD timeout"), std::string::npos);
  const auto calls = UpCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"info 0 11 DSP ERROR", "info 2 11 DSP ERROR", "buzz 400"}));
}

// PCB versions and board revisions: addresses switched off, the output
// flags, the menu items hidden or shown and the log.
TEST(dsp_setup_pcb, VersionTable) {
  struct Case {
    uint8_t v, r;
    uint32_t brand;
    std::vector<int> off;  // I2C addresses switched off
    uint32_t set, clear;   // output flag bits
    std::vector<std::string> menu;
    const char* log;
  } cases[] = {
      {0xA1, 0, 5, {0x98}, 0, 0, {}, nullptr},
      {0xB1, 0, 5, {0xEC, 0x98}, kOutFlagSim, 0, {"hide Simultaneous Output"}, nullptr},
      {0xB3, 0, 5, {}, kOutFlagBnc, kOutFlagVga,
       {"hide Main Monitor Output Select", "show FPGA Upgrade Via Local Device"}, nullptr},
      {0xB3, 0, 2, {}, kOutFlagBnc, kOutFlagVga, {"hide Main Monitor Output Select"}, nullptr},
      {0xB2, 0, 5, {}, kOutFlagBnc, kOutFlagVga,
       {"hide Main Monitor Output Select", "show FPGA Upgrade Via Local Device"}, "PCB Ver[B2] not defined yet!"},
      {0xA1, 0xFB, 5, {0x98}, kOutFlagSim, 0, {"hide Simultaneous Output"}, nullptr},
      {0xB3, 0xFC, 2, {}, kOutFlagBnc | kOutFlagSim, kOutFlagVga,
       {"hide Main Monitor Output Select", "hide Simultaneous Output"}, nullptr},
      {0xB3, 0xE0, 2, {}, kOutFlagBnc, kOutFlagVga, {"hide Main Monitor Output Select"}, "Oh My HD!!!"},
  };
  StateDesc* sd = DVR_GetStateDesc();
  tDVRConfig* const saved_cfg = sd->pCfg;
  const uint8_t saved_ident[4] = {sd->board_ident[0], sd->board_ident[1], sd->board_ident[2], sd->board_ident[3]};
  const uint32_t saved_brand = sd->brand_id;
  static tDVRConfig cfg;
  BOARD_UpOps()->DVR_SetOptHidden = [](const char* label, int hidden) {
    return Note(std::string(hidden ? "hide " : "show ") + label), 0;
  };
  const uint32_t kStart = kOutFlagVga | 0x3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.v) << " " << int(c.r) << " brand " << c.brand);
    memset(&cfg, 0, sizeof(cfg));
    wr_be32(cfg.raw, kCfgSysFlags, kStart);
    sd->pCfg = &cfg;
    sd->board_ident[0] = c.v;
    sd->board_ident[2] = c.r;
    sd->brand_id = c.brand;
    for (int a : {0x98, 0xEC}) DVR_SetI2CDevState(a, 0);
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_up.clear();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(DVR_DetectPcbVer(sd), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    std::vector<int> off;
    for (int a : {0xEC, 0x98})
      if (!DVR_IsI2CDevOn(a)) off.push_back(a);
    std::vector<int> want_off = c.off;
    std::sort(want_off.begin(), want_off.end(), std::greater<int>());
    EXPECT_EQ(off, want_off);
    EXPECT_EQ(rd_be32(cfg.raw, kCfgSysFlags), (kStart & ~c.clear) | c.set);
    EXPECT_EQ(UpCalls(), c.menu);
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
  for (int a : {0x98, 0xEC}) DVR_SetI2CDevState(a, 0);
  sd->pCfg = saved_cfg;
  memcpy(sd->board_ident, saved_ident, sizeof(saved_ident));
  sd->brand_id = saved_brand;
  BOARD_ResetUpOps();
}

}  // namespace
