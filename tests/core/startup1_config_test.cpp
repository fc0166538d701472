// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/serial_ops.h"
#include "core/startup.h"
#include "core/startup_channels.h"
#include "core/ui_ops.h"
#include "core/unit_config.h"
#include "ui/unit_info.h"
#include "test_util.h"

namespace {

std::vector<std::string> g_pos;

class startup1_config : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    memset(pCfg->raw, 0, sizeof(pCfg->raw));
    sd->brand_id = 0;
    sd->model_id = 0x20;
    sd->TotalChNum = 16;
    sd->total_chnr = 16;
    sd->test_mode = 0;
    sd->brand_opt = 0;
    sd->disabled_chnr = 0;
    // The monitors start logged in, as user 99 with level 8, so that a forced log-out to 0 shows.
    for (int m = 0; m < 6; ++m) sd->mon[m].login = 99, sd->mon[m].auth_level = 8;
    g_pos.clear();
    CORE_ResetSerialOps();
    CORE_SerialOps()->POS_ConfigState = [](int on, uint8_t* pos) {
      // A question mark is added when the pointer does not lead to the POS settings inside the
      // block, which makes the comparison of the sequence fail.
      g_pos.push_back("config" + std::to_string(on) + (pos == pCfg->raw + kCfgPos ? "" : "?"));
      return 0;
    };
    CORE_SerialOps()->POS_OpenFd = [] { g_pos.push_back("open"); return 0; };
    CORE_SerialOps()->POS_Create = [] { g_pos.push_back("create"); return 0; };
  }
  void TearDown() override {
    CORE_ResetSerialOps();
    CORE_ResetUiOps();
  }
  uint8_t* raw() { return pCfg->raw; }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
};

TEST_F(startup1_config, BrandCorrections) {
  struct Case {
    uint32_t brand, model;
    uint32_t sys_set;       // output flag bits set afterwards
    // The start value has both 0x80000 and 0x40000 set. Brand 12 loses the lower bit and ends at
    // 0x00080000, brand 14 loses both, and the others keep them.
    uint32_t rec_mode;      // record-mode word afterwards (from 0x000C0000 | 0x40000)
    bool byte3238_bit7;
    bool cam_bit23;         // kept on brand 220 only
    bool pos;
  };
  const Case cases[] = {
      {0, 0x20, 0, 0x000C0000, true, false, false},
      {7, 0x60, 0x4000, 0x000C0000, true, false, false},
      {2, 0x20, 0, 0x000C0000, true, false, false},   // only model 0x60
      {14, 0x60, 0x6000, 0x00000000, false, false, true},
      {12, 0x09, 0, 0x00080000, true, false, false},  // 0x40000 cleared, 0x80000 set
      {246, 0x20, 0x2000, 0x000C0000, true, false, false},
      {220, 0x20, 0, 0x000C0000, true, true, false},
  };
  for (const Case& c : cases) {
    // SetUp puts back brand 0 and model 0x20 and clears the block, so the row's values and the
    // start values below must be written after it.
    SetUp();
    sd->brand_id = c.brand;
    sd->model_id = c.model;
    wr_be32(raw(), kCfgRecMode, 0x000C0000);
    uint8_t* cam = DVR_GetCamCfg(3);
    // The camera bit, the IP camera's switch and byte 2932 are all set beforehand; on a zeroed
    // block a correction that clears them would leave no trace.
    wr_be32(cam, 0, 1u << 23);
    wr_be32(DVR_GetIPCamCfg(2), kIpCamFlags, 1);
    raw()[kCfgByte2932] = 4;
    DVR_CorrectConfig(sd);
    const std::string at = std::to_string(c.brand);
    // Only the two output bits are compared, so other system flags may change without failing this
    // test.
    EXPECT_EQ(rd_be32(raw(), kCfgSysFlags) & 0x6000, c.sys_set) << at;
    EXPECT_EQ(rd_be32(raw(), kCfgRecMode), c.rec_mode) << at;
    EXPECT_EQ((raw()[3238] & 0x80) != 0, c.byte3238_bit7) << at;
    EXPECT_EQ((rd_be32(cam, 0) >> 23) & 1, c.cam_bit23 ? 1u : 0u) << at;
    // Brand 14 alone reaches the POS routines; for every other brand in the table the log stays
    // empty.
    EXPECT_EQ(!g_pos.empty(), c.pos) << at;
    if (c.brand == 14) {
      const uint8_t* pos = raw() + kCfgPos;
      EXPECT_EQ(pos[0], 1);
      EXPECT_EQ(pos[1], 0);
      EXPECT_EQ(pos[2], 3);
      EXPECT_EQ(pos[5], 1);
      EXPECT_EQ(raw()[kCfgByte2932], 0) << "no IP channels on a full analog unit";
      EXPECT_EQ(rd_be32(DVR_GetIPCamCfg(2), kIpCamFlags) & 1, 0u);
      // The settings are handed over first, then the port is opened and the POS side created.
      EXPECT_EQ(g_pos, (std::vector<std::string>{"config1", "open", "create"}));
    }
    if (c.brand == 12) {
      EXPECT_EQ(sd->rec_quality[0][7], 10);
    }
  }
}

