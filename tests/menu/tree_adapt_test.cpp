// The builders that adapt the menu tree to a model and brand, run on the
// recorder's own records: every label they name is carried by one record,
// and the event log stays reachable on every brand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/config_block.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/opt_tables.h"
#include "core/startup_platform.h"
#include "core/ui_ops.h"
#include "menu/menu_records.h"
#include "ui/menu_adjust.h"
#include "ui/opt_index.h"

namespace {

class TreeAdapt : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_UiOps()->AdjustMenuByModel = AdjustMenuByModel;
    CORE_UiOps()->DVR_SetChannelMenuMasks = DVR_SetChannelMenuMasks;
    memset(pCfg->raw, 0, kDVRConfigSize);
  }
  void TearDown() override {
    CORE_ResetUiOps();
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  // A fresh tree adapted to the unit; returns what the builders logged.
  std::string Adapt(uint32_t model, uint32_t brand) {
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(MENU_BuildTree());
    sd = DVR_GetStateDesc();
    sd->model_id = model;
    sd->model_idx = static_cast<uint32_t>(DVR_ModelIndex(model));
    sd->brand_id = brand;
    sd->brand_idx = static_cast<uint32_t>(DVR_BrandIndex(brand));
    sd->total_chnr = 16;
    sd->TotalChNum = 16;
    sd->total_ipcam = 0;
    sd->TotalChips = 2;
    sd->eth1_present = 0;
    testing::internal::CaptureStdout();
    DVR_BuildOptionTables(sd);
    DVR_HideAllIpPerCameraItem(sd);
    DVR_BuildChannelOptionTables(sd);
    return testing::internal::GetCapturedStdout();
  }
  bool Shown(int id) { return !OptHiddenFor(GetOptPtr(static_cast<uint32_t>(id)), sd->model_idx, sd->brand_idx); }
  StateDesc* sd = nullptr;
};

// A label the tree lacks or that several records carry is a hide that does
// nothing, and the start-up's log shows it.
TEST_F(TreeAdapt, EveryLabelABuilderNamesIsCarriedByOneRecord) {
  int brands = 0;
  for (uint32_t brand = 0; brand < 256; ++brand) {
    if (DVR_BrandIndex(brand) < 0) continue;
    ++brands;
    for (uint32_t model : {0x60u, 0x08u, 0x06u, 0x10u}) {
      const std::string log = Adapt(model, brand);
      EXPECT_EQ(log.find("records: not applied"), std::string::npos)
          << "brand " << brand << " model " << model << "\n" << log;
      EXPECT_EQ(log.find("not in the menu tree"), std::string::npos)
          << "brand " << brand << " model " << model << "\n" << log;
    }
  }
  EXPECT_EQ(brands, 82);
}

// The event log's list on every brand; the page of powered hours beside it
// and the per-camera record-days estimate only where they are kept.
TEST_F(TreeAdapt, TheEventLogListIsShownOnEveryBrand) {
  const struct { uint32_t brand; bool page; } cases[] = {{0, false}, {2, false}, {14, false}, {254, true}, {5, true}};
  for (const auto& c : cases) {
    Adapt(0x60, c.brand);
    EXPECT_TRUE(Shown(kOptSystemLog)) << c.brand;
    EXPECT_EQ(Shown(kOptSystemLogPage), c.page) << c.brand;
    EXPECT_EQ(Shown(kOptCamEstDays), c.page) << c.brand;
    EXPECT_EQ(Shown(kOptCamInfoRow), c.page) << c.brand;
    EXPECT_FALSE(Shown(kOptPasswordPage)) << c.brand;
  }
}

// The hides the tables name by another label reach their records: the POS
// exceptions' "Event Record" on every brand, the search by POS text on the
// brands that drop it.
TEST_F(TreeAdapt, HidesByRecordReachTheirRecords) {
  const struct { uint32_t brand; bool text_query; } cases[] = {{0, true}, {14, true}, {254, false}, {5, false}};
  for (const auto& c : cases) {
    Adapt(0x60, c.brand);
    EXPECT_FALSE(Shown(kOptPosEventRecord)) << c.brand;
    EXPECT_EQ(Shown(kOptTextQuery), c.text_query) << c.brand;
  }
}

}  // namespace
