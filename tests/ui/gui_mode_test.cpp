// Whether the front end owns a monitor, with stand-in link states.
#include <gtest/gtest.h>

#include "osd_fixture.h"
#include "ui/gui_presence.h"

namespace {

class gui_mode : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    up_ = ready_ = updates_ = 0;
    UI_GuiLinkOps()->IPC_IsConnected = [](tIPC* ep, int) { return up_ >> Index(ep) & 1; };
    UI_GuiLinkOps()->IPC_IsReady = [](tIPC* ep) { return ready_ >> Index(ep) & 1; };
    UI_GuiLinkOps()->IPC_SendDisplayUpdate = [](tIPC* ep, int value, int prio) {
      updates_ += 1 << Index(ep);
      return value == 7 && prio == 1 ? 0 : -1;
    };
    for (int m = 0; m < kMaxMonitors; ++m) sd_->mon[m].ipc = &links_[m];
  }
  static int Index(tIPC* ep) { return static_cast<int>(ep - links_); }
  static inline tIPC links_[kMaxMonitors];
  static inline int up_, ready_, updates_;  // bit m: monitor m's link
};

TEST_F(gui_mode, AnswersByMaskAndMonitor) {
  struct Case {
    const char* what;
    uint32_t model;
    int up, ready;
    int mon, mask, want;
  } cases[] = {
      {"model 8, link down, owns", 8, 0, 0, 0, 3, 0},
      {"model 8, link down, configured", 8, 0, 0, 0, 1, 1},
      {"model 8, link up, owns", 8, 1, 0, 0, 3, 1},
      {"owns but not ready", 8, 1, 0, 0, 7, 0},
      {"owns and ready", 8, 1, 1, 0, 7, 1},
      {"ready alone", 0, 0, 1, 0, 4, 1},
      {"monitor 2 configured", 8, 4, 4, 2, 1, 0},
      {"any monitor, first connected is 3", 0, 1 << 3 | 1 << 5, 0, 12, 2, 2},
      {"any monitor, configured first", 6, 1 << 3, 0, 12, 3, 1},
      {"any monitor, none ready", 0, 0xFFF, 0, 12, 4, 0},
      {"current monitor", 8, 1, 0, -1, 3, 1},
  };
  for (const Case& c : cases) {
    sd_->model_id = c.model;
    up_ = c.up, ready_ = c.ready;
    EXPECT_EQ(DVR_IsGuiMode(c.mon, c.mask), c.want) << c.what;
    sd_->gui_shutdown = 1;
    EXPECT_EQ(DVR_IsGuiMode(c.mon, c.mask), 0) << c.what << " after shut-down";
    sd_->gui_shutdown = 0;
  }
  // The display flag configures the front end on other models too.
  sd_->model_id = 0;
  EXPECT_EQ(DVR_IsGuiMode(0, 1), 0);
  pCfg->raw[kCfgSysFlags + 2] |= 0x20;  // 0x2000 of the big-endian word
  EXPECT_EQ(DVR_IsGuiMode(0, 1), 1);
  // A monitor without a link object is never connected or ready.
  sd_->mon[0].ipc = nullptr;
  up_ = ready_ = 1;
  EXPECT_EQ(DVR_IsGuiMode(0, 2), 0);
  EXPECT_EQ(DVR_IsGuiMode(0, 4), 0);
}

TEST_F(gui_mode, DisplayUpdatesGoToLinkedMonitors) {
  sd_->model_id = 8;
  up_ = 1;
  EXPECT_EQ(DVR_SendGuiDisplayUpdate(12, 7), 0);
  EXPECT_EQ(updates_, 1);  // only monitor 0 is ever owned
  updates_ = 0;
  EXPECT_EQ(DVR_SendGuiDisplayUpdate(3, 7), 0);  // a named monitor's link, whatever the mask
  EXPECT_EQ(updates_, 1 << 3);
  sd_->mon[4].ipc = nullptr;
  EXPECT_EQ(DVR_SendGuiDisplayUpdate(4, 7), -1);
  sd_->cur_mon = 5;
  updates_ = 0;
  DVR_SendGuiDisplayUpdate(-1, 7);
  EXPECT_EQ(updates_, 1 << 5);
}

}  // namespace
