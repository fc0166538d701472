// The System Setup page: the unit name and the host name it gives, the
// items kept in single bytes and bits, the language, and the two questions
// that save and reboot or put the item back.
#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "board/spi_dsp.h"
#include "core/port_assign.h"
#include "core/prog_exit.h"
#include "menu/callback_sys_setup.h"
#include "menu/disk_size.h"
#include "menu/net_page_ops.h"
#include "net/ddns.h"
#include "core/startup_frontend.h"
#include "ui/menu_draw.h"
#include "ui/menu_tables.h"
#include "ui/opt_args.h"
#include "rec_page_fixture.h"

namespace {

// Drives the page's option callbacks through the fixture's Load, Apply and Event calls, then
// checks the raw configuration, the option values and the state of monitor 0. SetUp puts that
// monitor in StateFunc_Menu, because an Apply that needs an answer switches the state and returns
// 99, and Key then runs the routine of whatever state is current. The tests share sd_ and
// pCfg->raw, so a field that TearDown does not put back is restored by the test that changed it.
// Rows that depend on brand, model or language are reached by writing those fields before the
// callback runs.
class sys_setup_page : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    MENU_InstallOps();
    sd_->mon[0].cur_state = &StateFunc_Menu;
    saved_ip_ = pCfg->raw[kCfgByte2932];
    saved_model_id_ = sd_->model_id;
    saved_disabled_ = sd_->disabled_chnr;
  }
  // The two modes go back to 0, not to a saved value, and the port table is reset because the GPS
  // test assigns a port. The base teardown comes last, after the last use of sd_ and pCfg here.
  void TearDown() override {
    pCfg->raw[kCfgByte2932] = saved_ip_;
    sd_->model_id = saved_model_id_;
    sd_->disabled_chnr = saved_disabled_;
    sd_->frame_rate_mode = 0;
    sd_->audio_module = 0;
    DVR_ResetPortTable();
    RecPage::TearDown();
  }
  // Writes straight into the option's keyboard text buffer, where typing would leave the name. The
  // buffer is cleared first so that a short name keeps no tail of a longer one, and at most size -
  // 1 bytes are copied so that the last byte stays zero.
  void SetName(const char* name) {
    int size = 0;
    char* t = OptKbText(GetOptPtr(kOptUnitName), &size);
    ASSERT_NE(t, nullptr);
    memset(t, 0, static_cast<size_t>(size));
    memcpy(t, name, strnlen(name, static_cast<size_t>(size) - 1));
  }
  std::string StoredName() { return reinterpret_cast<const char*>(pCfg->raw + kCfgUnitName); }
  std::string HostFile() { return testutil::ReadFile(ROOT_ResolveForWrite("/etc/hostname")); }
  // Key words are active low: all ones means no key, and a pressed key is a cleared bit, here in
  // the upper 32 bits. The state is loaded at the time of the call, so after an Apply that
  // returned 99 the key goes to the question and not to the menu.
  int32_t Key(uint32_t bit) {
    const uint64_t up = ~0ull, down = ~(static_cast<uint64_t>(bit) << 32);
    return sd_->mon[0].cur_state.load()->routine(down, up, 0, sd_);
  }
  uint8_t saved_ip_ = 0;
  uint32_t saved_model_id_ = 0;
  int8_t saved_disabled_ = 0;
};

TEST_F(sys_setup_page, UnitNameKeptAsTypedHostNameCleaned) {
  SetName("Shop 1");
  // The name travels in the text buffer, so Apply is only handed the value the option already
  // holds.
  Apply(kOptUnitName, GetOptPtr(kOptUnitName)->v.arg_vec[0]);
  EXPECT_EQ(StoredName(), "Shop 1");
  EXPECT_NE(HostFile().find("Shop-1"), std::string::npos);
  // A line feed, a double quote and a backslash each make the page refuse the whole name. The
  // stored name must still be the earlier "Shop 1", not a cleaned form of the bad one.
  for (const char* bad : {"a\nup reboot", "x\"y", "back\\"}) {
    SCOPED_TRACE(bad);
    SetName(bad);
    Apply(kOptUnitName, GetOptPtr(kOptUnitName)->v.arg_vec[0]);
    EXPECT_EQ(StoredName(), "Shop 1");
  }
  // Each character a host name cannot hold becomes one dash, and dashes at both ends go. In
  // "--Lobby #2--" the space and the # give two dashes in the middle, hence "Lobby--2"; "***"
  // leaves nothing, and the inner dash of "Gate-7" stays.
  struct Case {
    const char* name;
    const char* host;
  } cases[] = {{"--Lobby #2--", "Lobby--2"}, {"***", ""}, {"Gate-7", "Gate-7"}};
  for (const Case& c : cases) {
    char host[64];
    MENU_HostNameOf(c.name, host, sizeof host);
    EXPECT_STREQ(host, c.host) << c.name;
  }
}

