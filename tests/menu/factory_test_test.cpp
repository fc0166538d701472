// The factory test program: its tree as a second root beside the main one,
// the clock calibration against the stand-in clock's register, and the
// codec loop's start and stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "hal/root_path.h"

#include "common/state/keymap.h"
#include "common/state/state_ids.h"
#include "menu/callback_test.h"
#include "menu/factory_states.h"
#include "board/fpga.h"
#include "board/spi_dsp.h"
#include "sim/fpga_device.h"
#include "netns_util.h"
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
    // The factory root has no parent in the main tree, so its records need a registration of their
    // own before GetOptPtr can find them.
    InitOptArray(MENU_Rec(kOptFactoryTest));
    SIM_I2CChipsReset();
    // The vector lives outside the fixture and would still hold the commands of an earlier test.
    g_pb.clear();
    MENU_PlayOps()->Playback_IssueCommand = [](const char*, int cmd, int, int, const int*, int mon) {
      g_pb.push_back({cmd, mon});
      return 0;
    };
    // Fills the routine table that InTest reads, so it must run before any test calls InTest.
    MENU_InstallFactoryStates();
  }
  void TearDown() override {
    MENU_ResetPlayOps();
    MENU_ResetRs485Ops();
    sd_->audio_box_test = 0;
    // Undoes the channel key masks that InTest sets.
    for (int ch = 0; ch < 16; ++ch) sd_->chkey_mask[ch] = {0, 0};
    RecPage::TearDown();
  }
  // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
  // goes on.
  void SetCal(uint8_t v) { ASSERT_EQ(SIM_I2CChipWrite(kRtcI2cAddr, kRtcCalReg, v), 0); }
  int Cal() { return SIM_I2CChipReg(kRtcI2cAddr, kRtcCalReg); }
  std::string Screen() { return SIM_ScreenText(0, false); }
  // Monitor 0 inside a test item whose state routine takes the keys.
  void InTest(int item, int state) {
    MonDesc& m = sd_->mon[0];
    m.cur_node = GetOptPtr(static_cast<uint32_t>(item));
    m.cur_state = &StateFunc_Test;
    routine_ = UI_StateRoutineOps()->routine[state];
    // KM_ChannelMask counts channels from 1. Channels the unit does not have get an empty mask, so
    // no key can match them.
    for (int ch = 0; ch < 16; ++ch) sd_->chkey_mask[ch] = ch < sd_->total_chnr ? KM_ChannelMask(ch + 1) : Keymap{0, 0};
  }
  // A key (word 0 bits, word 1 as given) pressed, then released; the press's result.
  int Tap(uint32_t w0, bool release = true, uint32_t w1 = 0xFFFFFFFFu) {
    // w0 lists the pressed keys as set bits and is inverted here, while w1 is passed on as it is
    // and must already be active low.
    const Keymap down = {~w0, w1};
    // The routine takes the present key map first and the one before it second, so this call is a
    // press and the swapped call below a release.
    const int r = routine_(KM_ToU64(down), KM_ToU64(RELEASE_KEYMAP), 0, sd_);
    if (release) routine_(KM_ToU64(RELEASE_KEYMAP), KM_ToU64(down), 0, sd_);
    return r;
  }
  KeyRoutine routine_ = nullptr;
};

