// The factory test program: its tree as a second root beside the main one,
// the clock calibration against the stand-in clock's register, and the
// codec loop's start and stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "hal/root_path.h"

#include "menu/callback_test.h"
#include "rec_page_fixture.h"
#include "sim/i2c_chips.h"
#include "sim/fpga_console.h"

namespace {

struct PbCmd {
  int cmd, mon;
};
std::vector<PbCmd> g_pb;

class factory_test : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    InitOptArray(MENU_Rec(kOptFactoryTest));
    SIM_I2CChipsReset();
    g_pb.clear();
    MENU_PlayOps()->Playback_IssueCommand = [](const char*, int cmd, int, int, const int*, int mon) {
      g_pb.push_back({cmd, mon});
      return 0;
    };
  }
  void TearDown() override {
    MENU_ResetPlayOps();
    RecPage::TearDown();
  }
  void SetCal(uint8_t v) { ASSERT_EQ(SIM_I2CChipWrite(kRtcI2cAddr, kRtcCalReg, v), 0); }
  int Cal() { return SIM_I2CChipReg(kRtcI2cAddr, kRtcCalReg); }
  std::string Screen() { return SIM_ScreenText(0, false); }
};

TEST_F(factory_test, TreeIsASecondRootWithItsItemsInOrder) {
  OptDesc* root = GetOptPtr(kOptFactoryTest);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_STREQ(OptName(root), "Factory Test Program");
  const std::vector<std::string> want = {
      "RTC Calibration", "Front Panel Test", "USB/1394/SDIO Test", "Ethernet Test", "HDD Format Test",
      "RS485 Test",      "External I/O Test", "SATA HD/CDRW Test", "Live A/V Test", "Codec A/V Test",
      "AudioBox Test",   "Watchdog Test",     "Burn In Test"};
  std::vector<std::string> seen;
  OptDesc* c = root->p.child_head;
  do {
    seen.push_back(OptName(c));
    EXPECT_EQ(c->level, 50) << OptName(c);
    EXPECT_EQ(c->callback, &Callback_Test) << OptName(c);
    // Registered under its own id, not taken by a record of the main tree.
    EXPECT_EQ(GetOptPtr(static_cast<uint32_t>(c->id)), c) << OptName(c);
    c = c->next;
  } while (c != root->p.child_head);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(GetOptPtr(kOptRtcFrequency)->parent, GetOptPtr(kOptRtcCalibration));
  EXPECT_EQ(GetOptPtr(0)->parent, nullptr) << "the main tree stays";
}

TEST_F(factory_test, FrequencyChangeWritesTheStepOrRefusesPastTheTable) {
  struct Case {
    int32_t freq;
    int reg;  // -1: refused
  } cases[] = {
      {5120512, -1},    // 100 ppm fast: past the fast clock's table
      {5120000, 0xE0},  // step 0 with the sign bit
      {5119744, 0xEC},  // 50 ppm slow: step 12
      {5120020, 0xC1},  // 3 ppm fast: step 1
      {5119360, 0xFE},  // 125 ppm slow: step 30, the last one taken
      {5119354, -1},    // 126 ppm slow: step 31
  };
  for (const Case& c : cases) {
    SetCal(0x55);
    SIM_I2CChipClearJournal();
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    Event(kOptRtcFrequency, kOptEvChanged, c.freq);
    if (c.reg < 0) {
      EXPECT_EQ(Cal(), 0x55) << c.freq;
      EXPECT_TRUE(SIM_I2CChipJournal(kRtcI2cAddr).empty()) << c.freq;
      EXPECT_NE(Screen().find("ERROR: Fail to calibrate RTC!"), std::string::npos) << c.freq;
    } else {
      EXPECT_EQ(Cal(), c.reg) << c.freq;
    }
  }
}

TEST_F(factory_test, EnteringShowsTheStoredStepAndLeavingSwitchesTheTestOutputOff) {
  SetCal(0x2C);
  EXPECT_EQ(Event(kOptRtcCalibration, kOptEvEnter), 99);
  EXPECT_EQ(Value(kOptRtcFrequency), 5119749);
  EXPECT_EQ(Cal(), 0xEC);
  EXPECT_NE(Screen().find("System Video Type: NTSC"), std::string::npos) << Screen();
  Event(kOptRtcCalibration, kOptEvLeave);
  EXPECT_EQ(Cal(), 0x2C);

  SetCal(0x03);  // fast, step 3: 6 ppm
  Event(kOptRtcCalibration, kOptEvEnter);
  EXPECT_EQ(Value(kOptRtcFrequency), 5120030);
}

TEST_F(factory_test, LoadMovesTheFrequencyRangeOnceAndCodecItemRunsTheLoop) {
  for (int i = 0; i < 2; ++i) Load(kOptRtcFrequency);
  EXPECT_EQ(GetOptPtr(kOptRtcFrequency)->v.arg_min, 5119440);
  EXPECT_EQ(GetOptPtr(kOptRtcFrequency)->v.arg_max, 5120840);

  EXPECT_EQ(Event(kOptCodecTest, kOptEvEnter), 2);
  Event(kOptCodecTest, kOptEvLeave);
  ASSERT_EQ(g_pb.size(), 2u);
  EXPECT_EQ(g_pb[0].cmd, 128);
  EXPECT_EQ(g_pb[1].cmd, 129);
}

TEST_F(factory_test, WatchdogThatDoesNotResetLeavesBothMarkersAndSaysSo) {
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd0/config_data"), "cfg");
  ROOT_Mkdir("/mnt", 0755), ROOT_Mkdir("/mnt/mtd0", 0755), ROOT_Mkdir("/mnt/mtd0/data", 0755);
  sd_->wdog_test_cnt = 0;
  EXPECT_EQ(Event(kOptWatchdogTest, kOptEvEnter), 99);
  CLK_FakeDisable();
  EXPECT_NE(ROOT_Access("/mtd0/config_data", F_OK), 0);
  for (const char* marker : {"/mnt/mtd0/data/run_test.chk", "/mtd1/run_test.chk"}) {
    struct stat st{};
    ASSERT_EQ(ROOT_Stat(marker, &st), 0) << marker;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << marker;
    EXPECT_EQ(st.st_size, 4) << marker;
  }
  EXPECT_EQ(sd_->wdog_test_cnt, 1);
  EXPECT_NE(Screen().find("Watchdog Reset Fail!"), std::string::npos) << Screen();
}

TEST_F(factory_test, BurnInSwitchesModeAndRebootsSavingTheConfiguration) {
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd0/config_data"), "cfg");
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd1/run_test.chk"), "1234");
  sd_->wdog_test_cnt = 3;
  EXPECT_EQ(Event(kOptBurnInTest, kOptEvEnter), 99);
  EXPECT_EQ(testutil::ReadFile(ROOT_ResolveForWrite("/mtd1/burn_in.chk")), "0");
  EXPECT_NE(ROOT_Access("/mtd0/config_data", F_OK), 0);
  EXPECT_NE(ROOT_Access("/mtd1/run_test.chk", F_OK), 0);
  EXPECT_EQ(sd_->wdog_test_cnt, 0);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, 0xFF000003u);
  EXPECT_EQ(exits()[0].flags, 9);
}

}  // namespace