TEST_F(sys_setup_page, RemoteIdOutsideItsRangeLoadsAsOne) {
  // 0 and 17 lie outside the range, as does 200. Load corrects both sides: the option shows 1 and
  // the configuration byte is rewritten to 1, so the bad value does not come back on the next
  // load.
  for (uint8_t stored : {0, 17, 200}) {
    pCfg->raw[kCfgByte2170] = stored;
    Load(kOptRemoteId);
    EXPECT_EQ(Value(kOptRemoteId), 1) << int(stored);
    EXPECT_EQ(pCfg->raw[kCfgByte2170], 1);
  }
  Event(kOptRemoteId, kOptEvChanged, 9);
  EXPECT_EQ(pCfg->raw[kCfgByte2170], 9);
}

TEST_F(sys_setup_page, KeyBeepAndShowUnitNameAreSingleBits) {
  // Key beep is stored inverted in bit 1: switching it off sets the bit (1 becomes 3) and
  // switching it on clears it (3 becomes 1). Bit 0 starts set to show that the neighbouring flag
  // is left alone.
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  Event(kOptKeyBeep, kOptEvChanged, 0);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDstFlags), 3);
  Event(kOptKeyBeep, kOptEvChanged, 1);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDstFlags), 1);
  // Show Unit Name is bit 0x40 of a 32-bit word that also holds the interface choice in 0x2000, so
  // the result has to be 0x2040 and not 0x40.
  wr_be32(pCfg->raw, kCfgSysFlags, 0x2000);
  Apply(kOptShowUnitName, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2040u);
}

TEST_F(sys_setup_page, LanguageConvertsTitlesOnlyToOrFromChinese) {
  const uint8_t lang = pCfg->raw[kCfgLanguage];
  // Index 1 is Chinese. The first two cases cross into and out of it and convert the title; the
  // last two move between 0 and 8, where the title bytes must stay as they are.
  struct Case {
    int from, to;
    bool converts;
  } cases[] = {{0, 1, true}, {1, 0, true}, {0, 8, false}, {8, 0, false}};
  uint8_t* title = pCfg->raw + CFG_CamRecOff(0) + kCamTitle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    pCfg->raw[kCfgLanguage] = static_cast<uint8_t>(c.from);
    memset(title, 0, 4);
    // A wide title has two bytes a character, low byte first, so "AB" is 41 00 42 00. Three bytes
    // are copied by count because the text has a zero inside, and the fourth comes from the
    // memset.
    if (c.from == 1) memcpy(title, "A\0B", 3);
    else memcpy(title, "AB", 2);
    testing::internal::CaptureStdout();
    Event(kOptLanguage, kOptEvChanged, c.to);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pCfg->raw[kCfgLanguage], c.to);
    EXPECT_NE(out.find("Language Idx change to " + std::to_string(c.to)), std::string::npos);
    const bool wide = title[1] == 0 && title[2] == 'B';
    // After a conversion the title is wide exactly when the new language is 1. Without one it
    // keeps the form it had: from 0 to 8 it began as 41 42, so title[1] is 'B' and wide is false.
    EXPECT_EQ(wide, c.converts ? c.to == 1 : c.from == 1);
  }
  pCfg->raw[kCfgLanguage] = lang;
}

