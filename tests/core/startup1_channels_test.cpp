// ctest-labels: core
#include "core/startup_channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/ipcam_feed.h"
#include "core/unit_config.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace {

// Sets the state description to a 16-channel, one-chip unit on a zeroed settings block. Tests with
// a case table call SetUp again for each row, because the set-up functions write their results
// into this shared state.
class startup1_channels : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->pCfg = pCfg;
    memset(pCfg->raw, 0, sizeof(pCfg->raw));
    sd->TotalChNum = 16;
    sd->TotalChips = 1;
    sd->Chipsets = 1;
    sd->sec_chip = 0;
    sd->model_id = 0x20;
    sd->vstd = 0;
    sd->total_ipcam = 0;
    sd->bPureNVR = 0;
    sd->test_mode = 0;
    sd->subsys = 0;
    // Channel 1 starts at 2 in both rows, so a 3 in the second row of the fill-table test can only
    // come from the set-up.
    const uint8_t q[2][8] = {{2, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 3, 3, 3, 3, 3}};
    memcpy(sd->rec_quality, q, sizeof(q));
    // The test camera's file is created in this directory, below the temporary root.
    std::filesystem::create_directories(root_ / "mtd0/etc");
  }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
};

TEST_F(startup1_channels, FillTableByCountModelAndChips) {
  struct Case {
    int n;
    uint32_t model;
    int chips, sets;
    // Four one-byte values in one word: 0x03070808 reads 3, 7, 8, 8 from the top byte down.
    uint32_t fill;
    int fixed;
    // 1 means that channel 1 keeps its own number, 2 that numbering starts at 1, and 0 that
    // channels 0 and 1 share number 0.
    int pes1;  // channel 1's PES number
    uint8_t quality1[2];
  };
  const Case cases[] = {
      {16, 0x20, 1, 1, 0x10101010, 0, 1, {2, 2}},
      {8, 0x08, 1, 1, 0x07080808, 0, 1, {2, 2}},
      {8, 0x80, 2, 1, 0x03070808, 0, 1, {2, 2}},
      {8, 0x21, 1, 1, 0x08080808, 1, 1, {2, 2}},
      {8, 0x20, 1, 1, 0x00080808, 1, 2, {2, 2}},  // channels 0-7 numbered 1-8
      {8, 0x21, 2, 1, 0x07070808, 1, 0, {2, 2}},  // two chips share each number
      {8, 0x21, 2, 2, 0x07070000, 1, 0, {2, 3}},
      {8, 0x21, 3, 1, 0x00080808, 1, 2, {2, 2}},
      {4, 0x09, 1, 1, 0x03040404, 0, 1, {2, 2}},
      {4, 0x21, 1, 1, 0x04040404, 1, 1, {2, 2}},
  };
  for (const Case& c : cases) {
    SetUp();
    sd->TotalChNum = c.n;
    sd->model_id = c.model;
    sd->TotalChips = static_cast<uint8_t>(c.chips);
    sd->Chipsets = static_cast<uint8_t>(c.sets);
    ASSERT_EQ(DVR_SetupChannels(sd), 0);
    EXPECT_EQ(DVR_SchedFillWord(), c.fill) << c.n << " " << c.model << " " << c.chips;
    EXPECT_EQ(DVR_SchedFillFixed(), c.fixed) << c.n << " " << c.model << " " << c.chips;
    EXPECT_EQ(sd->pes_ch[1], c.pes1) << c.n << " " << c.model << " " << c.chips;
    EXPECT_EQ(sd->rec_quality[0][1], c.quality1[0]);
    EXPECT_EQ(sd->rec_quality[1][1], c.quality1[1]);
  }
  // Runs on what the last row left, a four-channel unit with fill 0x04040404, and has to replace
  // both that word and the quality of channel 7, which was 8.
  sd->model_id = 0x60;
  DVR_SetupQuadModels(sd);
  EXPECT_EQ(DVR_SchedFillWord(), 0x10101010u);
  EXPECT_EQ(DVR_SchedFillFixed(), 1);
  EXPECT_EQ(sd->rec_quality[0][7], 15);
  // Of the channel counts tried, 4, 8 and 16 are accepted; 12 is refused with -1.
  sd->TotalChNum = 12;
  EXPECT_EQ(DVR_SetupChannels(sd), -1);
}

