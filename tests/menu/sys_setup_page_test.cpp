// The System Setup page: the unit name and the host name it gives, the
// items kept in single bytes and bits, the language, and the two questions
// that save and reboot or put the item back.
#include <gtest/gtest.h>

#include <string>

#include "core/prog_exit.h"
#include "menu/callback_sys_setup.h"
#include "menu/disk_size.h"
#include "core/startup_frontend.h"
#include "ui/menu_draw.h"
#include "rec_page_fixture.h"

namespace {

class sys_setup_page : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    MENU_InstallOps();
    sd_->mon[0].cur_state = &StateFunc_Menu;
    saved_ip_ = pCfg->raw[kCfgByte2932];
  }
  void TearDown() override {
    pCfg->raw[kCfgByte2932] = saved_ip_;
    RecPage::TearDown();
  }
  void SetName(const char* name) {
    int size = 0;
    char* t = OptKbText(GetOptPtr(kOptUnitName), &size);
    ASSERT_NE(t, nullptr);
    memset(t, 0, static_cast<size_t>(size));
    memcpy(t, name, strnlen(name, static_cast<size_t>(size) - 1));
  }
  std::string StoredName() { return reinterpret_cast<const char*>(pCfg->raw + kCfgUnitName); }
  std::string HostFile() { return testutil::ReadFile(ROOT_ResolveForWrite("/etc/hostname")); }
  int32_t Key(uint32_t bit) {
    const uint64_t up = ~0ull, down = ~(static_cast<uint64_t>(bit) << 32);
    return sd_->mon[0].cur_state.load()->routine(down, up, 0, sd_);
  }
  uint8_t saved_ip_ = 0;
};

TEST_F(sys_setup_page, UnitNameKeptAsTypedHostNameCleaned) {
  SetName("Shop 1");
  Apply(kOptUnitName, GetOptPtr(kOptUnitName)->v.arg_vec[0]);
  EXPECT_EQ(StoredName(), "Shop 1");
  EXPECT_NE(HostFile().find("Shop-1"), std::string::npos);
  for (const char* bad : {"a\nup reboot", "x\"y", "back\\"}) {
    SCOPED_TRACE(bad);
    SetName(bad);
    Apply(kOptUnitName, GetOptPtr(kOptUnitName)->v.arg_vec[0]);
    EXPECT_EQ(StoredName(), "Shop 1");
  }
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
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  Event(kOptKeyBeep, kOptEvChanged, 0);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDstFlags), 3);
  Event(kOptKeyBeep, kOptEvChanged, 1);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgDstFlags), 1);
  wr_be32(pCfg->raw, kCfgSysFlags, 0x2000);
  Apply(kOptShowUnitName, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2040u);
}

TEST_F(sys_setup_page, LanguageConvertsTitlesOnlyToOrFromChinese) {
  const uint8_t lang = pCfg->raw[kCfgLanguage];
  struct Case {
    int from, to;
    bool converts;
  } cases[] = {{0, 1, true}, {1, 0, true}, {0, 8, false}, {8, 0, false}};
  uint8_t* title = pCfg->raw + CFG_CamRecOff(0) + kCamTitle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    pCfg->raw[kCfgLanguage] = static_cast<uint8_t>(c.from);
    memset(title, 0, 4);
    if (c.from == 1) memcpy(title, "A\0B", 3);
    else memcpy(title, "AB", 2);
    testing::internal::CaptureStdout();
    Event(kOptLanguage, kOptEvChanged, c.to);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pCfg->raw[kCfgLanguage], c.to);
    EXPECT_NE(out.find("Language Idx change to " + std::to_string(c.to)), std::string::npos);
    const bool wide = title[1] == 0 && title[2] == 'B';
    EXPECT_EQ(wide, c.converts ? c.to == 1 : c.from == 1);
  }
  pCfg->raw[kCfgLanguage] = lang;
}

TEST_F(sys_setup_page, UserInterfaceAsksThenSavesAndRebootsOrRestores) {
  wr_be32(pCfg->raw, kCfgSysFlags, 0x3);
  Load(kOptUserInterface);
  EXPECT_EQ(Value(kOptUserInterface), 0);
  EXPECT_EQ(Apply(kOptUserInterface, 1), 99);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_ConfirmUserInterface);
  EXPECT_NE(SIM_ScreenText(0, false).find("System will reboot"), std::string::npos);
  EXPECT_EQ(Key(kKeyEsc), 1);
  EXPECT_EQ(Value(kOptUserInterface), 0);
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_Menu);
  EXPECT_TRUE(exits().empty());
  Apply(kOptUserInterface, 1);
  EXPECT_EQ(Key(kKeyEnter), 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2000u);
  ASSERT_EQ(exits().size(), 1u);
  EXPECT_EQ(exits()[0].type, 0xFF000003u);
  EXPECT_EQ(exits()[0].flags, 1);
}

TEST_F(sys_setup_page, IpCameraCountAsksOnlyWhenItChanges) {
  pCfg->raw[kCfgByte2932] = 2;
  Load(kOptIpCamCount);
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
  wr_be32(pCfg->raw, kCfgWord2104, 0x80000001);
  Apply(kOptRelay2, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000001u);
  sd_->brand_id = 254;
  Apply(kOptRelay2, 1);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000041u);
  Load(kOptRelay2);
  EXPECT_EQ(Value(kOptRelay2), 1);
  Apply(kOptRelay2, 5);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgWord2104), 0x80000001u);
  sd_->brand_id = brand;
}

TEST_F(sys_setup_page, VersionTextsAndSystemInformation) {
  snprintf(sd_->model_name, sizeof sd_->model_name, "HX-16");
  snprintf(sd_->fw_version, sizeof sd_->fw_version, "4000.17");
  sd_->vstd = 1;
  Event(kOptVersionInfo, kOptEvEnter, 0, false);
  int size = 0;
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptModelName), &size), "HX-16");
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptVideoSystem), &size), "PAL");
  EXPECT_STREQ(OptKbText(GetOptPtr(kOptSoftware), &size), "4000.17");
  Event(kOptVideoSystem, kOptEvDisplayText, 0, false);
  EXPECT_STREQ(sd_->text_buf, "PAL");
  rectest::SetDisk(500ull << 30, 100ull << 30);
  Event(kOptSystemInfo, kOptEvEnter, 0, false);
  ListDesc* l = sd_->curr_list;
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 7);
  EXPECT_STREQ(l->items[0].text[1], "HX-16");
  EXPECT_STREQ(l->items[2].text[0], "Disk Capacity");
  EXPECT_STREQ(l->items[2].text[1], MENU_DiskCapacityText());
  EXPECT_NE(std::string(l->items[2].text[1]), "");
  rectest::DropDisks();
}

TEST_F(sys_setup_page, Brand85SwitchesTheInterfaceWithoutAReboot) {
  const uint32_t brand = sd_->brand_id;
  sd_->brand_id = 85;
  wr_be32(pCfg->raw, kCfgSysFlags, 0x1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Apply(kOptUserInterface, 1), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0x2000u);
  EXPECT_NE(out.find("Start GUI ["), std::string::npos);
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
  pCfg->raw[kCfgByte2170] = 5;
  Event(kOptLanguage, kOptEvChanged, 8);
  EXPECT_EQ(Value(kOptRemoteId), 5);  // every item loaded again
  EXPECT_EQ(sd_->mon[0].cur_node, page);
  EXPECT_EQ(GetOptPtr(kOptSystemSetup), page);
  pCfg->raw[kCfgLanguage] = lang;
}

}  // namespace
