// ctest-labels: config
#include <atomic>
#include <thread>
#include <vector>

#include "clock_step.h"
#include "common/clock.h"
#include "config_fixture.h"
#include "sim/board.h"

namespace {

using ConfigDefault = ConfigTest;

// Pins the clock and lets every sleeper through.
struct SkipSleeps {
  // Members are built in order and destroyed in reverse, so the clock is already fake when the
  // stepper starts and stays fake until the stepper is gone. Swapping the two would break that.
  struct Pin {
    Pin() { CLK_FakeEnable({1700000000, 0}); }
    ~Pin() { CLK_FakeDisable(); }
  } pin;
  testutil::ClockStepper stepper{3'000'000'000LL};
};

struct Byte {
  size_t off;
  uint32_t value;
  int width;  // 1, 2 or 4 bytes
};
// Widths 2 and 4 are read big-endian, as the block keeps its numbers.
uint32_t At(const uint8_t* b, const Byte& e) {
  return e.width == 4 ? rd_be32(b, e.off) : e.width == 2 ? rd_be16(b, e.off) : b[e.off];
}

// Each row starts from a fresh factory image, runs the brand defaults and compares chosen bytes.
// Brand 230 is there twice because the apply argument changes its result: byte 2168 is 0 without
// it and 240 with it.
TEST_F(ConfigDefault, BrandRows) {
  SkipSleeps skip;
  const size_t cam0 = CFG_CamRecOff(0), cam15 = CFG_CamRecOff(15), ip3 = CFG_IpCamOff(3);
  struct Case {
    int brand;
    int apply;
    std::vector<Byte> want;
  } cases[] = {
      {0, 0, {{8614, 32, 1}, {8615, 204, 1}, {kCfgLanguage, 0, 1}}},
      {5, 0, {{2182, 0, 1}, {2076, 0x400, 4}, {4, 2, 1}, {cam0 + 4, 'C', 1}, {cam0 + 6, '1', 1},
              {cam15 + 7, '6', 1}, {cam0 + 48, 0, 1}}},
      {6, 0, {{2076, 0x101, 4}, {8, 4 << 4, 4}, {9265, 1, 1}, {2933, 45, 1}}},
      {14, 0, {{2060, 0x6040, 4}, {cam0 + 32, 0x1000, 4}, {cam0 + 46, 80, 1}, {cam0 + 47, 1, 1},
               {2100, 5, 1}, {2076, 2, 4}, {2152, 'P', 1}, {2156, '0', 1}, {8, 2 << 4, 4},
               {2168, 1, 1}, {5488, 1027, 2}, {5496, 1027, 2}, {5504, 1027, 2}, {9265, 1, 1},
               {8484 + 3, 0, 1}, {8614, 20, 1}, {8615, 220, 1}, {4, 22, 1}}},
      {195, 0, {{2060, 0x8000, 4}, {8, 4 << 4, 4}, {2168, 1, 1}, {2076, 0x200, 4}}},
      {230, 0, {{4, 2, 1}, {2588, 0xA00401E0, 4}, {2584, 0x220401E0, 4}, {2933, 43, 1},
                {2168, 0, 1}}},
      {230, 1, {{2168, 240, 1}, {2933, 43, 1}}},
      {243, 0, {{2076, 5, 4}, {2880, 0x01000000, 4}, {2932, 4, 1}, {2152, 'N', 1}, {2155, 0, 1},
                {2560, 1, 4}, {8, 2 << 4, 4}, {2290, 2525, 2}, {ip3 + 96, 0x10020000, 4},
                {ip3 + 64, 'a', 1}, {ip3 + 80, '1', 1}, {2933, 15, 1}, {4, 22, 1}}},
      {99, 1, {{2152, 'D', 1}, {8614, 0, 1}, {2060, 0, 4}, {2933, 0, 1}}},
  };
  for (const Case& c : cases) {
    CFG_FactoryImage(pCfg);
    pCfg->raw[kCfgPrivs] = 0;  // step 1 sets the advanced level once
    pCfg->raw[kCfgPassword] = 1;
    wr_be32(pCfg->raw, kCfgRecMode, 0x300 | 0x10);
    // The word at 2076 is seeded with bits that the brand row must clear as well as set. Brand 6
    // goes from 0x20F to 0x101, so it drops 0x20E and adds 0x100; brand 195 keeps 0x200 of the
    // same seed and drops the low four bits; brand 14 turns 0x305 into 2.
    wr_be32(pCfg->raw, 2076, c.brand == 6 || c.brand == 195 ? 0x20F : c.brand == 243 ? 0x13 : 0x10);
    if (c.brand == 5) wr_be32(pCfg->raw, 2076, 0x7);
    if (c.brand == 14) wr_be32(pCfg->raw, 2076, 0x305);
    Brand(c.brand);
    ASSERT_EQ(CFG_BrandSpecificDefaultConfig(pCfg, c.apply), 0);
    for (const Byte& e : c.want)
      EXPECT_EQ(At(pCfg->raw, e), e.value) << "brand " << c.brand << " apply " << c.apply << " @" << e.off;
    EXPECT_EQ(pCfg->raw[kCfgPrivs] & 0x10, 0x10);
    EXPECT_EQ(pCfg->raw[kCfgPrivs + 3], 8);
  }
  EXPECT_EQ(DVR_GetStateDesc()->first_remote_id, 240) << "reset 3 sets the state's copy";
}

// Out of the box the oldest recordings are overwritten, by the factory day
// and night schedule; a brand row that clears the bit (243) still can.
TEST_F(ConfigDefault, FactoryImageOverwritesOldestRecordings) {
  CFG_FactoryImage(pCfg);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode), kRecModeOverwrite | 0x7000);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDayStart), 21600u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDayEnd), 64800u);
  // The night bounds are the day bounds swapped, 64800 to 21600, so the night start is above its
  // end and the window runs through zero; day and night together leave no gap.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNightStart), 64800u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNightEnd), 21600u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWeekendStart), 151200u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWeekendEnd), 367200u);
  Brand(243);
  CFG_BrandSpecificDefaultConfig(pCfg, 0);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & kRecModeOverwrite, 0u);
}

