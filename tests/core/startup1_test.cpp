// ctest-labels: core
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/local_time.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/rec_callbacks.h"
#include "core/startup.h"
#include "core/startup_options.h"
#include "core/startup_platform.h"
#include "core/ui_ops.h"
#include "core/unit_config.h"
#include "common/config_block.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace {

// Runs the early start-up steps against a temporary root directory and checks what they leave in
// the StateDesc, the files and the configuration. Tests share the StateDesc from DVR_GetStateDesc,
// so SetUp first puts the fields the steps read or change back to neutral values. Put plants the
// files a step reads and Get fetches those it wrote, both taking board paths below the root. What
// SetUp does not cover, such as the bytes of pCfg, the daylight-saving cache and the interface's
// table of functions, a test has to restore itself.
class startup1 : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->brand_id = 0;
    sd->brand_idx = 0;
    sd->bPureNVR = 0;
    sd->total_ipcam = 0;
    sd->TotalChNum = 0;
    sd->subsys = 0;
    sd->subsys_forced = 0;
    sd->forced_chnr = -1;
    sd->test_mode = 0;
    sd->reinit_mode = 0;
    sd->model_id = 0x20;
    memset(sd->chkey_mask, 0, sizeof(sd->chkey_mask));
    for (const char* d : {"proc/sys/vm", "mtd0", "mtd1", "var/run"}) std::filesystem::create_directories(root_ / d);
  }
  // The path must begin with a slash, which + 1 drops: joining an absolute path to root_ would
  // discard the root and write to the host's own file. A failed ASSERT leaves just this helper, so
  // a caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE.
  void Put(const char* board_path, const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_ / (board_path + 1), text));
  }
  std::string Get(const char* board_path) { return testutil::ReadFile(root_ / (board_path + 1)); }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
};