// Every key the unit has on a model without COPY (brand 0, four channels).
std::vector<uint32_t> PanelKeys() {
  // ENTER is missing on purpose: the test presses it separately, to begin the run and to ask for
  // the verdict.
  std::vector<uint32_t> keys = {kKeyEsc, kKeyUp,  kKeyLeft, kKeyDown, kKeyRight, kKeyDome, kKeyMode,
                                kKeySeq, kKeyMenu, kKeyCall, kKeyPb,  kKeyPause, kKeyGoto};
  for (int ch = 1; ch <= 4; ++ch) keys.push_back(KM_ChannelMask(ch).w0);
  return keys;
}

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
  // The children form a ring, so the walk ends on coming back to the head; testing at the end lets
  // the head itself be visited once.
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
    // 5120000 is exact and one ppm is 5.12 units. 5119744 is 256 too low, and 256 / 5.12 = 50 ppm
    // slow.
    int32_t freq;
    // The low five bits hold the step and 0x20 marks a slow clock: slow step 12 is 0xE0 | 12 =
    // 0xEC, fast step 1 is 0xC0 | 1 = 0xC1.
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
    // A known value that none of the accepted cases produces, so a refused change can be seen to
    // leave the register alone.
    SetCal(0x55);
    // Forgets the write made by SetCal, so an empty journal means that the change itself wrote
    // nothing.
    SIM_I2CChipClearJournal();
    // Otherwise the error text of an earlier case could still be found on the screen.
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
  tSpiTable* const saved = gSpiPtr;
  static tSpiTable table{};
  // The count and the version string appear on the screen as "DSP Chip: 1" and "DSP Ver:".
  table.count = 1;
  snprintf(table.board[0].version, sizeof table.board[0].version, "%s", "DSP 3.14 board");
  gSpiPtr = &table;
  const uint8_t ident = sd_->board_ident[3];
  sd_->board_ident[3] = 0x5A;
  // Slow, step 12. It reads back as 5119749, which is 251 units or about 49 ppm low, so a
  // frequency need not survive the trip through the register exactly: 5119744 gives the same step.
  SetCal(0x2C);
  EXPECT_EQ(Event(kOptRtcCalibration, kOptEvEnter), 99);
  EXPECT_EQ(Value(kOptRtcFrequency), 5119749);
  // Entering adds the two top bits, 0x2C | 0xC0 = 0xEC; leaving takes them off again and keeps the
  // stored step.
  EXPECT_EQ(Cal(), 0xEC);
  // Can go back at once, because the text checked below is already on the screen.
  gSpiPtr = saved;
  sd_->board_ident[3] = ident;
  for (const char* line : {"System Video Type: NTSC", "Expansion: 5A", "DSP Chip: 1", "DSP Ver: DSP 3.14 board"})
    EXPECT_NE(Screen().find(line), std::string::npos) << line << "\n" << Screen();
  Event(kOptRtcCalibration, kOptEvLeave);
  EXPECT_EQ(Cal(), 0x2C);

  SetCal(0x03);  // fast, step 3: 6 ppm
  Event(kOptRtcCalibration, kOptEvEnter);
  EXPECT_EQ(Value(kOptRtcFrequency), 5120030);
}

TEST_F(factory_test, LoadMovesTheFrequencyRangeOnceAndCodecItemRunsTheLoop) {
  for (int i = 0; i < 2; ++i) Load(kOptRtcFrequency);
  // The range runs from 560 below to 840 above 5120000. A second load that shifted it again would
  // miss these values.
  EXPECT_EQ(GetOptPtr(kOptRtcFrequency)->v.arg_min, 5119440);
  EXPECT_EQ(GetOptPtr(kOptRtcFrequency)->v.arg_max, 5120840);

  EXPECT_EQ(Event(kOptCodecTest, kOptEvEnter), 2);
  Event(kOptCodecTest, kOptEvLeave);
  // One command per event: 128 starts the loop on entering and 129 stops it on leaving.
  ASSERT_EQ(g_pb.size(), 2u);
  EXPECT_EQ(g_pb[0].cmd, 128);
  EXPECT_EQ(g_pb[1].cmd, 129);
}