TEST_F(sys_setup_page, UserInterfaceAsksThenSavesAndRebootsOrRestores) {
  wr_be32(pCfg->raw, kCfgSysFlags, 0x3);
  Load(kOptUserInterface);
  EXPECT_EQ(Value(kOptUserInterface), 0);
  // 99 says that a question has taken over the screen. Nothing is saved yet: ESC puts the item
  // back to 0 and returns to the menu without an exit, so the same Apply can be made again below.
  EXPECT_EQ(Apply(kOptUserInterface, 1), 99);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_ConfirmUserInterface);
  EXPECT_NE(SIM_ScreenText(0, false).find("System will reboot"), std::string::npos);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(Value(kOptUserInterface), 0);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
  EXPECT_TRUE(exits().empty());
  Apply(kOptUserInterface, 1);
  EXPECT_EQ(Key(kKeyEnter), 1);
  // The word began as 0x3. Choosing the graphic interface sets 0x2000 and clears the two low bits,
  // so the whole word is compared and not just the new bit.
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2000u);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, 0xFF000003u);
  EXPECT_EQ(exits()[0].flags, 1);
}

TEST_F(sys_setup_page, IpCameraCountAsksOnlyWhenItChanges) {
  // The total is the stored count plus the disabled channels: 2 + 1 = 3.
  pCfg->raw[kCfgByte2932] = 2;
  sd_->disabled_chnr = 1;
  Load(kOptIpCamCount);
  EXPECT_EQ(sd_->total_ipcam, 3);
  // A pure NVR by the kernel's command line keeps its channels.
  sd_->bPureNVR = 2;
  sd_->total_ipcam = 8;
  Load(kOptIpCamCount);
  EXPECT_EQ(sd_->total_ipcam, 8);
  sd_->bPureNVR = 0;
  sd_->total_ipcam = 3;
  // A count equal to the stored 2 returns at once and leaves the monitor in the menu. Only 4,
  // which differs, raises the question, and after ENTER the new count is stored, one log entry is
  // written and one exit is requested.
  EXPECT_EQ(Apply(kOptIpCamCount, 2), 2);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
  EXPECT_EQ(Apply(kOptIpCamCount, 4), 99);
  EXPECT_NE(SIM_ScreenText(0, false).find("DVR must reboot"), std::string::npos);
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(pCfg->raw[kCfgByte2932], 4);
  EXPECT_EQ(LogCount(0x8000001), 1);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, 0xFF000003u);
}

TEST_F(sys_setup_page, RelayTwoOnlyOnItsBrands) {
  const uint32_t brand = sd_->brand_id;
  // The top and bottom bits are set beforehand to show that only 0x40 changes. On the fixture's
  // own brand the Apply has no effect; on brand 254 the word becomes 0x80000041.
  wr_be32(pCfg->raw, kCfgWord2104, 0x80000001);
  Apply(kOptRelay2, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000001u);
  sd_->brand_id = 254;
  Apply(kOptRelay2, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000041u);
  EXPECT_EQ(GetOptPtr(kOptAlarmOut)->disabled, 1) << "relay 2 is not an alarm output now";
  Load(kOptRelay2);
  EXPECT_EQ(Value(kOptRelay2), 1);
  Apply(kOptRelay2, 0);
  EXPECT_EQ(GetOptPtr(kOptAlarmOut)->disabled, 0);
  // A value other than 0 or 1 does not switch the relay on: with 5 the bit stays clear.
  Apply(kOptRelay2, 5);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000001u);
  sd_->brand_id = brand;
}