TEST_F(startup1, BrandTableRowsTheOptionTablesRelyOn) {
  for (uint32_t id : {2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(DVR_BrandIndex(id), static_cast<int>(id));
  EXPECT_EQ(DVR_BrandIndex(254), 10);
  // These ids have to be listed, but their row numbers are left open.
  for (uint32_t id : {0u, 1u, 3u, 11u, 12u, 14u, 85u, 195u, 202u, 220u, 221u, 222u, 225u, 234u, 239u, 243u, 245u,
                      246u, 248u, 250u, 251u})
    EXPECT_GE(DVR_BrandIndex(id), 0) << id;
  EXPECT_EQ(DVR_BrandIndex(0x99), -1);
  // Looking up a row's id must lead back to the same row. An id listed twice has one lookup result
  // for two rows, so one of them would fail here.
  for (int i = 0; i < kBrandIdCount; ++i) {
    ASSERT_NE(DVR_GetBrandDesc(i), nullptr);
    EXPECT_EQ(DVR_BrandIndex(DVR_GetBrandDesc(i)->id), i) << "each id once";
    EXPECT_LE(DVR_GetBrandDesc(i)->gui, 9) << i;
  }
  EXPECT_EQ(DVR_GetBrandDesc(-1), nullptr);
  EXPECT_EQ(DVR_GetBrandDesc(kBrandIdCount), nullptr);
  EXPECT_EQ(DVR_ModelIndex(0x60), 5);
  EXPECT_EQ(DVR_ModelIndex(0x70), -1);
}

// Arguments are read as hexadecimal, so "e" gives 0x0E. An id missing from the brand table is
// passed over and leaves brand_id as it was, which is why each case starts from 0.
TEST_F(startup1, BrandFromArgumentsOrFlash) {
  struct Case {
    std::vector<std::string> args;
    uint32_t brand;
  };
  const Case cases[] = {
      {{}, 255},                   // flash without a logo area answers 255
      {{"99"}, 0},                 // not listed: the built-in id stays
      {{"fe", "5"}, 0xFE},         // the first listed one wins
      {{"99", "e"}, 0x0E},
      {{"99", "-1"}, 255},         // a last -1 asks the flash
  };
  for (const Case& c : cases) {
    sd->brand_id = 0;
    std::vector<char*> argv = {const_cast<char*>("dvr")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    DVR_SetupBrand(sd, static_cast<int>(argv.size()), argv.data(), 1);
    EXPECT_EQ(sd->brand_id, c.brand) << c.args.size();
  }
  // The index starts at 3 so that 10, the row of 0xFE (254), can come from nowhere but the call.
  sd->brand_idx = 3;
  sd->brand_id = 0;
  char* a[] = {const_cast<char*>("dvr"), const_cast<char*>("fe")};
  DVR_SetupBrand(sd, 2, a, 1);
  EXPECT_EQ(sd->brand_idx, 10u);
}

// A number after nvr= sets the IP camera and channel counts and wins over the model id: "nvr=0x10"
// gives 16 of both. Without it modelid decides, 0x70 giving 16 channels and subsys 1. A forced
// subsys of 5 survives modelid 0x78, which still sets 4 channels. The speed loses its fraction,
// 398.13 becoming 398.
TEST_F(startup1, KernelFacts) {
  struct Case {
    const char* cmdline;
    const char* cpuinfo;
    int forced_subsys;  // -1 none
    uint8_t pure;
    int ipcam, chnum;
    uint32_t subsys;
    int mips;
  };
  const Case cases[] = {
      {"console=ttyS0 nvr=8", "bogomips\t: 398.13\nmodelid : 0x00\n", -1, 2, 8, 8, 0, 398},
      {"nvr=0x10 quiet", "BogoMIPS : 500\n", -1, 2, 16, 16, 0, 500},
      {"quiet", "modelid : 0x70\n", -1, 0, 0, 16, 1, 0},
      {"quiet", "modelid : 0x78\n", -1, 0, 0, 4, 2, 0},
      {"quiet", "modelid : 0x78\n", 5, 0, 0, 4, 5, 0},
      {"nvr=x", "", -1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Run again by hand, since one row's results would otherwise leak into the next; cpu_speed is
    // not among the fields it resets.
    SetUp();
    sd->cpu_speed = 0;
    if (c.forced_subsys >= 0) {
      sd->subsys = static_cast<uint32_t>(c.forced_subsys);
      sd->subsys_forced = 1;
    }
    ASSERT_NO_FATAL_FAILURE(Put("/proc/cmdline", c.cmdline));
    Put("/proc/cpuinfo", c.cpuinfo);
    DVR_ReadKernelFacts(sd);
    EXPECT_EQ(sd->bPureNVR, c.pure) << c.cmdline;
    EXPECT_EQ(sd->total_ipcam, c.ipcam) << c.cmdline;
    EXPECT_EQ(sd->TotalChNum, c.chnum) << c.cmdline << c.cpuinfo;
    EXPECT_EQ(sd->subsys, c.subsys) << c.cpuinfo;
    EXPECT_EQ(sd->cpu_speed, c.mips) << c.cpuinfo;
  }
}

TEST_F(startup1, ForcedCountAndIllegalCounts) {
  sd->TotalChNum = 16;
  sd->forced_chnr = 8;
  DVR_ApplyForcedChannels(sd);
  EXPECT_EQ(sd->TotalChNum, 8);
  sd->bPureNVR = 2;
  sd->forced_chnr = 4;
  DVR_ApplyForcedChannels(sd);
  EXPECT_EQ(sd->TotalChNum, 8);  // a network-only unit keeps its IP count
  for (int n : {4, 8, 16}) {
    sd->TotalChNum = n;
    EXPECT_EQ(DVR_CheckChannelCount(sd), 0) << n;
  }
  // 12 and 32 show that a multiple of four or a power of two is not enough to be accepted.
  for (int n : {0, 5, 12, 32}) {
    sd->TotalChNum = n;
    EXPECT_EQ(DVR_CheckChannelCount(sd), -1) << n;
  }
}

// The low 16 bits hold the build number, cut to fit: 0x12345 leaves 0x2345. Bit 16 is set for 16
// channels and clear for 8 and 4, and the third argument goes in from bit 17. Build 6244 is
// 0x1864, so 16 channels with 1 and true make 0xD6031864.
TEST_F(startup1, VersionWord) {
  EXPECT_EQ(DVR_ComposeVersion(6244, 16, 1, true), 0xD6010000u | 6244u | 0x20000u);
  EXPECT_EQ(DVR_ComposeVersion(6244, 16, 1, false), 0xD6010000u | 6244u);
  EXPECT_EQ(DVR_ComposeVersion(6244, 8, 3, false), 0xD6000000u | 6244u | (3u << 17));
  EXPECT_EQ(DVR_ComposeVersion(0x12345, 4, 0, true), 0xD6002345u);
}

// Key words are active low: a held key is a 0 bit, and all ones means nothing is pressed. A
// combination counts when it is down in all ten samples.
TEST_F(startup1, TestModeBurnInAndReinit) {
  const uint64_t released[10] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  Put(kRun240CifFile, "");
  EXPECT_EQ(DVR_CheckTestMode(sd, released), 0);
  EXPECT_EQ(ROOT_Access(kRun240CifFile, F_OK), 0);

  // Bit 4 of the mask's word 0 is bit 32 + 4 = 36 of the 64-bit key word.
  sd->chkey_mask[3] = {1u << 4, 0};
  uint64_t held[10];
  for (uint64_t& k : held) k = ~((1ull << 32) | (1ull << 34) | (1ull << 36));  // ESC, ENTER, the mask's word-0 bit
  held[9] = ~0ull;  // let go on the last read
  EXPECT_EQ(DVR_CheckTestMode(sd, held), 0);
  held[9] = held[0];
  EXPECT_EQ(DVR_CheckTestMode(sd, held), 1);
  EXPECT_NE(ROOT_Access(kRun240CifFile, F_OK), 0);

  // With no key held and the mode cleared, the file alone has to bring about the result 1.
  sd->test_mode = 0;
  Put(kRunTestFile, "");
  EXPECT_EQ(DVR_CheckTestMode(sd, released), 1);

  // The state gets the count as read, while the file gets the next one.
  Put(kBurnInFile, "41");
  DVR_CountBurnIn(sd);
  EXPECT_EQ(sd->burn_in, 41);
  EXPECT_EQ(Get(kBurnInFile), "42");

  uint64_t reinit[10];
  for (uint64_t& k : reinit) k = ~((1ull << 41) | (1ull << 43));
  // The same held keys are refused for brand 0x0B and accepted for 0xFE, so the brand decides
  // here.
  sd->brand_id = 0x0B;
  EXPECT_EQ(DVR_CheckReinit(sd, reinit), 0);
  sd->brand_id = 0xFE;
  EXPECT_EQ(DVR_CheckReinit(sd, reinit), 1);
  EXPECT_EQ(sd->reinit_mode, 1);
  EXPECT_EQ(Get(kReinitFile), std::string(4, '\xff'));
}

// Channel key 4's mask: word 0 is the key map's high half, word 1 its low half.
TEST_F(startup1, TestModeComboReadsChannelKeyWordsInMapOrder) {
  struct Case {
    uint32_t w0, w1;
    int held_bit;
    int test_mode;
  } cases[] = {
      {1u << 4, 0, 36, 1},
      {1u << 4, 0, 4, 0},
      {0, 1u << 4, 4, 1},
      {0, 1u << 4, 36, 0},
  };
  for (const Case& c : cases) {
    sd->test_mode = 0;
    sd->chkey_mask[3] = {c.w0, c.w1};
    uint64_t keys[10];
    // Bits 32 and 34 are down in each row, which leaves the third key to decide the result.
    for (uint64_t& k : keys) k = ~((1ull << 32) | (1ull << 34) | (1ull << c.held_bit));
    EXPECT_EQ(DVR_CheckTestMode(sd, keys), c.test_mode) << c.w0 << " " << c.w1 << " bit " << c.held_bit;
  }
}

TEST_F(startup1, ProcessSetupWritesFilesUnderTheRoot) {
  EXPECT_EQ(DVR_ProcessSetup(), 0);
  EXPECT_EQ(Get("/proc/sys/vm/dirty_background_ratio"), "10\n");
  EXPECT_EQ(Get("/proc/sys/vm/dirty_expire_centisecs"), "100\n");
  EXPECT_EQ(Get(kPidFile), std::to_string(getpid()));
  // SetUp makes neither directory, so finding them shows that DVR_ProcessSetup did.
  struct stat st;
  EXPECT_EQ(ROOT_Stat("/mtd0/data/conf", &st), 0);
  EXPECT_EQ(ROOT_Stat("/mtd0/etc", &st), 0);
}

// Records are 104 bytes long and lie in two areas. The second is also indexed by the full channel
// number, not from 0: channel 16 starts at 11060 + 1664 = 12724.
TEST_F(startup1, IpCamRecordsAndHybrid) {
  sd->pCfg = pCfg;
  EXPECT_EQ(DVR_GetIPCamCfg(0), pCfg->raw + 6820);
  EXPECT_EQ(DVR_GetIPCamCfg(15), pCfg->raw + 6820 + 15 * 104);
  EXPECT_EQ(DVR_GetIPCamCfg(16), pCfg->raw + 11060 + 16 * 104);
  EXPECT_EQ(DVR_GetIPCamCfg(31), pCfg->raw + 11060 + 31 * 104);
  EXPECT_EQ(DVR_GetIPCamCfg(32), nullptr);
  EXPECT_EQ(DVR_GetIPCamCfg(-1), nullptr);
  for (uint32_t subsys : {0u, 1u, 2u}) {
    sd->subsys = subsys;
    EXPECT_EQ(DVR_CheckHybrid(), subsys == 2 ? -1 : 0);
  }
}

// The first frames must not show a period cached before the rules were
// loaded; the note is the firmware version the interface joins.
TEST_F(startup1, FirstStepClearsTheDstCacheAndNotesTheFirmware) {
  std::filesystem::create_directories(root_ / "etc");
  const auto rule = [](uint32_t month, uint32_t week, uint32_t hour) {
    return month << 28 | week << 25 | hour << 17 | 60u << 3;
  };
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  wr_be32(pCfg->raw, kCfgDstStartRule, rule(2, 4, 1));
  wr_be32(pCfg->raw, kCfgDstEndRule, rule(9, 4, 2));
  // The cached rules equal the configured ones, so comparing rules would not reveal the stale
  // entry. Its period runs from 0 to 1, which leaves July outside and the time unshifted.
  const uint32_t winter_only[4] = {0, 1, rule(2, 4, 1), rule(9, 4, 2)};
  DVR_SetDstCache(winter_only);
  DVR_SetDstCacheYear(2024);
  time_t july = 1719835200;
  ASSERT_EQ(DVR_ApplyDstShift(&july), 2) << "the stale period is in use";

  const struct {
    int (*row)(char*);
    const char* note;
  } cases[] = {
      {[](char* out) { return snprintf(out, 20, "0101-0202-0303-6244") < 0 ? -1 : 0; }, "0101-0202-0303-6244"},
      {[](char*) { return -1; }, DVR_VersionText()},
  };
  for (const auto& c : cases) {
    CORE_UiOps()->DVR_GetFirmwareVersion = c.row;
    DVR_StartupFirmwareNote(sd);
    EXPECT_STREQ(sd->fw_version, c.note);
    char note[64] = {};
    COM_GetNote(note, sizeof note);
    EXPECT_STREQ(note, c.note);
  }
  // DVR_ApplyDstShift changes the time in place, so the input is set again before the second call.
  july = 1719835200;
  EXPECT_EQ(DVR_ApplyDstShift(&july), 1);
  EXPECT_EQ(july, 1719835200 + 3600);
  // The table of functions, the cache and the configuration outlive the test, and later tests
  // would inherit the rules set here.
  CORE_ResetUiOps();
  const uint32_t none[4] = {};
  DVR_SetDstCache(none);
  DVR_SetDstCacheYear(0);
  wr_be16(pCfg->raw, kCfgDstFlags, 0);
  wr_be32(pCfg->raw, kCfgDstStartRule, 0);
  wr_be32(pCfg->raw, kCfgDstEndRule, 0);
}

}  // namespace
