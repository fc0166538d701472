/*
 * Checks how the menu tree is fitted to a unit: items are hidden, made read-only or given other
 * options by model, brand, vehicle power and connected monitors. The fixture builds and registers
 * a test tree, the tests set the unit's words in the shared state description, run an adjustment
 * and read the records back. Model and brand hiding is read through OptHiddenFor(), monitor hiding
 * through vis_hidden. Where a test looks at the linked page itself, the adjustment has to come
 * before InitMenu().
 */
#include "ui/menu_adjust.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_ops.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/opt_tables.h"
#include "fixtures/menu_test_tree.h"
#include "ui/menu_tables.h"
#include "ui/menu_tree.h"
#include "ui/ui_install.h"
#include "board/board_up_ops.h"

namespace {

// Table rows used for each unit here. The model id varies between cases while its row stays 1, so
// checks read the same row throughout.
constexpr uint32_t kModelIdx = 1, kBrandIdx = 5;

class menu_adjust : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    // Copies four neighbouring words in one go. This relies on model_id, brand_id, model_idx and
    // brand_idx lying in StateDesc in the order of Unit.
    saved_ = *reinterpret_cast<Unit*>(&sd_->model_id);
    sd_->model_idx = kModelIdx;
    sd_->brand_idx = kBrandIdx;
    sd_->total_chnr = 16;
    sd_->vehicle_power = 0;
    sd_->subsys = 0;
    root_ = MenuTestTree_Build();
    InitOptArray(root_);
  }
  void TearDown() override {
    FreeMenu(root_);
    for (OptDesc*& o : OptArray) o = nullptr;
    *reinterpret_cast<Unit*>(&sd_->model_id) = saved_;
    CFG_ResetUiOps();
  }
  // Labels hidden for the unit, in tree order.
  std::set<std::string> Hidden() {
    // A set merges equal labels, so the two "Dome Protocol" records count once here.
    std::set<std::string> out;
    for (OptDesc* o : OptArray)
      if (o && OptHiddenFor(o, kModelIdx, kBrandIdx)) out.insert(OptName(o));
    return out;
  }
  static OptDesc* N(const char* name) { return FindOptByName(name); }
  struct Unit {
    uint32_t model_id, brand_id, model_idx, brand_idx;
  };
  StateDesc* sd_ = nullptr;
  Unit saved_{};
  OptDesc* root_ = nullptr;
};

