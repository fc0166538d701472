// ctest-labels: ui
#include "ui/unit_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"

namespace {

TEST(unit_facts, RecResolutionBySizeBitsAndStandard) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  memset(pCfg->raw, 0, sizeof(pCfg->raw));
  // Bits 0x300 of the mode pick the size: 0x100 is 720 wide at full height, 0x200 is 352 wide at
  // half height, and 0 and 0x300 are 720 wide at half height. Standard 1 has 576 or 288 lines,
  // standard 0 has 480 or 240. 0xFFFFFCFF has both bits clear, so it counts as 0.
  struct Case {
    uint32_t mode;
    uint8_t vstd;
    uint32_t height, width;
  } cases[] = {
      {0x100, 0, 480, 720}, {0x100, 1, 576, 720}, {0x200, 0, 240, 352}, {0x200, 1, 288, 352},
      {0x000, 0, 240, 720}, {0x300, 1, 288, 720}, {0xFFFFFCFF, 1, 288, 720},  // other bits do not count
  };
  for (const Case& c : cases) {
    wr_be32(pCfg->raw, kCfgRecMode, c.mode);
    sd->vstd = c.vstd;
    uint32_t h = 0, w = 0;
    ASSERT_EQ(DVR_GetRecResolution(&h, &w), 0);
    EXPECT_EQ(h, c.height) << std::hex << c.mode << " " << int(c.vstd);
    EXPECT_EQ(w, c.width) << std::hex << c.mode << " " << int(c.vstd);
  }
  sd->vstd = 0;
}

}  // namespace
