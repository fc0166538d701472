// What the menus answer the layers below once they start: the board's hides
// by label, and the network page's LAN rows after eth0 came up late.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "board/board_up_ops.h"
#include "common/clock.h"
#include "core/supervision.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "net_page_fixture.h"

namespace {

class board_rows : public nettest::NetPage {
 protected:
  void SetUp() override {
    NetPage::SetUp();
    MENU_InstallOps();
  }
  void TearDown() override {
    SUP_ResetOps();
    NetPage::TearDown();
  }
  bool Hidden(const char* label) {
    return OptHiddenFor(FindOptByName(label), sd_->model_idx, sd_->brand_idx);
  }
};

TEST_F(board_rows, TheBoardHidesAndShowsOneItemByItsLabel) {
  tBoardUpOps* up = BOARD_UpOps();
  ASSERT_FALSE(Hidden("Simultaneous Output"));
  EXPECT_EQ(up->DVR_SetOptHidden("Simultaneous Output", 1), 0);
  EXPECT_TRUE(Hidden("Simultaneous Output"));
  EXPECT_EQ(up->DVR_SetOptHidden("Simultaneous Output", 0), 0);
  EXPECT_FALSE(Hidden("Simultaneous Output"));
  EXPECT_EQ(up->DVR_SetOptHidden("No Such Item", 1), -1);
  EXPECT_EQ(up->DVR_SetOptHidden(nullptr, 1), -1);

  // A label two records carry names neither: both stay as they were.
  std::map<std::string, int> uses;
  const char* twice = nullptr;
  for (int i = 0; i < kMenuRecCount && !twice; ++i)
    if (const OptDesc* o = kMenuRecs[i].rec; o && *OptName(o) && ++uses[OptName(o)] == 2) twice = OptName(o);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(up->DVR_SetOptHidden(twice, 1), -1) << twice;
  for (int i = 0; i < kMenuRecCount; ++i)
    if (const OptDesc* o = kMenuRecs[i].rec; o && strcmp(OptName(o), twice) == 0) {
      EXPECT_FALSE(OptHiddenFor(o, sd_->model_idx, sd_->brand_idx)) << twice;
    }
}

// eth0 without an address at start: once a restart brings it up, the LAN
// page shows the address the link got.
TEST_F(board_rows, TheLanPageFollowsAnEth0Restart) {
  nettest::S().links["LAN"] = {{{192, 168, 7, 20}, {255, 255, 255, 0}, {192, 168, 7, 1}, {192, 168, 7, 2}}};
  PutAddr(kOptLanIp, {0, 0, 0, 0});
  wr_be32(pCfg->raw, kCfgNet1, kNetTypeLan);
  tSuperState st;
  st.eth0_retry = 1;
  CLK_FakeEnable({1800000000, 0});
  CLK_FakeAutoAdvance(true);
  DVR_SupervisionPass(&st);
  CLK_FakeDisable();
  EXPECT_EQ(st.eth0_retry, 0);
  EXPECT_TRUE(Journal("ifup eth0"));
  EXPECT_EQ(Addr(kOptLanIp), (nettest::Quad{192, 168, 7, 20}));
  EXPECT_EQ(Addr(kOptLanNetmask), (nettest::Quad{255, 255, 255, 0}));
  EXPECT_EQ(Addr(kOptLanGateway), (nettest::Quad{192, 168, 7, 1}));
  EXPECT_EQ(Addr(kOptLanDns), (nettest::Quad{192, 168, 7, 2}));
}

}  // namespace