TEST_F(menu_adjust, HidingByModelAndBrand) {
  const std::set<std::string> kFull = {"IP Camera Support", "Call Monitor Dwell",
                                       "Call Monitor Schedule", "RS485 Setup", "Dome Protocol",
                                       "Dome ID", "IP Dome Protocol", "UPnP Setup"};
  struct Case {
    uint32_t model, subsys, brand;
    int8_t chnr;
    std::set<std::string> hidden;
  };
  const Case cases[] = {
      {0x60, 0, 0xE6, 16, {"Motion Detect Indicator", "Block Threshold"}},
      {8, 3, 0xE2, 16, {"IP Camera Support", "UPnP Setup"}},
      {8, 3, 2, 16, {}},
      {8, 4, 0xF9, 4, kFull},
      {8, 4, 2, 4, {"IP Camera Support"}},
      {8, 5, 7, 4, {"IP Camera Support", "Call Monitor Dwell", "Call Monitor Schedule"}},
      {8, 6, 7, 8, {"IP Camera Support"}},
      {8, 0, 7, 8, {"IP Camera Support", "Call Monitor Dwell", "Call Monitor Schedule",
                    "RS485 Setup", "Dome Protocol", "Dome ID", "IP Dome Protocol"}},
      {6, 0, 0xF3, 8, {"IP Camera Support", "Screen Center Adjust", "UPnP Setup", "RS485 Setup",
                       "LAN Select"}},
      {0x80, 0, 200, 8, {"IP Camera Support", "Screen Center Adjust", "UPnP Setup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.model << "/" << c.subsys << "/" << c.brand);
    // Hiding stays in the records, so each case needs a fresh tree: the third expects nothing
    // hidden right after the second hid two items.
    root_ = MenuTestTree_Build();
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(root_);
    sd_->model_id = c.model;
    sd_->subsys = c.subsys;
    sd_->brand_id = c.brand;
    sd_->total_chnr = c.chnr;
    AdjustMenuByModel(sd_);
    EXPECT_EQ(Hidden(), c.hidden);
  }
  // Both records labelled "Dome Protocol" go.
  sd_->model_id = 8;
  sd_->subsys = 0;
  AdjustMenuByModel(sd_);
  // Looked up by record id, since the label alone cannot tell the two apart.
  EXPECT_TRUE(OptHiddenFor(MenuTestTree_Rec(186), kModelIdx, kBrandIdx));
  EXPECT_TRUE(OptHiddenFor(MenuTestTree_Rec(188), kModelIdx, kBrandIdx));
}

TEST_F(menu_adjust, Brand12OffersOnlyTheFirstRecordMode) {
  sd_->model_id = 8;
  sd_->subsys = 3;
  sd_->brand_id = 12;
  AdjustMenuByModel(sd_);
  // A set bit takes an option away: 0x3E has bits 1 to 5 set, which leaves option 0. 0x600 below
  // takes away options 9 and 10.
  EXPECT_EQ(N("Record Mode")->brand_optmask[kBrandIdx], 0x3Eu);
  EXPECT_EQ(N("Record Mode")->readonly, 1);
  EXPECT_EQ(N("Record Format")->v.arg_vec[0], 2);
  EXPECT_EQ(N("Record Format")->readonly, 1);
  EXPECT_EQ(N("Preset Config")->brand_optmask[kBrandIdx], 0x600u);
}

TEST_F(menu_adjust, AlarmOutShowsOffOn) {
  sd_->model_id = 9;
  sd_->brand_id = 2;
  AdjustMenuByModel(sd_);
  OptDesc* o = N("Alarm Out");
  EXPECT_EQ(o->v.optlist, g_OnOffOpts);
  EXPECT_EQ(o->v.arg_max, 1);
  EXPECT_STREQ(o->v.optlist, "     OFF");
  // Labels are packed at a fixed step of 9 bytes, 8 characters and the terminator, so option 1
  // starts at 9.
  EXPECT_STREQ(o->v.optlist + 9, "      ON");
  EXPECT_STREQ(OptName(N("Admin Password")), "Admin Password");
}

TEST_F(menu_adjust, VehicleUnitKeepsItsPages) {
  for (uint8_t vehicle : {1, 0}) {
    SCOPED_TRACE(vehicle);
    root_ = MenuTestTree_Build();
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(root_);
    sd_->vehicle_power = vehicle;
    DVR_SetChannelMenuMasks(sd_);
    EXPECT_EQ(N("Channel Association")->v.arg_max, 15);
    for (const char* page : {"GPS Setup", "Over Speed Alarm Setup", "Mobile Internet Setup"})
      for (uint32_t row = 0; row < kOptModelRows; ++row)
        EXPECT_EQ(OptHiddenFor(N(page), row, kBrandIdx), vehicle == 0) << page << row;
    // 16 is bit 4, so without vehicle power option 4 of the list is taken away.
    EXPECT_EQ(N("LAN Select")->brand_optmask[kBrandIdx], vehicle ? 0u : 16u);
  }
}

TEST_F(menu_adjust, NoExtraOutputsLeaveOnlyTheVgaItems) {
  DVR_AdjustMonitorMenus(sd_, 0);
  InitMenu(root_, sd_, 0);
  std::vector<std::string> shown;
  const char* outputs[] = {"Main Monitor Output Select", "VGA Resolution", "VGA Frequency",
                           "2nd VGA Resolution", "2nd VGA Frequency", "2nd Main Monitor Schedule",
                           "2nd Main Monitor Dwell", "HDMI Resolution", "Call Monitor Dwell",
                           "Call Monitor Schedule", "Sec Call Monitor Dwell",
                           "Sec Call Monitor Schedule"};
  OptDesc* page = MenuTestTree_Rec(18);
  for (const char* name : outputs) {
    OptDesc* o = N(name);
    bool linked = false;
    OptDesc* c = page->p.child_head;
    // The children form a ring: the walk ends when next is the head again, and the limit of 100
    // stops it on a broken ring.
    for (int n = 0; c && n < 100; ++n, c = c->next) {
      if (c == o) linked = true;
      if (c->next == page->p.child_head) break;
    }
    if (linked) shown.push_back(name);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"VGA Resolution", "VGA Frequency"}));
  EXPECT_EQ(N("VGA Resolution")->brand_optmask[kBrandIdx], 16u);
}