TEST_F(factory_test, WatchdogThatDoesNotResetLeavesBothMarkersAndSaysSo) {
  CLK_FakeEnable({1700000000, 0});
  // Lets the wait for a reset run out without real time; no reset comes here, so the item carries
  // on and reports the failure.
  CLK_FakeAutoAdvance(true);
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd0/config_data"), "cfg");
  // A folder is made one level at a time, so the parents come first.
  ROOT_Mkdir("/mnt", 0755), ROOT_Mkdir("/mnt/mtd0", 0755), ROOT_Mkdir("/mnt/mtd0/data", 0755);
  sd_->wdog_test_cnt = 0;
  EXPECT_EQ(Event(kOptWatchdogTest, kOptEvEnter), 99);
  CLK_FakeDisable();
  EXPECT_NE(ROOT_Access("/mtd0/config_data", F_OK), 0);
  for (const char* marker : {"/mnt/mtd0/data/run_test.chk", "/mtd1/run_test.chk"}) {
    struct stat st{};
    ASSERT_EQ(ROOT_Stat(marker, &st), 0) << marker;
    // st_mode also carries the file type; the mask leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << marker;
    EXPECT_EQ(st.st_size, 4) << marker;
  }
  EXPECT_EQ(sd_->wdog_test_cnt, 1);
  EXPECT_NE(Screen().find("Watchdog Reset Fail!"), std::string::npos) << Screen();
}

TEST_F(factory_test, BurnInSwitchesModeAndRebootsSavingTheConfiguration) {
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd0/config_data"), "cfg");
  // A leftover watchdog marker and the count of 3 below are planted to show that burn-in clears
  // both.
  testutil::WriteFile(ROOT_ResolveForWrite("/mtd1/run_test.chk"), "1234");
  sd_->wdog_test_cnt = 3;
  EXPECT_EQ(Event(kOptBurnInTest, kOptEvEnter), 99);
  EXPECT_EQ(testutil::ReadFile(ROOT_ResolveForWrite("/mtd1/burn_in.chk")), "0");
  EXPECT_NE(ROOT_Access("/mtd0/config_data", F_OK), 0);
  EXPECT_NE(ROOT_Access("/mtd1/run_test.chk", F_OK), 0);
  EXPECT_EQ(sd_->wdog_test_cnt, 0);
  // The restart is recorded as an exit request, so the test can go on and look at it.
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, 0xFF000003u);
  EXPECT_EQ(exits()[0].flags, 9);
}

TEST_F(factory_test, FrontPanelPassesWithEveryKeyOnceAndReturnsOnTheNextTest) {
  struct Case {
    const char* name;
    int twice;       // index of a key pressed twice, -1 none
    int skip;        // index of a key never pressed, -1 none
    const char* lost;  // the box, or null when the test passes
  } cases[] = {
      {"all once", -1, -1, nullptr},
      {"one twice", 3, -1, "ERROR: Keys Lost!(32/31)"},
      {"one missing", -1, 0, "ERROR: Keys Lost!(32/31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTest(kOptFrontPanelTest, kStateFrontPanelTestIdx);
    EXPECT_EQ(Event(kOptFrontPanelTest, kOptEvEnter), 99);
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    Tap(kKeyEnter);  // the first ENTER only marks itself
    const std::vector<uint32_t> keys = PanelKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (static_cast<int>(i) == c.skip) continue;
      Tap(keys[i]);
      if (static_cast<int>(i) == c.twice) Tap(keys[i]);
    }
    const int r = Tap(kKeyEnter);
    if (c.lost) {
      EXPECT_EQ(r, 99);
      EXPECT_NE(Screen().find(c.lost), std::string::npos) << Screen();
      // A failed run stays on the item so that it can be repeated; a passed one returns to the
      // root with the cursor on the next item in the tree.
      EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptFrontPanelTest));
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptFactoryTest));
      EXPECT_EQ(GetOptPtr(kOptFactoryTest)->p.cursor, GetOptPtr(kOptUsbTest));
      EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Test);
    }
  }
}

