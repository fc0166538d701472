// The exit routine's front-end rows as the interface installs them: the
// exit command reaches every monitor that is on and has a link, and the
// redraw requests of the monitors that are on are cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/state/state_desc.h"
#include "core/prog_exit.h"
#include "ui/ipc_link.h"
#include "ui/ui_install.h"

namespace {

std::vector<std::pair<int, uint32_t>> g_sent;  // (monitor, command)
int g_arg = -1;

int record_cmd(tIPC_Endpoint* ep, uint32_t command, int arg) {
  g_sent.emplace_back(ep->monitor, command);
  g_arg = arg;
  return 1;
}

class ExitRows : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_on_ = sd_->monbits_on;
    for (int m = 0; m < 3; ++m) {
      saved_[m] = {sd_->mon[m].ipc, sd_->mon[m].redraw};
      links_[m].CommandIPC.monitor = m;
      links_[m].CommandIPC.IPC_SendSpecialCmd = record_cmd;
    }
    g_sent.clear();
    UI_InstallOps();
  }
  void TearDown() override {
    sd_->monbits_on = saved_on_;
    for (int m = 0; m < 3; ++m) {
      sd_->mon[m].ipc = saved_[m].first;
      sd_->mon[m].redraw = saved_[m].second;
    }
    PEX_ResetOps();
  }
  StateDesc* sd_ = nullptr;
  uint32_t saved_on_ = 0;
  std::pair<tIPC*, int32_t> saved_[3];
  tIPC links_[3]{};
};

TEST_F(ExitRows, FrontEndExitGoesToMonitorsThatAreOnWithALink) {
  sd_->monbits_on = 0b011;  // monitor 2 is off
  sd_->mon[0].ipc = &links_[0];
  sd_->mon[1].ipc = nullptr;  // on, no link
  sd_->mon[2].ipc = &links_[2];
  PEX_Ops()->SendFrontEndExit(0x1000FFF0, 1);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], std::make_pair(0, uint32_t{0x1000FFF0}));
  EXPECT_EQ(g_arg, 1);
}

TEST_F(ExitRows, RedrawRequestsOfMonitorsThatAreOnAreCleared) {
  sd_->monbits_on = 0b101;
  for (int m = 0; m < 3; ++m) sd_->mon[m].redraw = 7;
  PEX_Ops()->ClearRedrawAll();
  EXPECT_EQ(sd_->mon[0].redraw, 0);
  EXPECT_EQ(sd_->mon[1].redraw, 7);
  EXPECT_EQ(sd_->mon[2].redraw, 0);
}

}  // namespace