TEST_F(sys_setup_page, VersionTextsAndSystemInformation) {
  snprintf(sd_->model_name, sizeof sd_->model_name, "HX-16");
  snprintf(sd_->fw_version, sizeof sd_->fw_version, "4000.17");
  sd_->vstd = 1;
  tSpiTable dsp{};
  dsp.count = 1;
  snprintf(dsp.board[0].version, sizeof dsp.board[0].version, "DSP 3.12");
  tSpiTable* saved_spi = gSpiPtr;
  // dsp lives on this test's stack, so the global pointer is swapped only around the event that
  // reads the version and is put back straight after.
  gSpiPtr = &dsp;
  Event(kOptVersionInfo, kOptEvEnter, 0, false);
  gSpiPtr = saved_spi;
  int size = 0;
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptDsp), &size), "DSP 3.12");
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptModelName), &size), "HX-16");
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptVideoSystem), &size), "PAL");
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptSoftware), &size), "4000.17");
  Event(kOptVideoSystem, kOptEvDisplayText, 0, false);
  EXPECT_STREQ(sd_->text_buf, "PAL");
  // The disk is set before the event because the capacity row is built while the page is entered.
  rectest::SetDisk(500ull << 30, 100ull << 30);
  Event(kOptSystemInfo, kOptEvEnter, 0, false);
  ListDesc* l = sd_->curr_list;
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 7);
  EXPECT_STREQ(l->items[0].text[1], "HX-16");
  EXPECT_STREQ(l->items[2].text[0], "Disk Capacity");
  EXPECT_STREQ(l->items[2].text[1], MENU_DiskCapacityText());
  // Without this check the comparison above would also pass if both texts were empty.
  EXPECT_NE(std::string(l->items[2].text[1]), "");
  rectest::DropDisks();
}

// The DDNS row names the registered host only while DDNS is on.
tDdnsParms g_ddns_rec{};
// The replaced operation is a plain function pointer, so its lambda cannot capture; the record and
// the result it gives are therefore globals.
bool g_ddns_readable = true;

TEST_F(sys_setup_page, SystemInformationNamesTheDdnsHostWhileDdnsIsOn) {
  MENU_NetOps()->get_ddns_parms = [](tDdnsParms* out) {
    *out = g_ddns_rec;
    return g_ddns_readable ? 0 : -1;
  };
  // The host shows only when the DDNS bit is set and the read succeeds. In the third case the
  // record is filled in although the call returns -1, so a page that ignored the result would show
  // "shop7". The last host has 20 letters, and its row stops after the 16th.
  const struct {
    bool on, readable;
    const char* host;
    const char* shown;
  } cases[] = {
      {true, true, "shop7", "shop7"},
      {false, true, "shop7", ""},
      {true, false, "shop7", ""},
      {true, true, "", ""},
      {true, true, "abcdefghijklmnopqrst", "abcdefghijklmnop"},  // the name's 16 bytes
  };
  const uint32_t net = rd_be32(pCfg->raw, kCfgNet1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    wr_be32(pCfg->raw, kCfgNet1, c.on ? (net | kNet1Ddns) : (net & ~kNet1Ddns));
    g_ddns_rec = tDdnsParms{};
    memcpy(g_ddns_rec.host, c.host, strlen(c.host));
    g_ddns_readable = c.readable;
    Event(kOptSystemInfo, kOptEvEnter, 0, false);
    ListDesc* l = sd_->curr_list;
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->items[5].text[0], "DDNS Domain");
    EXPECT_STREQ(l->items[5].text[1], c.shown);
  }
  wr_be32(pCfg->raw, kCfgNet1, net);
  MENU_ResetNetOps();
}

TEST_F(sys_setup_page, Brand85SwitchesTheInterfaceWithoutAReboot) {
  const uint32_t brand = sd_->brand_id;
  sd_->brand_id = 85;
  wr_be32(pCfg->raw, kCfgSysFlags, 0x1);
  testing::internal::CaptureStdout();
  // On this brand Apply returns 1 and not 99: the switch is made at once, with no question and no
  // exit. The word goes from 0x1 to 0x2000, and the start line printed to the console must not
  // contain the token.
  EXPECT_EQ(Apply(kOptUserInterface, 1), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2000u);
  EXPECT_NE(out.find("Start GUI ["), std::string::npos);
  EXPECT_NE(out.find(" -n 559 "), std::string::npos) << out;
  EXPECT_EQ(out.find(DVR_GuiToken()), std::string::npos);
  EXPECT_EQ(Apply(kOptUserInterface, 0), 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0u);
  EXPECT_TRUE(exits().empty());
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
  sd_->brand_id = brand;
}