// Each key's label and LED, with the keys as brands 2 and 14 send them.
TEST_F(factory_test, FrontPanelLightsEachKeysLedOnceTested) {
  struct Case {
    const char* label;
    uint32_t brand, model;
    // Zero for FF and RW, which have no bit in this word and arrive only as a key code in word 1.
    uint32_t w0;    // the key pressed in word 0
    uint32_t virt;  // word 1's key code, 15 for none
    int led;        // the LED lit, -1: the channel LED of key 3
  } cases[] = {
      {" DOME ", 0, 0, kKeyDome, 15, 21},       {" MODE ", 0, 0, kKeyMode, 15, 20},
      {" SEQ ", 0, 0, kKeySeq, 15, 19},         {" MENU ", 0, 0, kKeyMenu, 15, 18},
      {" CALL ", 0, 0, kKeyCall, 15, 17},       {" PLAY ", 0, 0, kKeyPb, 15, 16},
      {" FREEZE ", 0, 0, kKeyPause, 15, 31},    {" SEARCH ", 0, 0, kKeyGoto, 15, 30},
      {" COPY ", 0, 8, kKeyCopy, 15, 24},       {" DD ", 2, 0, kKeyDd, 15, 29},
      {" FF ", 14, 0, 0, 1, 17},                {" RW ", 14, 0, 0, 2, 29},
      {" CH03 ", 0, 0, KM_ChannelMask(3).w0, 15, -1},
  };
  const uint32_t brand = sd_->brand_id, model = sd_->model_id;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sd_->brand_id = c.brand;
    sd_->model_id = c.model;
    // fpga_ch_led counts channels from 0 and KM_ChannelMask from 1, so key 3 belongs to channel 2
    // here.
    const int led = c.led >= 0 ? c.led : fpga_ch_led(2);
    InTest(kOptFrontPanelTest, kStateFrontPanelTestIdx);
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    EXPECT_EQ(Event(kOptFrontPanelTest, kOptEvEnter), 99);
    EXPECT_NE(Screen().find(c.label), std::string::npos) << Screen();  // drawn on entry
    // The shift binds tighter than the &, so this picks out the one LED bit. The LEDs start lit
    // and a tested key turns its own off.
    EXPECT_TRUE(SIM_FpgaLeds() >> led & 1) << "lit before the key";
    // Clears the code field of word 1 and puts the case's code in, leaving the other bits at one,
    // which means released.
    EXPECT_EQ(Tap(c.w0, true, ~kKm1VirtMask | c.virt << kKm1VirtShift), 99);
    EXPECT_FALSE(SIM_FpgaLeds() >> led & 1) << "dark after the key";
    EXPECT_NE(Screen().find(c.label), std::string::npos) << Screen();
    Event(kOptFrontPanelTest, kOptEvLeave);
  }
  sd_->brand_id = brand;
  sd_->model_id = model;
}

TEST_F(factory_test, FrontPanelShuttleAndDialRowsFollowTheRing) {
  InTest(kOptFrontPanelTest, kStateFrontPanelTestIdx);
  OsdClearScreen(0, 3, 0, 0, 0, 0);
  Event(kOptFrontPanelTest, kOptEvEnter);
  EXPECT_NE(Screen().find(" SHUTTLE  --------*-------"), std::string::npos) << Screen();  // at rest
  EXPECT_NE(Screen().find(" DIAL     -----"), std::string::npos) << Screen();
  auto ring = [](uint32_t shuttle, uint32_t dial) {
    // Both ring fields are emptied before the new codes go in; the remaining bits stay at one so
    // that no key seems pressed.
    return (0xFFFFFFFFu & ~kKm1ShuttleMask & ~kKm1DialMask) | shuttle << kKm1ShuttleShift | dial << kKm1DialShift;
  };
  Tap(0, true, ring(0, 3));
  EXPECT_NE(Screen().find(" SHUTTLE  --*-------------"), std::string::npos) << Screen();
  // The dial codes 3, 2, 2, 2 and 1 give two stars in the end, so a repeated code is not counted
  // as another step.
  for (int i = 0; i < 3; ++i) Tap(0, true, ring(15, 2));
  Tap(0, true, ring(15, 1));
  EXPECT_NE(Screen().find(" DIAL     **---"), std::string::npos) << Screen();
  Event(kOptFrontPanelTest, kOptEvLeave);
}