// Chip and unit counts from the scan; chip sets and the secondary chip from
// the board's chip-set word; the frame budget per playback unit.
TEST_F(startup1_channels, UnitsChipSetsAndFrameBudget) {
  struct Case {
    tChipScan scan;
    uint32_t subsys;
    // The low two bits of the word give the chip sets, with 0 counting as 1, and bit 2 marks a
    // secondary chip: 0x06 gives 2 sets and a secondary chip, 0x04 gives 1 set and a secondary
    // chip.
    uint8_t word, vstd;
    int chips, dec_units, units, sets, sec;
    // 120 frames for each unit with vstd 0 and 100 with vstd 1: two units give 240 or 200.
    int budget;
  };
  const Case cases[] = {
      {{1, 3, 0, 0, 0}, 0, 0x00, 0, 1, 1, 1, 1, 0, 120},
      {{2, 4, 0, 0, 0}, 1, 0x02, 1, 2, 2, 2, 2, 0, 200},  // subsys 1: a decode unit per board
      {{2, 4, 0, 0, 0}, 0, 0x06, 0, 2, 1, 1, 2, 1, 120},
      {{0, 0, 4, 4, 2}, 0, 0x04, 0, 4, 0, 2, 1, 1, 240},  // AH844: per-board units, plus decoder chips
      {{0, 0, 2, 3, 0}, 0, 0x03, 1, 2, 1, 1, 3, 0, 100},
  };
  for (const Case& c : cases) {
    SetUp();
    sd->subsys = c.subsys;
    sd->board_ident[3] = c.word;
    sd->vstd = c.vstd;
    DVR_SetupUnits(sd, c.scan);
    // The row's index in the table, to name the failing case.
    const std::string at = std::to_string(&c - cases);
    EXPECT_EQ(sd->TotalChips, c.chips) << at;
    EXPECT_EQ(sd->dsp_dec_units, c.dec_units) << at;
    EXPECT_EQ(sd->unit_cnt, c.units) << at;
    EXPECT_EQ(sd->Chipsets, c.sets) << at;
    EXPECT_EQ(sd->sec_chip, c.sec) << at;
    EXPECT_EQ(sd->frame_budget, c.budget) << at;
  }
  // SetUp does not touch board_ident, so the last chip-set word would otherwise stay for later
  // tests.
  sd->board_ident[3] = 0;
  sd->vstd = 0;
}

TEST_F(startup1_channels, RateLevelMasksAndPalDefaults) {
  struct Case {
    int n, chips, sets, sec;
    // The level follows the whole frames per second left for each channel: 60 times chips, times
    // chip sets when there is no secondary chip, divided by the channels. Three chips on 8
    // channels give 180 / 8 = 22, which shares level 6 with 30.
    int level;
  };
  const Case cases[] = {
      {16, 1, 1, 0, 2},  // 60 / 16 = 3
      {16, 2, 1, 0, 3},  // 120 / 16 = 7
      {16, 4, 1, 0, 5},  // 15
      {16, 2, 2, 0, 5},  // chip-sets multiply
      {16, 2, 2, 1, 3},  // a secondary chip does not
      {4, 1, 1, 0, 5},   // 15
      {4, 2, 1, 0, 6},   // 30
      {8, 3, 1, 0, 6},   // 22
  };
  for (const Case& c : cases) {
    SetUp();
    sd->TotalChNum = c.n;
    sd->TotalChips = static_cast<uint8_t>(c.chips);
    sd->Chipsets = static_cast<uint8_t>(c.sets);
    sd->sec_chip = static_cast<uint8_t>(c.sec);
    DVR_SetupChannels(sd);
    const int want = c.level;
    // Camera 5 lies beyond the channels of a four-channel unit, yet its record must hold the
    // defaults too.
    const uint8_t* cam = DVR_GetCamCfg(5);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam[20], want) << c.n << "/" << c.chips << "/" << c.sets;
    EXPECT_EQ(cam[28], want);
    EXPECT_EQ(cam[36], want);
    EXPECT_EQ(cam[22], 12);
    EXPECT_EQ(cam[39], 20);
    // One bit for each channel number the unit lacks: 8 channels set bits 8 to 31. The video-loss
    // mask below starts with all 16 low bits whatever the count.
    EXPECT_EQ(sd->absent_mask[0], c.n == 16 ? 0xFFFF0000u : c.n == 8 ? 0xFFFFFF00u : 0xFFFFFFF0u);
    EXPECT_EQ(sd->ch_state.vloss_mask, 0xFFFFu);
    EXPECT_EQ(sd->total_chnr, c.n);
  }
  SetUp();
  sd->vstd = 1;
  DVR_SetupChannels(sd);
  EXPECT_FLOAT_EQ(sd->rec_fps_steps[4], 25.0f);
  EXPECT_FLOAT_EQ(sd->rec_fps_steps[2], 9.375f);
  // Month in the top nibble, week 4 (the last), hour 1, shift 60 minutes.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDstStartRule), (2u << 28) | (4u << 25) | (1u << 17) | (60u << 3));
  // Differs from the start rule in the top nibble alone: 0x280201E0 becomes 0x980201E0.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDstEndRule), (9u << 28) | (4u << 25) | (1u << 17) | (60u << 3));
}

