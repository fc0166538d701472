// The System Setup page with the stand-in front end connected to monitor 0:
// the language reaches it, and brand 85 shuts it down on the way back to
// the text interface.
#include <gtest/gtest.h>

#include <thread>

#include "menu/callback_sys_setup.h"
#include "rec_page_fixture.h"
#include "sim/sim_front_end.h"
#include "ui/ipc_link.h"

namespace {

class sys_setup_fe : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    MENU_InstallOps();
    saved_monbits_ = sd_->monbits_on;
    sd_->model_id = 8;  // a unit whose monitor 0 the front end may own
    sd_->monbits_on = 1;
    sd_->mon[0].cur_state = &StateFunc_Menu;
    sd_->mon[0].cur_node = GetOptPtr(kOptSystemSetup);
    link_ = IPC_Create(sd_, 0);
    ASSERT_NE(link_, nullptr);
    sd_->mon[0].ipc = link_;
    ASSERT_TRUE(testutil::WaitUntil([&] { return IPC_IsAllListening(sd_) == 1; }));
    ASSERT_EQ(fe_.Connect(0), 0);
    ASSERT_EQ(IPC_IsConnected(link_, 30), 1);
  }
  void TearDown() override {
    fe_.Close();
    sd_->mon[0].ipc = nullptr;
    IPC_Destroy(link_);
    IPC_CloseTriggerLog();
    sd_->monbits_on = saved_monbits_;
    RecPage::TearDown();
  }
  bool WaitCount(uint32_t command, size_t n) {
    return fe_.WaitFor([&](const std::vector<FeMessage>& ms) {
      size_t c = 0;
      for (const FeMessage& m : ms) c += m.endpoint == kFeCommand && m.hdr.command == command;
      return c >= n;
    });
  }

  tIPC* link_ = nullptr;
  SimFrontEnd fe_;
  uint32_t saved_monbits_ = 0;
};

TEST_F(sys_setup_fe, LanguageLoadAndChangeReachTheFrontEnd) {
  const uint8_t lang = pCfg->raw[kCfgLanguage];
  Load(kOptLanguage);
  EXPECT_TRUE(WaitCount(kIPC_ChTables, 1));
  EXPECT_TRUE(WaitCount(kIPC_LanguageLoaded, 1));
  Event(kOptLanguage, kOptEvChanged, 8);
  EXPECT_TRUE(WaitCount(kIPC_LanguageLoaded, 2));
  EXPECT_EQ(pCfg->raw[kCfgLanguage], 8);
  pCfg->raw[kCfgLanguage] = lang;
}

TEST_F(sys_setup_fe, Brand85BackToTextShutsTheFrontEndDownAndWaitsForIt) {
  const uint32_t brand = sd_->brand_id;
  sd_->brand_id = 85;
  wr_be32(pCfg->raw, kCfgSysFlags, 0x2000);
  // The front end leaves when told to, as the real one does.
  std::thread leaver([&] {
    if (WaitCount(kIPC_GuiShutdown, 1)) fe_.Close();
  });
  EXPECT_EQ(Apply(kOptUserInterface, 0), 1);
  leaver.join();
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgSysFlags), 0u);
  EXPECT_EQ(IPC_IsLinkBusy(link_), 0) << "the page waits until the front end is gone";
  EXPECT_TRUE(exits().empty());
  sd_->brand_id = brand;
}

}  // namespace