TEST_F(factory_test, FrontPanelEnterHeldPastTwentyEventsAbandonsTheTest) {
  InTest(kOptFrontPanelTest, kStateFrontPanelTestIdx);
  Event(kOptFrontPanelTest, kOptEvEnter);
  const Keymap down = {~kKeyEnter, 0xFFFFFFFFu};
  int r = routine_(KM_ToU64(down), KM_ToU64(RELEASE_KEYMAP), 0, sd_);
  // The same map as present and previous state means a key still held. The loop allows 20 such
  // repeats after the first press and stops as soon as the routine returns 1.
  for (int i = 0; i < 20 && r != 1; ++i) r = routine_(KM_ToU64(down), KM_ToU64(down), 0, sd_);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptFactoryTest));
}

TEST_F(factory_test, AudioBoxPlaysTheChannelsClipAndEscRemovesTheClips) {
  ROOT_Mkdir("/audio", 0755);
  for (int i = 1; i <= 16; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/audio/%02d.adpcm", i);
    testutil::WriteFile(ROOT_ResolveForWrite(name), "clip" + std::to_string(i));
  }
  InTest(kOptAudioBoxTest, kStateAudioBoxTestIdx);
  EXPECT_EQ(Event(kOptAudioBoxTest, kOptEvEnter), 99);
  EXPECT_EQ(sd_->audio_box_test.load(), 1);
  // Entering copies the clips under the deterrent names. Checking number 16 shows that the copy
  // reaches the last one and keeps the numbers matched.
  EXPECT_EQ(testutil::ReadFile(ROOT_ResolveForWrite("/mtd0/digital_deterrent/deterrent_16.adpcm")), "clip16");
  EXPECT_EQ(Tap(KM_ChannelMask(3).w0), 99);
  EXPECT_NE(Screen().find("Channel 03"), std::string::npos) << Screen();
  // A key without a use in this test is not taken, and the test keeps running.
  EXPECT_EQ(Tap(kKeyUp), 0);
  EXPECT_EQ(Tap(kKeyEsc), 1);
  EXPECT_EQ(sd_->audio_box_test.load(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(ROOT_ResolveForWrite("/mtd0/digital_deterrent")));
  EXPECT_EQ(GetOptPtr(kOptFactoryTest)->p.cursor, GetOptPtr(kOptWatchdogTest));
}

TEST_F(factory_test, Rs485AndExternalIoSetTheirTestValuesAndLeavingPutsThemBack) {
  // Static, so that the lambda can write to them without capturing anything.
  static uint32_t word;
  static int unit;
  MENU_Rs485Ops()->COM2_set_485_cfg = [](uint8_t* line, uint8_t* u) {
    word = rd_be32(line, 0);
    unit = *u;
    return 0;
  };
  EXPECT_EQ(Event(kOptRs485Test, kOptEvEnter), 99);
  EXPECT_EQ(word, 0x33u);
  EXPECT_EQ(unit, 224);
  EXPECT_NE(Screen().find("Protocol: VelQuarin"), std::string::npos) << Screen();

  EXPECT_EQ(Event(kOptExtIoTest, kOptEvEnter), 99);
  // Set directly to one second, below the five that loading the event duration record would raise
  // it to.
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgEvtHold), 1);
  // Bits 12 and 13 of the camera record hold the value 1 during the test and 0 again after
  // leaving.
  for (int ch = 0; ch < sd_->total_chnr; ++ch)
    EXPECT_EQ(rd_be32(pCfg->raw, CFG_CamRecOff(ch)) & 0x3000, 0x1000u) << ch;
  Event(kOptExtIoTest, kOptEvLeave);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgEvtHold), 20);
  for (int ch = 0; ch < sd_->total_chnr; ++ch) EXPECT_EQ(rd_be32(pCfg->raw, CFG_CamRecOff(ch)) & 0x3000, 0u) << ch;
}