// Brand 14's five seconds of pre-alarm are the pre-alarm byte alone; the
// weekend days and the qoRecord days beside it keep their values.
TEST_F(ConfigDefault, Brand14PreAlarmIsOneByte) {
  CFG_FactoryImage(pCfg);
  pCfg->raw[kCfgWeekRange] = 0x31;
  wr_be16(pCfg->raw, kCfgQoDays, 30);
  Brand(14);
  CFG_BrandSpecificDefaultConfig(pCfg, 0);
  EXPECT_EQ(pCfg->raw[kCfgPreAlarmSec], 5);
  EXPECT_EQ(pCfg->raw[kCfgWeekRange], 0x31);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgQoDays), 30);
}

// The brands are loaded one after another over the same block with no factory reset between them,
// so each load also has to undo the last variant: the level of record 1 goes from 8 at brand 15 to
// 0 at brand 243.
TEST_F(ConfigDefault, UserVariants) {
  auto users = [] { return reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers); };
  auto privs = [] { return reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs); };
  Brand(1);
  CFG_LoadDefaultUserConfig(pCfg);
  EXPECT_STREQ(users()[0].name, "admin");
  EXPECT_EQ(users()[0].flags, 0x80);
  EXPECT_STREQ(users()[2].name, "user2");
  EXPECT_EQ(users()[1].level, 4);
  EXPECT_EQ(users()[2].level, 0);
  EXPECT_STREQ(users()[15].name, "max");
  EXPECT_EQ(privs()[0].flags, 0x11);
  EXPECT_EQ(privs()[5].level, 4);
  EXPECT_EQ(privs()[9].level, 8);

  Brand(9);
  CFG_LoadDefaultUserConfig(pCfg);
  EXPECT_EQ(privs()[4].level, 4);
  EXPECT_EQ(users()[0].flags, 0x80);

  Brand(14);
  CFG_LoadDefaultUserConfig(pCfg);
  EXPECT_EQ(users()[0].flags, 0);
  for (int e : {0, 1, 3, 4}) EXPECT_EQ(privs()[e].level, 6) << e;
  EXPECT_EQ(privs()[2].level, 0);
  for (int e = 5; e <= 13; ++e) EXPECT_EQ(privs()[e].level, 8) << e;

  Brand(15);
  CFG_LoadDefaultUserConfig(pCfg);
  EXPECT_EQ(users()[0].flags, 0);
  EXPECT_STREQ(users()[1].name, "admin1");
  EXPECT_EQ(users()[1].level, 8);
  EXPECT_STREQ(users()[1].password, users()[0].password);
  EXPECT_STREQ(users()[2].name, "user1");
  EXPECT_EQ(users()[2].level, 4);
  const char* names[] = {"user2", "user3", "user4", "user5", "user6"};
  // Record 1 is admin1 here, so user1 moves to record 2 and the names run one behind the index:
  // record 3 is user2 with account 2, record 7 is user6 with account 6. Record 8 is user8 again,
  // which leaves out user7. Level 4 ends at record 4.
  for (int r = 3; r <= 7; ++r) {
    EXPECT_STREQ(users()[r].name, names[r - 3]);
    EXPECT_EQ(users()[r].account, r - 1);
    EXPECT_EQ(users()[r].level, r <= 4 ? 4 : 0) << r;
  }
  EXPECT_STREQ(users()[8].name, "user8");

  Brand(243);
  CFG_LoadDefaultUserConfig(pCfg);
  EXPECT_EQ(users()[1].level, 0);
  const uint8_t levels[16] = {1, 1, 0, 0, 2, 2, 2, 2, 2, 3, 2, 2, 3, 2, 3, 3};
  for (int e = 0; e < 16; ++e) EXPECT_EQ(privs()[e].level, levels[e]) << e;
}