TEST_F(startup1_channels, IpChannelMasksForHybridAndNetworkOnlyUnits) {
  struct Case {
    int total, ipcam;
    uint32_t on;  // IP channels whose camera is switched on
    uint32_t analog, ip, vloss;
  };
  // IP channels take the highest numbers: 4 of 16 are channels 12 to 15, mask 0xF000. Those whose
  // camera is off count as lost, so with only 13 switched on the loss mask is 0xD000.
  const Case cases[] = {
      {16, 0, 0, 0xFFFF, 0, 0},
      {16, 4, 1u << 13, 0x0FFF, 0xF000, 0xD000},
      {8, 8, 0x3, 0, 0xFF, 0xFC},
  };
  for (const Case& c : cases) {
    SetUp();
    DVR_StoreIPCamCfgPtrs();
    sd->total_chnr = static_cast<int8_t>(c.total);
    sd->total_ipcam = static_cast<int8_t>(c.ipcam);
    for (int ch = 0; ch < 32; ++ch) {
      uint8_t* rec = DVR_GetIPCamCfg(ch);
      // Analog channels start with their camera switched on, so that the check at the end of the
      // loop can see the set-up switch it off.
      wr_be32(rec, kIpCamFlags, ((c.on >> ch) & 1) || ch < c.total - c.ipcam ? 1u : 0u);
    }
    DVR_SetupIpChannels(sd);
    EXPECT_EQ(sd->analog_mask, c.analog) << c.total << "/" << c.ipcam;
    EXPECT_EQ(sd->ipcam_mask, c.ip);
    EXPECT_EQ(sd->all_ch_mask, c.analog | c.ip);
    EXPECT_EQ(sd->ipcam_vloss_mask, c.vloss);
    // Client records: IP channels hand frames to the ring feed, analog ones
    // only wait for the start; none is touched without IP channels.
    const tIPCamClientSetup* cl = DVR_IPCamClientSetup();
    for (int ch = 0; ch < 32; ++ch) {
      EXPECT_EQ(cl[ch].cfg, DVR_GetIPCamCfg(ch)) << ch;
      // Channels 8 to 15 are set up in the second case and must read as unused again in the third,
      // so entries of an earlier set-up may not survive.
      const bool set = c.ipcam && ch < c.total;
      const bool ip = set && ch >= c.total - c.ipcam;
      EXPECT_EQ(cl[ch].ch, set ? ch : -1) << ch;
      EXPECT_EQ(cl[ch].state, set ? 2 : 0) << ch;
      EXPECT_EQ(cl[ch].wait_start, set ? DVR_WaitSysStartFlag : nullptr) << ch;
      EXPECT_EQ(cl[ch].add_frame, ip ? DVR_AddRecBufCallback : nullptr) << ch;
    }
    if (c.ipcam && c.total > c.ipcam) {
      EXPECT_EQ(rd_be32(DVR_GetIPCamCfg(0), kIpCamFlags) & 1, 0u) << "analog cameras switched off";
    }
  }
}

TEST_F(startup1_channels, TestCameraComesFromARootOnlyFile) {
  sd->total_chnr = 8;
  sd->total_ipcam = 8;
  sd->bPureNVR = 2;
  sd->test_mode = 1;
  // No file exists yet, so this call fills the record with built-in values and creates the file
  // that is checked below.
  DVR_SetupIpChannels(sd);
  const uint8_t* rec = DVR_GetIPCamCfg(0);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamUser), "Admin");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamPassword), "7093");
  EXPECT_STRNE(reinterpret_cast<const char*>(rec + kIpCamHost), "");
  const uint32_t flags = rd_be32(rec, kIpCamFlags);
  // The top byte holds 7, bits 18 and 19 are clear, and bits 17 and 0 are set; bit 0 is the
  // camera's on switch.
  EXPECT_EQ(flags >> 24, 7u);
  EXPECT_EQ(flags & (3u << 18), 0u);
  EXPECT_EQ(flags & ((1u << 17) | 1u), (1u << 17) | 1u);
  struct stat st;
  ASSERT_EQ(ROOT_Stat(kTestCameraFile, &st), 0);
  // Only the owner may read or write the file, since it holds a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(testutil::WriteFile(root_ / "mtd0/etc/test_camera", "address=10.1.2.3\nuser=qa\npassword=s3cret\n"));
  // The same record is filled again, now from the file, whose three values replace the built-in
  // ones.
  DVR_SetupIpChannels(sd);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamHost), "10.1.2.3");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamUser), "qa");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamPassword), "s3cret");

  // Outside the test mode, or on a hybrid unit, channel 0 is left alone.
  memset(DVR_GetIPCamCfg(0), 0, kIpCamRecSize);
  // The file still names a user and the record was just cleared, so an empty name shows that the
  // set-up skipped the channel.
  sd->test_mode = 0;
  DVR_SetupIpChannels(sd);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec + kIpCamUser), "");
}

}  // namespace
