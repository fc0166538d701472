#include "board/fpga.h"

#include <gtest/gtest.h>

#include "hal/hal_board.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// The revision is the board's: what it serves, 0 where it serves nothing.
TEST(Fpga, BoardRevisionComesFromTheBoard) {
  testutil::TempRoot root;
  struct Case {
    const char* settings;
    int rev;
  } cases[] = {
      {"", 0},
      {"board.rev = 245\n", 245},
      {"board.rev = 0xF4\n", 244},
  };
  for (const Case& c : cases) {
    testutil::WriteFile(root.path() + "/board/settings", c.settings);
    SIM_ReloadSettings();
    EXPECT_EQ(fpga_get_board_rev(), c.rev) << c.settings;
  }
  HAL_ResetBoard();
  EXPECT_EQ(fpga_get_board_rev(), 0);  // no board installed
  SIM_InstallBoard();
}

}  // namespace