// Language 0 becomes 22 for brands 14 and 243, 22 becomes 0 for brand 1, and 3 is left alone; the
// same correction has to come out of the defaults and of a save and load.
TEST_F(ConfigDefault, LanguageFixUpOnBothPaths) {
  struct Case {
    int brand;
    uint8_t lang, want;
  } cases[] = {{14, 0, 22}, {243, 0, 22}, {1, 22, 0}, {14, 3, 3}, {1, 3, 3}};
  for (const Case& c : cases) {
    Brand(c.brand);
    pCfg->raw[kCfgLanguage] = c.lang;
    CFG_BrandSpecificDefaultConfig(pCfg, 0);
    EXPECT_EQ(pCfg->raw[kCfgLanguage], c.want) << "defaults, brand " << c.brand;
    // The first call has already corrected the byte, so the raw value is put back before saving;
    // otherwise the load path would have nothing to fix.
    pCfg->raw[kCfgLanguage] = c.lang;
    ASSERT_EQ(CFG_SaveCurrentConfig(pCfg), 0);
    ASSERT_EQ(CFG_LoadCurrentConfig(pCfg), 0);
    EXPECT_EQ(pCfg->raw[kCfgLanguage], c.want) << "load, brand " << c.brand;
  }
}

// Matches the whole line after the prefix. It tells that a command was run, not when or how often.
bool Journaled(const std::string& line) {
  for (const std::string& l : SIM_JournalLines())
    if (l == "run " + line) return true;
  return false;
}

TEST_F(ConfigDefault, NetworkResetsGoThroughTheBoard) {
  SkipSleeps skip;
  DVR_GetStateDesc()->eth1_present = 1;
  DVR_GetStateDesc()->model_id = 0x21;
  // DHCP starts switched on, so the static file and the cleared bit below must come from the
  // reset.
  wr_be32(pCfg->raw, kCfgNet1, kNet1Dhcp | 1);
  Brand(2);
  ASSERT_EQ(CFG_BrandSpecificDefaultConfig(pCfg, 1), 0);
  EXPECT_TRUE(Journaled("/etc/init.d/networking stop"));
  EXPECT_TRUE(Journaled("/etc/init.d/networking start"));
  EXPECT_TRUE(Journaled("/sbin/route add default gw 192.168.1.1"));
  EXPECT_EQ(Read("/mtd1/interfaces"),
            "iface lo inet loopback\n\n"
            "iface eth0 inet static\n  address 192.168.1.150\n  netmask 255.255.255.0\n"
            "  gateway 192.168.1.1\n\n"
            "iface eth1 inet static\n  address 192.168.50.1\n  netmask 255.255.255.0\n\n"
            "auto eth0 eth1 lo \n\n");
  EXPECT_EQ(Read("/etc/resolv.conf"), "nameserver 0.0.0.0\n");
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNet1) & kNet1Dhcp, 0u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags) & 0x4000, 0x4000u);
  EXPECT_EQ(pCfg->raw[CFG_CamRecOff(3) + 46], 92) << "model 0x2X";
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 100u);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDdnsPort), 100u);

  Brand(14);
  ASSERT_EQ(CFG_BrandSpecificDefaultConfig(pCfg, 1), 0);
  EXPECT_NE(Read("/mtd1/interfaces").find("address 192.168.1.82\n"), std::string::npos);
}

