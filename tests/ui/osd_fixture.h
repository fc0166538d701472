// A stand-in FPGA with a fresh grid, the text grid initialised, and a
// front end whose link a test switches on and whose sends it counts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fpga.h"
#include "board/main_board.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "ui/ipc_link.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/fpga_console.h"
#include "sim/fpga_device.h"
#include "sim/mem_window.h"
#include "test_util.h"
#include "ui/gui_presence.h"
#include "ui/osd_text.h"

namespace osdtest {

struct Sent {
  std::string text;  // "(none)" for a removal
  int colour, buttons, flags, prio;
};

class OsdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(root_ / "board/settings", "fpga.wd_bite = journal\n");
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    MainBoardFd = DVR_GetMainBoardFd();  // the core's copy, which board requests use
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaReset();
    sd_ = DVR_GetStateDesc();
    saved_ = *pCfg;
    saved_model_ = sd_->model_id;
    sd_->model_id = 0;
    sd_->cur_mon = 0;
    sd_->gui_shutdown = 0;
    for (MonDesc& m : sd_->mon) m.ipc = nullptr, m.cur_node = nullptr;
    pCfg->raw[kCfgLanguage] = 0;
    gOsdTopRow = 3, gOsdBottomRow = 26, gOsdRowShift = 0;
    OsdBufInit(sd_, 23);
    OsdClearScreen(0, 3, 0, 0, 0, 0);
    UI_ResetGuiLinkOps();
    sent_.clear();
    self_ = this;
    SIM_FpgaClearTrace();
    SIM_ClearCoreBoardRequests();
  }
  void TearDown() override {
    MainBoardFd = -1;
    DVR_CloseMainBoardDevice();
    UI_ResetGuiLinkOps();
    for (MonDesc& m : sd_->mon) m.ipc = nullptr, m.cur_node = nullptr;
    sd_->model_id = saved_model_;
    *pCfg = saved_;
    self_ = nullptr;
  }
  // Monitor 0's front end configured (model 8) with its link up; sends
  // succeed unless send_ok is false.
  void FrontEndOwns(bool send_ok = true) {
    sd_->model_id = 8;
    sd_->mon[0].ipc = &link_;
    send_ok_ = send_ok;
    UI_GuiLinkOps()->IPC_IsConnected = [](tIPC*, int) { return 1; };
    UI_GuiLinkOps()->IPC_SendShowMessage = [](tIPC*, const char* text, int colour, int buttons, int flags,
                                              int prio) {
      self_->sent_.push_back({text ? text : "(none)", colour, buttons, flags, prio});
      return self_->send_ok_ ? 0 : -1;
    };
  }
  // Bytes the grid writer wrote since the last clear of the trace.
  static int PushedBytes() {
    int n = 0, block = -1;
    for (const SimFpgaAccess& a : SIM_FpgaTrace()) {
      if (a.port == 'b') block = a.value;
      if (a.port == 'd' && a.write && block >= 0x10 && block % 32 < 0x1E) ++n;
    }
    return n;
  }
  static std::vector<std::string> Rows(int mon = 0) {
    std::vector<std::string> rows;
    const std::string all = SIM_ScreenText(mon, false);
    size_t from = 0;
    for (size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1)
      rows.push_back(all.substr(from, nl - from));
    return rows;
  }
  static uint8_t Attr(int mon, int col, int row) {
    const int c = col + 45 * row;
    return SIM_FpgaReg(0x10 + 32 * mon + c / 128, 2 * (c % 128));
  }

  testutil::TempRoot root_;
  StateDesc* sd_ = nullptr;
  tDVRConfig saved_{};
  uint32_t saved_model_ = 0;
  tIPC link_{};
  bool send_ok_ = true;
  std::vector<Sent> sent_;
  static inline OsdFixture* self_ = nullptr;
};

}  // namespace osdtest
