// A root whose stand-in board serves the main board device, the I2C chips,
// "/dev/sm502" and the FPGA window; a fresh board record, fresh failure
// counters and recorders in the board's upward table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_rec.h"
#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "board/fpga.h"
#include "board/i2c_dev.h"
#include "board/main_board.h"
#include "board/sm502.h"
#include "common/state/state_desc.h"
#include "sim/board.h"
#include "sim/fpga_device.h"
#include "sim/i2c_chips.h"
#include "sim/main_board_device.h"
#include "sim/mem_window.h"
#include "sim/sm502_device.h"
#include "test_util.h"

namespace boardio {

// Log of what the code under test sends upward through the board table. SetUp assigns a new one
// for each test, so gui is back at 0 and calls is empty before the recorders are installed.
struct UpRecord {
  int gui = 0;  // what DVR_IsGuiMode answers
  std::vector<std::string> calls;
};
// The recorder lambdas capture nothing, so they reach their log through this accessor. Being
// inline, it yields the same object in every source file that includes the header.
inline UpRecord& Up() {
  static UpRecord r;
  return r;
}

class BoardIoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file has to be on disk before the reload reads it. The text from Settings()
    // follows the fixed line.
    testutil::WriteFile(root_ / "board/settings", "fpga.wd_bite = journal\n" + Settings());
    SIM_ReloadSettings();
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_EQ(SIM_RegisterMemWindow(), 0);
    ASSERT_EQ(fpga_open(), 0);
    SIM_FpgaReset();
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    SIM_I2CFailNext(0);
    SIM_I2CClearTrace();
    SIM_Sm502Reset();
    for (int a = 0; a < 256; ++a) DVR_SetI2CDevState(a, 0);
    sd_ = DVR_GetStateDesc();
    br_ = DVR_InitBoardRec(sd_);
    ASSERT_GE(DVR_OpenSm502(br_), 0);
    Up() = UpRecord{};
    // Back to defaults first, so that just the four entries replaced below differ from them.
    BOARD_ResetUpOps();
    tBoardUpOps* ops = BOARD_UpOps();
    // This answer belongs to the CFG table and not to the board table, which is why TearDown
    // resets both.
    CFG_UiOps()->DVR_IsGuiMode = [](int, int) { return Up().gui; };
    ops->DVR_SendGuiDisplayUpdate = [](int mon, int arg) {
      Up().calls.push_back("update " + std::to_string(mon) + " " + std::to_string(arg));
    };
    ops->DVR_AdjustMonitorMenus = [](uint32_t bits) {
      Up().calls.push_back("menus " + std::to_string(bits));
    };
    ops->OsdShowMessageBox = [](int mon, int, int, int, int, const char* text) {
      Up().calls.push_back("box " + std::to_string(mon) + " " + text);
      return 0;
    };
    ops->ProgExitRoutine = [](uint32_t type, int flags) {
      Up().calls.push_back("exit " + std::to_string(type) + " " + std::to_string(flags));
    };
  }
  void TearDown() override {
    DVR_CloseSm502(br_);
    DVR_CloseMainBoardDevice();
    BOARD_ResetUpOps();
    CFG_ResetUiOps();
    // The state descriptor is not created per test, so its board_rec is cleared once the devices
    // are closed.
    sd_->board_rec = nullptr;
  }
  // Override to add settings lines; it is called from SetUp, when the derived override is already
  // in effect.
  virtual std::string Settings() { return ""; }
  // Joins the reply lines, each ended by a newline. The status of SIM_Execute is dropped, so a
  // failing command shows only through its text, and a silent one gives "".
  std::string Console(const std::string& line) {
    std::vector<std::string> reply;
    SIM_Execute(line, &reply);
    std::string out;
    for (const std::string& r : reply) out += r + "\n";
    return out;
  }
  // (register, value) pairs one chip took, in order.
  static std::vector<std::pair<int, int>> Writes(int addr) {
    std::vector<std::pair<int, int>> out;
    for (const SimChipWrite& w : SIM_I2CChipJournal(addr)) out.emplace_back(w.reg, w.val);
    return out;
  }
  testutil::TempRoot root_{false};
  StateDesc* sd_ = nullptr;
  tBoardRec* br_ = nullptr;
};

}  // namespace boardio