TEST_F(ConfigDefault, Brand243RemovesDdnsOnlyWhenApplied) {
  Brand(243);
  Write("/mtd1/ddns_parms", "x");
  CFG_BrandSpecificDefaultConfig(pCfg, 0);
  EXPECT_TRUE(Exists("/mtd1/ddns_parms"));
  CFG_BrandSpecificDefaultConfig(pCfg, 1);
  EXPECT_FALSE(Exists("/mtd1/ddns_parms"));
}

TEST_F(ConfigDefault, RecordRatesFromTheBudget) {
  StateDesc* sd = DVR_GetStateDesc();
  struct Case {
    int budget;
    int channels;
    uint8_t first, rest;
    int full;  // channels with the first code
  } cases[] = {
      {60, 16, 2, 1, 8},   // share 3.75: none of codes 3-6 is below; N = 60 / 7.5
      {120, 4, 5, 5, 4},   // share 30: 15 is the highest below
      {60, 4, 4, 4, 4},    // share 15: 11.25
  };
  // The share is budget over channels, and a rate has to be strictly below it: a share of 15 takes
  // code 4 (11.25), not code 5 (15). At 60 over 16 channels no such code fits, so the first 60 /
  // 7.5 = 8 channels get code 2 and the other 8 get code 1.
  for (const Case& c : cases) {
    sd->total_chnr = static_cast<int8_t>(c.channels);
    ASSERT_EQ(LoadDefaultRecConfig(pCfg, c.budget, 2, 3), 0);
    for (int ch = 0; ch < c.channels; ++ch) {
      const uint8_t* r = pCfg->raw + CFG_CamRecOff(ch);
      // The same four bytes are set in three groups of a camera record. With the arguments 2 and
      // 3, the last two are 2 + 2 * 3 = 8 and 2 + 4 * 3 = 14.
      for (int g : {20, 28, 36}) {
        EXPECT_EQ(r[g], ch < c.full ? c.first : c.rest) << c.budget << " ch " << ch;
        EXPECT_EQ(r[g + 1], 6);
        EXPECT_EQ(r[g + 2], 2 + 6);
        EXPECT_EQ(r[g + 3], 2 + 12);
      }
    }
  }
  sd->total_chnr = 16;
  testing::internal::CaptureStdout();
  // A budget of 0 is not an error: the call still returns 0, logs a notice and uses other figures,
  // 16 and 28 where the passed 2 and 3 would have given 8 and 14.
  ASSERT_EQ(LoadDefaultRecConfig(pCfg, 0, 2, 3), 0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Setting not ready yet! Use the basic one!\n"), std::string::npos);
  const uint8_t* r = pCfg->raw + CFG_CamRecOff(0);
  EXPECT_EQ(r[22], 4 + 12);
  EXPECT_EQ(r[23], 4 + 24);
  EXPECT_EQ(r[20], 2);
}

TEST_F(ConfigDefault, LoadDefaultKeepsLanguageAndKeptBits) {
  GuiSpy gui;
  // File and running block differ, so the checks tell which side won: language 9 against 4, record
  // mode 0x300 against 0xE0100. The time zone index 77 is set in the file alone and shows that the
  // file was loaded.
  tDVRConfig def = *pCfg;
  wr_be32(def.raw, kCfgRecMode, 0x300);
  def.raw[kCfgLanguage] = 9;
  def.raw[kCfgTimeZoneIndex] = 77;
  Write("/var/config_default", Bytes(def));
  pCfg->raw[kCfgLanguage] = 4;
  wr_be32(pCfg->raw, kCfgRecMode, 0xC0000 | 0x20000 | 0x100);
  wr_be32(pCfg->raw, kCfgSysFlags, 0x2000);
  ASSERT_EQ(LoadDefaultConfig(pCfg), 0);
  EXPECT_EQ(pCfg->raw[kCfgLanguage], 4);
  EXPECT_EQ(pCfg->raw[kCfgTimeZoneIndex], 77);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode), 0xC0000u | 0x20000 | 0x100) << "remembered mode";
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags) & 0x2000, 0x2000u);
  EXPECT_EQ(Read("/mtd0/config_data").size(), kDVRConfigSize);
  EXPECT_EQ(gui.count, 1);

  // Without the defaults file nothing changes and nothing is saved.
  ASSERT_EQ(unlink(Host("/var/config_default").c_str()), 0);
  ASSERT_EQ(unlink(Host("/mtd0/config_data").c_str()), 0);
  tDVRConfig before = *pCfg;
  EXPECT_EQ(LoadDefaultConfig(pCfg), -1);
  EXPECT_EQ(Bytes(*pCfg), Bytes(before));
  EXPECT_FALSE(Exists("/mtd0/config_data"));
  // The front end is told even when the load fails.
  EXPECT_EQ(gui.count, 2);
}