TEST_F(startup1_config, Brand14InTheTestModeLeavesPosOff) {
  sd->brand_id = 14;
  sd->test_mode = 1;
  DVR_CorrectConfig(sd);
  // The block was zeroed, so a 0 here means that the POS default was never written.
  EXPECT_EQ(raw()[kCfgPos], 0);
  EXPECT_TRUE(g_pos.empty());
}

TEST_F(startup1_config, FirstUserAndLoggedOutMonitors) {
  struct Case {
    uint8_t protect;
    int login;
  };
  // With protection off the monitors keep user 99 and level 8; with it on both drop to 0.
  for (const Case& c : {Case{0, 99}, Case{1, 0}}) {
    SetUp();
    raw()[kCfgPassword] = c.protect;
    // Bit 0 of the second password byte starts set: the correction clears it when protection is on
    // and leaves it otherwise.
    raw()[kCfgPassword + 1] = 1;
    DVR_CorrectConfig(sd);
    // The user table was zeroed, so the name and the level of 8 come from the correction itself.
    EXPECT_STREQ(reinterpret_cast<const char*>(raw() + CFG_UserNameOff(0)), "admin");
    EXPECT_EQ(raw()[kCfgUsers + 1], 8);
    for (int m = 0; m < 6; ++m) {
      EXPECT_EQ(sd->mon[m].login, c.login) << m;
      EXPECT_EQ(sd->mon[m].auth_level, c.protect ? 0 : 8) << m;
    }
    EXPECT_EQ(raw()[kCfgPassword + 1] & 1, c.protect ? 0 : 1);
  }
}

TEST_F(startup1_config, MonitorsByModel) {
  struct Case {
    uint32_t model;
    uint32_t sys;
    // Bits 0 and 1 are counted as monitors, bit 6 is not: 0x43 gives two, 0x41 gives one. System
    // flag 0x4000 is what takes bit 1 away on model 0x20.
    uint32_t monbits;
    int count, variant;
  };
  const Case cases[] = {
      {0x70, 0, 0x01, 1, 0},
      {0x20, 0x4000, 0x41, 1, 1},
      {0x20, 0, 0x43, 2, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    sd->model_id = c.model;
    wr_be32(raw(), kCfgSysFlags, c.sys);
    DVR_CorrectConfig(sd);
    EXPECT_EQ(sd->monbits_on & 0xFF, c.monbits) << c.model;
    EXPECT_EQ(sd->active_mon_cnt, c.count) << c.model;
    EXPECT_EQ(sd->live_variant, c.variant) << c.model;
  }
}

// The record size is read once the settings are loaded, from the interface.
TEST_F(startup1_config, RecordSizeFromTheLoadedSettings) {
  // 7 is no real picture size, so finding it again proves that the first call wrote nothing.
  sd->rec_res[0] = sd->rec_res[1] = 7;
  DVR_CorrectConfig(sd);
  EXPECT_EQ(sd->rec_res[0], 7u) << "without the interface nothing is written";
  CORE_UiOps()->DVR_GetRecResolution = DVR_GetRecResolution;
  sd->vstd = 1;
  wr_be32(raw(), kCfgRecMode, 0x100);
  DVR_CorrectConfig(sd);
  // This fixture's SetUp does not set vstd, so it is put back by hand before the checks.
  sd->vstd = 0;
  // Lines come first, then pixels: 576 by 720 is the full PAL picture.
  EXPECT_EQ(sd->rec_res[0], 576u);
  EXPECT_EQ(sd->rec_res[1], 720u);
}

// Only the four-monitor family reads the board revision, before the
// monitors are counted: revision B1 forces simultaneous output.
TEST_F(startup1_config, PcbVersionOnTheQuadModelsOnly) {
  struct Case {
    uint32_t model;
    uint32_t monbits;
  };
  // Both models get the same revision byte, yet only 0x60 drops to 0x41, the mask that flag 0x4000
  // gives model 0x20 in the monitor test.
  for (const Case& c : {Case{0x60, 0x41}, Case{0x20, 0x43}}) {
    SetUp();
    sd->model_id = c.model;
    sd->board_ident[0] = 0xB1;
    DVR_CorrectConfig(sd);
    EXPECT_EQ(sd->monbits_on & 0xFF, c.monbits) << std::hex << c.model;
  }
  // The revision byte is not reset by SetUp either and would reach the next test.
  sd->board_ident[0] = 0;
}

}  // namespace