TEST_F(sys_setup_page, LanguageChangeRebuildsTheTreeOnThePage) {
  const uint8_t lang = pCfg->raw[kCfgLanguage];
  OptDesc* page = GetOptPtr(kOptSystemSetup);
  sd_->mon[0].cur_node = page;
  // The byte is written behind the menu's back. The option can show 5 only if the language change
  // loads the items again.
  pCfg->raw[kCfgByte2170] = 5;
  Event(kOptLanguage, kOptEvChanged, 8);
  EXPECT_EQ(Value(kOptRemoteId), 5);  // every item loaded again
  // The page pointer taken before the change must still be the current node and the registered
  // option afterwards, so the rebuild may not move the user off the page or leave a stale pointer.
  EXPECT_EQ(sd_->mon[0].cur_node, page);
  EXPECT_EQ(GetOptPtr(kOptSystemSetup), page);
  pCfg->raw[kCfgLanguage] = lang;
}

TEST_F(sys_setup_page, GpsPortSelectionWarnsFirstAndStoresOnItsPageOnly) {
  sd_->mon[0].cur_node = GetOptPtr(kOptGpsSetup);
  EXPECT_EQ(Event(kOptGpsPortSelection, kOptEvEnter, 0, false, 0), 99);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_MenuNotice);
  // The state before the notice is kept in prev_state, which gives the notice a way back to the
  // menu.
  EXPECT_EQ(sd_->mon[0].prev_state.load(), &StateFunc_Menu);
  EXPECT_NE(SIM_ScreenText(0, false).find("A valid port must be assigned"), std::string::npos);

  uint8_t* b = pCfg->raw;
  // The ports of all four users and the dial-out word are cleared before the table is reset, so
  // that no other user holds the serial port when GPS asks for it.
  b[kCfgDialPort] = b[kCfgGpsPort] = b[kCfgPosPort] = b[kCfgMobilePort] = 0;
  wr_be32(b, kCfgDialOut, 0);
  DVR_ResetPortTable();
  struct Case {
    int node;
    // The same Apply is ignored while the current node is the GPS setup page and stored on the
    // port selection page. The refused case runs first, while the byte is still 0. Menu value 3 is
    // stored as 1, and the Load below turns 1 back into 3.
    int stored;
  } cases[] = {{kOptGpsSetup, 0}, {kOptGpsPortSelection, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    sd_->mon[0].cur_node = GetOptPtr(c.node);
    Apply(kOptGpsSerialPort, 3);  // "GPS" on the serial port
    EXPECT_EQ(b[kCfgGpsPort], c.stored);
  }
  Load(kOptGpsSerialPort);
  EXPECT_EQ(Value(kOptGpsSerialPort), 3);
}

TEST_F(sys_setup_page, GpsOffSkipsItsItemsAndTheSpeedAlarm) {
  // Off comes first, so the second pass also shows that loading with GPS on clears the disabled
  // marks again.
  for (int on : {0, 1}) {
    pCfg->raw[kCfgGpsEnable] = static_cast<uint8_t>(on);
    Load(kOptGps);
    for (int id : {kOptGpsInfoDisplay, kOptSpeedUnit, kOptShowWayPointInfo, kOptOverSpeedSetup})
      EXPECT_EQ(GetOptPtr(id)->disabled, on ? 0 : 1) << id;
  }
}

TEST_F(sys_setup_page, AnAudioModuleForcesLiveAndPlaybackAudio) {
  // With a module the stored setting 2 is forced to 1 and the output item is disabled. Without one
  // the 2 stays, and the mark left by the first pass has to go.
  for (uint8_t module : {1, 0}) {
    SCOPED_TRACE(int(module));
    sd_->audio_module = module;
    pCfg->raw[kCfgAudioSetting] = 2;
    Event(kOptSystemSetup, kOptEvEnter, 0, false);
    EXPECT_EQ(pCfg->raw[kCfgAudioSetting], module ? 1 : 2);
    EXPECT_EQ(GetOptPtr(kOptAudioOutput)->disabled, module);
  }
}