// A second monitor switched on after the page was built with one: the
// items the first build took out come back.
TEST_F(menu_adjust, ItemsHiddenByABuildComeBackForTheSecondMonitor) {
  OptDesc* page = MenuTestTree_Rec(18);
  auto linked = [page](const char* name) {
    OptDesc* c = page->p.child_head;
    for (int n = 0; c && n < 100; ++n, c = c->next) {
      if (!strcmp(OptName(c), name)) return true;
      if (c->next == page->p.child_head) break;
    }
    return false;
  };
  DVR_AdjustMonitorMenus(sd_, 0);
  InitMenu(root_, sd_, 0);
  ASSERT_FALSE(linked("Main Monitor Output Select"));
  DVR_AdjustMonitorMenus(sd_, 2);
  // The flags are set first, then the page is freed and built again, as the linked ring comes from
  // the build.
  FreeMenu(root_);
  InitMenu(root_, sd_, 0);
  EXPECT_TRUE(linked("Main Monitor Output Select"));
  EXPECT_FALSE(linked("VGA Resolution"));
}

TEST_F(menu_adjust, SecondOutputAndCallMonitorsShowTheirItems) {
  // Set before the adjustment, which runs with GUI mode reported as on; TearDown() resets the
  // hook.
  CFG_UiOps()->DVR_IsGuiMode = [](int, int) { return 1; };
  sd_->model_id = 104;
  DVR_AdjustMonitorMenus(sd_, 2 | 64 | 128);
  EXPECT_EQ(N("Main Monitor Output Select")->vis_hidden, 0u);
  EXPECT_EQ(N("VGA Resolution")->vis_hidden, 1u);
  EXPECT_EQ(N("Call Monitor Dwell")->vis_hidden, 0u);
  EXPECT_EQ(N("Sec Call Monitor Schedule")->vis_hidden, 0u);
  EXPECT_EQ(N("Screen Center Adjust")->vis_hidden, 1u);
  EXPECT_EQ(N("User Interface")->readonly, 1);
}

TEST_F(menu_adjust, FixedValuesReturnTheTerminatorAndSkipNothing) {
  // The null option pointer ends the list, not the value 0: the second entry has value 0 and is
  // still passed over to reach the end. Value 1 hides its item, 0 leaves it shown.
  const OptFixedValue list[] = {{1, N("Dome ID")}, {0, N("Alarm Out")}, {0, nullptr}};
  EXPECT_EQ(DVR_SetOptFixedValues(list), &list[2]);
  EXPECT_EQ(N("Dome ID")->vis_req, 1u);
  EXPECT_EQ(N("Dome ID")->vis_hidden, 1u);
  EXPECT_EQ(N("Alarm Out")->vis_hidden, 0u);
}

// The board's output watch adjusts the menus through its row.
TEST_F(menu_adjust, BoardsRowAdjustsTheMonitorMenusOnceInstalled) {
  // Fills the board's row; the calls below then reach the menu adjustment with the outputs word as
  // the only argument.
  UI_InstallOps();
  CFG_UiOps()->DVR_IsGuiMode = [](int, int) { return 1; };
  BOARD_UpOps()->DVR_AdjustMonitorMenus(2 | 64 | 128);
  EXPECT_EQ(N("Main Monitor Output Select")->vis_hidden, 0u);
  EXPECT_EQ(N("VGA Resolution")->vis_hidden, 1u);
  EXPECT_EQ(N("Sec Call Monitor Schedule")->vis_hidden, 0u);
  // The same flags go back when the outputs disappear, with no new tree in between.
  BOARD_UpOps()->DVR_AdjustMonitorMenus(0);
  EXPECT_EQ(N("Main Monitor Output Select")->vis_hidden, 1u);
  EXPECT_EQ(N("Call Monitor Dwell")->vis_hidden, 1u);
  // TearDown() does not reset the board's row, so the test does.
  BOARD_ResetUpOps();
}

}  // namespace