TEST_F(factory_test, LiveTestStepsByTheRunsAskedFor) {
  struct Case {
    uint32_t model;
    std::vector<std::string> titles;
  } cases[] = {
      {0, {"Gain Test (Max)", "Gain Test (Min)", "Termination Test (ON)", "Termination Test (OFF)"}},
      {8, {"Gain Test (Max)", "Gain Test (Min)", "Gain Test (Normal)"}},
  };
  for (const Case& c : cases) {
    sd_->model_id = c.model;
    sd_->test_rerun = 0;
    std::vector<std::string> seen;
    auto run = [&] {
      // Wipes the title of the run before, which would otherwise be counted a second time.
      OsdClearScreen(0, 3, 0, 0, 0, 0);
      Event(kOptLiveTest, kOptEvEnter);
      for (const std::string& t : c.titles)
        if (Screen().find(t) != std::string::npos) seen.push_back(t);
    };
    // As the test program runs it: once on entry, again on each ENTER while runs are asked for.
    run();
    // The first entry sets how many further runs it wants, three for the four titles of model 0
    // and two for model 8. The limit of 10 keeps a count that never falls from looping for ever.
    for (int n = 0; sd_->test_rerun >= 1 && n < 10; ++n, --sd_->test_rerun) run();
    EXPECT_EQ(seen, c.titles) << c.model;
  }
}

}  // namespace

namespace {

// Inside a network namespace of the test's own: eth0 is missing there, so
// its gateway cannot answer and its address is no maker's.
TEST_F(factory_test, EthernetRestartsTheNetworkAndReportsTheLoss) {
  const std::string why = testutil::EnterTestNetns();
  // Making the namespace can be refused where the tests run; the test is then skipped, since
  // without it the item would work on the real network.
  if (!why.empty()) GTEST_SKIP() << why;
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  const std::string journal = ROOT_ResolveForWrite("/board/journal");
  // The journal only grows, so remembering its length lets the test read just what this item ran.
  const size_t before = testutil::ReadFile(journal).size();
  EXPECT_EQ(Event(kOptEthernetTest, kOptEvEnter), 99);
  CLK_FakeDisable();
  const std::string ran = testutil::ReadFile(journal).substr(before);
  size_t at = 0;
  for (const char* line : {"/etc/init.d/networking stop", "/sbin/ifup eth0", "ifdown eth0", "/sbin/ifdown lo",
                           "/sbin/ifup lo", "/etc/init.d/networking restart"}) {
    const size_t found = ran.find(line, at);
    // Must stop the test, because npos would otherwise become the start of the next search.
    // Starting each search at the last hit is what checks the order.
    ASSERT_NE(found, std::string::npos) << line << "\n" << ran;
    at = found;
  }
  const std::string text = Screen();
  EXPECT_NE(text.find("Ping Loss 1: 100%"), std::string::npos) << text;
  EXPECT_NE(text.find(" - Err"), std::string::npos) << text;
  EXPECT_NE(text.find("NTP Sync : Fail"), std::string::npos) << text;
  const std::string ifaces = ROOT_ResolveForWrite("/mtd1/interfaces");
  EXPECT_NE(testutil::ReadFile(ifaces).find("iface eth0 inet dhcp"), std::string::npos) << testutil::ReadFile(ifaces);
  // Where the system has ifquery, it parses the written file as well, which catches syntax errors
  // that the text search above would miss.
  if (access("/sbin/ifquery", X_OK) == 0) {
    const testutil::RunResult r = testutil::Run({"/sbin/ifquery", "-i", ifaces, "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("eth0"), std::string::npos) << r.out;
  }
}

}  // namespace