TEST_F(sys_setup_page, SpeedUnitRebuildsTheTreeOnThePage) {
  OptDesc* page = GetOptPtr(kOptGpsSetup);
  sd_->mon[0].cur_node = page;
  pCfg->raw[kCfgSpeedUnit] = 0;
  // Brings the unit texts in line with the byte just written, so the test starts from a known text
  // whatever unit was set before.
  UpdateOptUnitText(sd_);
  EXPECT_STREQ(GetOptPtr(kOptSpeedLimit)->v.sep, g_SpeedUnits[0][0]);
  pCfg->raw[kCfgByte2170] = 7;
  Apply(kOptSpeedUnit, 1);
  EXPECT_EQ(pCfg->raw[kCfgSpeedUnit], 1);
  EXPECT_STREQ(GetOptPtr(kOptSpeedLimit)->v.sep, g_SpeedUnits[0][1]);
  EXPECT_EQ(Value(kOptRemoteId), 7);  // every item loaded again
  EXPECT_EQ(sd_->mon[0].cur_node, page);
}

// Model 8 halves the record rate for IP channels: the question says so
// and ENTER reloads the record defaults at the normal rate.
TEST_F(sys_setup_page, Model8AsksToHalveTheRateBeforeIpChannels) {
  // The halving question needs model 8, rate mode 2 and a count above 0. With mode 1 the plain
  // question comes, yet ENTER still removes the marker file. With count 0, or on model 16, both
  // the marker and the rate mode stay.
  struct Case {
    uint32_t model;
    int8_t rate_mode;
    int count;
    const char* question;
    bool marker_kept;
    int8_t rate_after;
  } cases[] = {{8, 2, 2, "Max PPS will become half", false, 1},
               {8, 1, 2, "DVR must reboot", false, 1},
               {8, 2, 0, "DVR must reboot", true, 2},
               {16, 2, 2, "DVR must reboot", true, 2}};
  const std::string marker = ROOT_ResolveForWrite("/mtd1/run_240cif.chk");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.rate_mode) + "/" + std::to_string(c.count));
    sd_->model_id = c.model;
    sd_->frame_rate_mode = c.rate_mode;
    sd_->mon[0].cur_state = &StateFunc_Menu;
    // The stored count must differ from the one applied, or no question would come: 0 is stored
    // before applying 2, and 1 before applying 0.
    pCfg->raw[kCfgByte2932] = c.count ? 0 : 1;
    ASSERT_TRUE(testutil::WriteFile(marker, "1"));
    Load(kOptIpCamCount);
    EXPECT_EQ(Apply(kOptIpCamCount, c.count), 99);
    EXPECT_NE(SIM_ScreenText(0, false).find(c.question), std::string::npos);
    exits().clear();
    EXPECT_EQ(Key(kKeyEnter), 1);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.marker_kept);
    EXPECT_EQ(sd_->frame_rate_mode, c.rate_after);
    EXPECT_EQ(pCfg->raw[kCfgByte2932], c.count);
    EXPECT_EQ(exits().size(), 1u);
  }
}

// A front end that never lets go holds the page at most 19 s.
TEST_F(sys_setup_page, Brand85WaitsForTheFrontEndAtMost19Seconds) {
  const uint32_t brand = sd_->brand_id;
  sd_->brand_id = 85;
  tIPC stuck{};
  // An active send thread makes the link look busy, and nothing here ever clears it, so the wait
  // can end only by its limit.
  stuck.CommandIPC.SendThread.active = 1;
  sd_->mon[0].ipc = &stuck;
  wr_be32(pCfg->raw, kCfgSysFlags, 0x2000);
  CLK_FakeEnable({1700000000, 0});
  // The fake clock moves on by itself, so the wait passes without taking 19 real seconds. It is
  // switched off only after the waited time has been read from it.
  CLK_FakeAutoAdvance(true);
  const int64_t start = CLK_MonoMs();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Apply(kOptUserInterface, 0), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const int64_t waited = CLK_MonoMs() - start;
  CLK_FakeDisable();
  sd_->mon[0].ipc = nullptr;
  sd_->brand_id = brand;
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0u);
  // The countdown prints 19 down to 1 and never 0. The flag is cleared and Apply returns 1
  // although the link was still busy at the end.
  EXPECT_NE(out.find("Waiting for disconnect... [19]"), std::string::npos);
  EXPECT_NE(out.find("Waiting for disconnect... [1]\n"), std::string::npos);
  EXPECT_EQ(out.find("Waiting for disconnect... [0]"), std::string::npos);
  EXPECT_LE(waited, 19000);
  EXPECT_GE(waited, 18000);
}

}  // namespace