TEST_F(ConfigDefault, RecordModeByBrandAndModel) {
  SkipSleeps skip;
  StateDesc* sd = DVR_GetStateDesc();
  struct Case {
    int brand, model, chips, chipsets;
    uint32_t want;
  } cases[] = {
      {2, 9, 0, 0, 0x200},    {7, 32, 2, 2, 0x100},  {2, 33, 2, 1, 0},
      {2, 32, 1, 2, 0x200},   {2, 32, 1, 1, 0x200},  {12, 5, 0, 0, 0x100},
      {14, 5, 0, 0, 0},       {1, 5, 0, 0, 0x300},   {2, 5, 0, 0, 0x300},
  };
  for (const Case& c : cases) {
    CFG_FactoryImage(pCfg);
    // The file is written before the live mode is set, so the full 0x300 is in the running block
    // alone. Brand 2 keeps it at model 5 but gets 0x200 at model 9: brand and model decide
    // together.
    Write("/var/config_default", Bytes(*pCfg));
    wr_be32(pCfg->raw, kCfgRecMode, 0x300);
    Brand(c.brand);
    sd->model_id = c.model;
    sd->TotalChips = static_cast<uint8_t>(c.chips);
    sd->Chipsets = static_cast<uint8_t>(c.chipsets);
    ASSERT_EQ(LoadDefaultConfig(pCfg), 0);
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgRecMode) & 0x300, c.want) << c.brand << "/" << c.model;
  }
}

TEST_F(ConfigDefault, BurnInWithoutCountIsOneRun) {
  // Offset 3 is the low byte of the big-endian word, so this sets mask 2 for channel 1, which the
  // call must clear while channel 0 has to end with it set.
  pCfg->raw[CFG_CamRecOff(1) + 3] = 0x2;
  EXPECT_EQ(CFG_SetBurnInConfig(pCfg, 0, 0), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(pCfg->raw + kCfgUnitName), "BurnIn(1/1)");
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags) & 0x40, 0x40u);
  EXPECT_EQ(rd_be32(pCfg->raw, CFG_CamRecOff(0)) & 2, 2u);
  EXPECT_EQ(rd_be32(pCfg->raw, CFG_CamRecOff(1)) & 2, 0u);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgNet1) & kNet1Dhcp, kNet1Dhcp);
  EXPECT_NE(Read("/mtd1/interfaces").find("iface eth0 inet dhcp\n"), std::string::npos);
  EXPECT_TRUE(Journaled("/etc/init.d/networking start"));
  // The run number wraps at the count: 7 % 3 = 1, shown from one as 2 of 3.
  CFG_SetBurnInConfig(pCfg, 7, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(pCfg->raw + kCfgUnitName), "BurnIn(2/3)");
}

}  // namespace
