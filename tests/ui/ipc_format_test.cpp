// The bytes of the front-end messages: header numbering and the monitor's
// state block.
#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/startup_channels.h"
#include "core/unit_config.h"
#include "test_util.h"
#include "ui/ipc_format.h"

namespace {

// Fills message headers in memory and reads them back, partly by field and partly by fixed byte
// offset, so that a moved field shows up even if the names still match. The tests write straight
// into the process-wide config and state, which the code under test reads. SetUp therefore copies
// what they change and TearDown puts it back for the next test.
class ipc_format : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_cfg_ = *pCfg;
    saved_mon_ = sd_->mon[0];
    saved_chnr_ = sd_->total_chnr;
    saved_ipmask_ = sd_->ipcam_mask;
  }
  void TearDown() override {
    *pCfg = saved_cfg_;
    // Also drops the pointers a test left in the monitor, such as cur_node aimed at a record on
    // the test's own stack.
    sd_->mon[0] = saved_mon_;
    sd_->total_chnr = saved_chnr_;
    sd_->ipcam_mask = saved_ipmask_;
  }
  tIPC_Header Header() {
    tIPC_Header h;
    IPC_InitHeader(&h, kIPC_State, 0, 1);
    IPC_FillMonitorState(&h.state, sd_, 0);
    return h;
  }

  StateDesc* sd_ = nullptr;
  tDVRConfig saved_cfg_{};
  MonDesc saved_mon_{};
  int8_t saved_chnr_ = 0;
  uint32_t saved_ipmask_ = 0;
};

TEST_F(ipc_format, MsgIdxWrapsAt8000) {
  tIPC_Header h;
  IPC_InitHeader(&h, kIPC_State, 0, 1);
  EXPECT_EQ(std::string(h.id, 2), "@6");
  // The counter outlives a single header, so its start depends on what ran earlier. With one step
  // per call, 8000 calls cover a whole cycle and are sure to meet 7997.
  for (int i = 0; i < 8000 && h.msg_idx != 7997; ++i) IPC_InitHeader(&h, kIPC_State, 0, 1);
  ASSERT_EQ(h.msg_idx, 7997u);
  uint32_t seen[4];
  for (uint32_t& s : seen) {
    IPC_InitHeader(&h, kIPC_ClockHide, 2, 3);
    s = h.msg_idx;
  }
  EXPECT_EQ(std::vector<uint32_t>(seen, seen + 4), (std::vector<uint32_t>{7998, 7999, 0, 1}));
  EXPECT_EQ(h.command, kIPC_ClockHide);
  EXPECT_EQ(h.part, 2);
  EXPECT_EQ(h.parts, 3);
  EXPECT_EQ(h.bodysize, 0u);
  EXPECT_EQ(sizeof(tIPC_Header) + kIPC_BodySize, 20856u);
}

TEST_F(ipc_format, MenuIdsByMenuState) {
  OptDesc menu{}, child{};
  menu.kind = kOptSubmenu;
  menu.id = 199;
  child.id = 200;
  struct Case {
    const char* what;
    OptDesc* node;
    OptDesc* cursor;
    int32_t menu_id, child_id;
  } cases[] = {
      {"outside a menu", nullptr, nullptr, -1, -1},
      {"menu without a selected child", &menu, nullptr, 199, 0},
      {"menu with a selected child", &menu, &child, 199, 200},
  };
  // An absent node gives -1 for both ids, but a menu with no cursor gives child 0, so the two
  // cases stay distinguishable.
  for (const Case& c : cases) {
    menu.p.cursor = c.cursor;
    sd_->mon[0].cur_node = c.node;
    const tIPC_Header h = Header();
    int32_t at28, at32;
    memcpy(&at28, reinterpret_cast<const uint8_t*>(&h) + 28, 4);
    memcpy(&at32, reinterpret_cast<const uint8_t*>(&h) + 32, 4);
    EXPECT_EQ(at28, c.menu_id) << c.what;
    EXPECT_EQ(at32, c.child_id) << c.what;
  }
}

TEST_F(ipc_format, PanesAndIpChannels) {
  MonDesc& m = sd_->mon[0];
  m.cur_node = nullptr;
  for (int i = 0; i < 32; ++i) m.ch_order[i] = static_cast<uint8_t>(31 - i);
  m.sp_mode_idx = 5;
  m.win_cnt[5] = 16;
  m.ch_list[5] = m.ch_order;
  sd_->total_chnr = 32;
  // IP channels 8-11 and 16-31; of those with their record on, only 0-15 fit.
  sd_->ipcam_mask = 0xFFFF0F00u;
  // Channel 10 is the one IP channel switched off: the low half of the mask, 0x0F00, loses bit 10
  // (0x0400) and leaves the 0x0B00 expected at byte 90. The full mask is still sent unfiltered.
  for (int ch = 0; ch < 32; ++ch) wr_be32(DVR_GetIPCamCfg(ch), kIpCamFlags, ch == 10 ? 0 : 1);
  const tIPC_Header h = Header();
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  EXPECT_EQ(h.state.pane_cnt, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[56 + i], 31 - i) << "pane " << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(b[56 + i], 0) << "pane " << i;
  uint16_t ip;
  memcpy(&ip, b + 90, 2);
  EXPECT_EQ(ip, 0x0B00);
  EXPECT_EQ(h.state.ipcam_mask, 0xFFFF0F00u);
}

}  // namespace
