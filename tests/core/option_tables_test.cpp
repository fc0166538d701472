// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/opt_tables.h"
#include "core/port_assign.h"
#include "core/startup_platform.h"
#include "core_ops_reset.h"
#include "opt_tree_fixture.h"

namespace {

// Each test sets up a unit with its model, brand and channels, runs one or more builders on the
// shared state, and reads what they left in the records of a fresh menu tree. A builder's result
// shows in two places: hide bits for a pair of model row and brand index, and a skip mask for each
// brand index, in which a set bit takes that value out of the item's choices. The state and the
// registry are global, so every unit starts them over.
class option_tables : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    memset(pCfg->raw, 0, kDVRConfigSize);
    sd = DVR_GetStateDesc();
    unit(0x60, 0);
  }
  void TearDown() override {
    ResetCoreOps();
    // Done while the tree still exists. The member is destroyed only after this, and the registry
    // would otherwise keep pointers into freed records.
    memset(OptArray, 0, sizeof(OptArray));
  }
  // A fresh tree on a unit of model id and brand id.
  void unit(uint32_t model, uint32_t brand, int channels = 16, int analog = 16) {
    // Build registers the new tree before the assignment frees the old one, so the registry does
    // not point at freed records in between.
    tree = opt_tree::Build();
    sd->model_id = model;
    sd->brand_id = brand;
    // Stays 1 whatever the model id is, so hidden() looks at model row 1 unless a test sets
    // another.
    sd->model_idx = 1;
    const int idx = DVR_BrandIndex(brand);
    // DVR_BrandIndex gives a negative number for a brand outside its table. Such a brand falls
    // back to index 0 rather than becoming a huge unsigned index.
    sd->brand_idx = idx >= 0 ? static_cast<uint32_t>(idx) : 0;
    sd->total_chnr = static_cast<int8_t>(channels);
    sd->TotalChNum = analog;
    // The channels that are not analog count as IP cameras: 16 channels with 8 analog ones give 8.
    sd->total_ipcam = static_cast<int8_t>(channels - analog);
    sd->TotalChips = 2;
    sd->subsys = 0;
    sd->bPureNVR = 0;
    sd->eth1_present = 0;
    sd->vehicle_power = 0;
    sd->board_variant = 0;
  }
  OptDesc* rec(const char* name) { return FindOptByName(name); }
  // Reads only the word of the current brand. The label must exist, because the record found is
  // used without a null check.
  uint32_t mask(const char* name) { return rec(name)->brand_optmask[sd->brand_idx]; }
  bool hidden(const char* name) { return OptHiddenFor(rec(name), sd->model_idx, sd->brand_idx); }
  // Takes values from 0 to 31, so {3, 4} gives 0x18. The unsigned one keeps the shift to bit 31
  // well defined.
  static uint32_t bits(std::initializer_list<int> vs) {
    uint32_t m = 0;
    for (int v : vs) m |= 1u << v;
    return m;
  }
  StateDesc* sd = nullptr;
  std::unique_ptr<opt_tree::Tree> tree;
};

TEST_F(option_tables, hidden_bit_belongs_to_one_model_row_and_brand_index) {
  // The brand indexes fall into different words of 32 bits: 2 is bit 2 of the first, 35 is bit 3
  // of the second and 81 is bit 17 of the third.
  const struct { uint32_t model_idx, brand_idx; } hidden_for[] = {{1, 2}, {0, 35}, {7, 81}};
  for (const auto& h : hidden_for) {
    // A hide bit stays in its record, so without a new tree the bits of the case before would
    // break the full scan below.
    tree = opt_tree::Build();
    sd->model_idx = h.model_idx;
    sd->brand_idx = h.brand_idx;
    OptDesc* o = rec("Language");
    OptDesc* list[] = {o, nullptr};
    // The return value is the bit within its word, not the brand index: 35 % 32 is 3, which gives
    // 8. The list of records ends with a null pointer.
    EXPECT_EQ(DVR_HideOptsByModel(sd, list), 1u << (h.brand_idx % 32));
    for (uint32_t m = 0; m < kOptModelRows; ++m)
      for (uint32_t b = 0; b < 96; ++b)
        EXPECT_EQ(OptHiddenFor(o, m, b), m == h.model_idx && b == h.brand_idx) << m << "," << b;
  }
}

TEST_F(option_tables, raid_disks_hidden_for_all_82_brands_of_every_row) {
  DVR_HideRaidDisksItem();
  ASSERT_NE(rec("RAID Disks"), nullptr);
  // Checks every model row, as the item must be hidden whatever the model is. The 82 brands fill
  // two words of 32 bits and 18 bits of the third.
  for (const auto& row : rec("RAID Disks")->model_hide) {
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
    EXPECT_EQ(row[1], 0xFFFFFFFFu);
    EXPECT_EQ(row[2], 0x3FFFFu);  // 64-81; 82-95 stay clear
  }
}

TEST_F(option_tables, alarm_out_mask_by_relay_count) {
  // A set bit removes a value from the range 0-15. 0xFFFC leaves 0 and 1, 0xFFF0 leaves 0 to 3,
  // and a mask of 0 leaves all sixteen. Model 96 appears twice to show that the channel count
  // matters as well as the model.
  const struct { uint32_t model; int channels; uint32_t mask; } cases[] = {
      {6, 16, 0xFFFC},    // one relay: 0 and 1 offered
      {96, 4, 0xFFF0},    // two relays
      {96, 16, 0},        // three relays
  };
  for (const auto& c : cases) {
    unit(c.model, 0, c.channels, c.channels);
    DVR_SetAlarmOutMask(sd);
    EXPECT_EQ(mask("Alarm Out"), c.mask) << c.model << "/" << c.channels;
  }
}

TEST_F(option_tables, language_masks_by_brand) {
  // The inverted masks offer nothing but 1 and 19, while the plain ones remove just the values
  // listed from the range 0-25.
  const struct { uint32_t brand, mask; } cases[] = {
      {14, bits({0, 24, 25})}, {243, bits({0})}, {222, ~bits({1, 19})}, {251, ~bits({1, 19})},
      {0, bits({22})},
  };
  for (const auto& c : cases) {
    unit(0x60, c.brand);
    // Bit 31 is absent from the masks expected for brands 14, 243 and 0, so a builder that only
    // added bits would fail on those.
    rec("Language")->brand_optmask[sd->brand_idx] = 0x80000000;  // replaced, not ORed
    DVR_SetLanguageMask(sd);
    EXPECT_EQ(mask("Language"), c.mask) << c.brand;
  }
}

TEST_F(option_tables, ip_camera_model_masks_and_brand_exceptions) {
  // The values that most of these brands do not offer. Taking a bit out of the set offers that
  // value again, so brands 2 and 7 get value 8 back, and brand 85 with its mask of 0 offers the
  // whole range.
  const uint32_t all = bits({5, 8, 12, 13, 19, 22});
  const struct { uint32_t brand, mask; } cases[] = {
      {0, all}, {2, all & ~bits({8})}, {7, all & ~bits({8})}, {4, all & ~bits({12})},
      {225, all & ~bits({13})}, {248, all & ~bits({13})}, {85, 0},
  };
  for (const auto& c : cases) {
    unit(0x60, c.brand);
    DVR_SetIpCamModelMasks(sd);
    EXPECT_EQ(mask("Model"), c.mask) << c.brand;
    // The range is 0-5, so 0, 1, 2 and 4 remain, for every brand listed.
    EXPECT_EQ(mask("Streaming Protocol"), bits({3, 5}));
  }
}

TEST_F(option_tables, network_only_units_lose_the_recording_items) {
  const char* const nine[] = {"Record Mode Setup", "Preset Config", "Per Camera Config",
                              "qoRecord Setup", "QuickRecord Setup", "Pre-Alarm Recording",
                              "Audio Recording", "Call Monitor Dwell", "Call Monitor Schedule"};
  // Values 1 and 2 both hide the nine items, and only 2 hides "IP Camera Support" as well, so the
  // flag cannot be treated as a plain yes or no.
  for (int flag : {0, 1, 2}) {
    unit(0x60, 0);
    sd->bPureNVR = static_cast<uint8_t>(flag);
    DVR_SetIpCamModelMasks(sd);
    for (const char* n : nine) EXPECT_EQ(hidden(n), flag != 0) << n << " " << flag;
    EXPECT_EQ(hidden("IP Camera Support"), flag == 2) << flag;
  }
}

TEST_F(option_tables, ip_camera_support_range_on_models_96_and_104) {
  // With 16 channels and 8 analog ones there are 8 cameras, and brand 0 on model 96 gets 8 as both
  // ends of the range. Four analog ones leave 12 cameras, so both ends rise to 12. The width is
  // the number of digits in the channel count: 2 for 16 and 1 for 4. The log text gives minimum,
  // maximum, and width over channels.
  const struct {
    uint32_t model, brand;
    int channels, analog, min, max, width;
    const char* log;
  } cases[] = {
      {96, 0, 16, 8, 8, 8, 2, "(8, 8, 2/16)"},
      {104, 85, 16, 8, 8, 16, 2, "(8, 16, 2/16)"},
      {96, 2, 16, 8, 0, 4, 2, "(0, 4, 2/16)"},
      {104, 0, 4, 4, 0, 4, 1, "(0, 4, 1/4)"},
      {96, 0, 16, 4, 12, 12, 2, "(12, 12, 2/16)"},  // the cap never goes below the cameras
      {32, 0, 16, 8, 0, 32, 0, nullptr},  // other models keep the record's range
  };
  for (const auto& c : cases) {
    unit(c.model, c.brand, c.channels, c.analog);
    testing::internal::CaptureStdout();
    DVR_HideOptsGeneral(sd);
    // Reading the captured text also ends the capture, so this must come before the next case
    // starts a new one.
    const std::string out = testing::internal::GetCapturedStdout();
    OptDesc* o = rec("IP Camera Support");
    EXPECT_EQ(o->v.arg_min, c.min) << c.model << "/" << c.brand;
    EXPECT_EQ(o->v.arg_max, c.max) << c.model << "/" << c.brand;
    EXPECT_EQ(o->v.width, c.width);
    if (c.log)
      EXPECT_NE(out.find(std::string("IP Cam Support (min, max, total) = ") + c.log), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("IP Cam Support"), std::string::npos);
  }
}

TEST_F(option_tables, audio_association_offers_4_and_5_then_0_to_3) {
  unit(0x60, 0, 8, 8);
  // Bits 0 and 2 are set, so channels 0 and 2 get the value 5 and the other six get 4.
  sd->audio_in_mask = 0x05;
  sd->audio_present = 1;
  DVR_SetupAudioAssociation(sd);
  OptDesc* o = rec("Audio Association");
  const int want[8] = {5, 4, 5, 4, 4, 4, 4, 4};
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(o->v.arg_vec[ch], want[ch]) << ch;
  // The unit has 8 channels, so the builder must leave the words from the ninth on at zero.
  EXPECT_EQ(o->v.arg_vec[8], 0);
  // The mask removes 0 to 3 and leaves 4 and 5 of the range 0-5. After the call for no audio it is
  // the reverse: 0x30 removes 4 and 5.
  EXPECT_EQ(mask("Audio Association"), 0x0Fu);
  EXPECT_EQ(sd->audio_assoc_mask[0], 0x05u);
  EXPECT_EQ(sd->audio_assoc_mask[1], 0x05u);
  EXPECT_EQ(sd->audio_assoc_mask[2], 0u);
  DVR_SetNoAudioAssociation(sd);
  EXPECT_EQ(mask("Audio Association"), 0x30u);
  EXPECT_EQ(sd->audio_present, 0);
}

TEST_F(option_tables, brand_fixed_rows_leave_other_brand_indexes_alone) {
  unit(0x60, 2);
  DVR_AdjustOptsBrand2_7(sd);
  // These are brand indexes, not brand ids. One call on a unit of brand 2 must mark both columns,
  // and the rows 0 and 5 tested here differ from the unit's own row 1.
  for (uint32_t b : {2u, 7u}) {
    EXPECT_TRUE(OptHiddenFor(rec("SMS Setup"), 0, b));
    EXPECT_TRUE(OptHiddenFor(GetOptPtr(188), 5, b));
    // Values 3 and 4 are skipped, so 0 to 2 remain of the range 0-4.
    EXPECT_EQ(rec("LAN Select")->brand_optmask[b], bits({3, 4}));
  }
  // The neighbouring index shows that the call did not mark the whole row.
  EXPECT_FALSE(OptHiddenFor(rec("SMS Setup"), 0, 3));
  EXPECT_EQ(rec("Preset Config")->v.opt_last, 10);
  // Models 104, 112 and 120 keep the simultaneous output.
  unit(104, 7);
  DVR_AdjustOptsBrand2_7(sd);
  EXPECT_FALSE(OptHiddenFor(GetOptPtr(188), 1, 7));
  EXPECT_TRUE(OptHiddenFor(rec("Wireless Network Setup"), 1, 7));
}

TEST_F(option_tables, port_items_offer_services_by_brand_and_vehicle) {
  // The vehicle flag selects the mask ten places further on: 4 becomes 14 for brands 2 and 7, and
  // 5 becomes 15 for brand 0.
  const struct { uint32_t brand; int vehicle; uint32_t mask; } cases[] = {
      {2, 0, kPortServiceMask[4]}, {7, 1, kPortServiceMask[14]},
      {0, 0, kPortServiceMask[5]}, {0, 1, kPortServiceMask[15]},
  };
  for (const auto& c : cases) {
    unit(0x60, c.brand);
    sd->vehicle_power = static_cast<uint8_t>(c.vehicle);
    DVR_SetPortAndInputMasks(sd);
    // Starts at 1, so the label at index 0 is not checked. Each label stands on five port pages,
    // and all five records must carry the mask.
    for (int p = 1; p < kPortCount; ++p)
      for (OptDesc* o : opt_tree::All(*tree, kPortItemLabel[p]))
        EXPECT_EQ(o->brand_optmask[sd->brand_idx], c.mask) << c.brand << " " << kPortItemLabel[p];
    for (OptDesc* o : opt_tree::All(*tree, "Port Selection"))
      EXPECT_STREQ(o->p.summary[0], "       NONE");
  }
}

// Every brand of the table on a few models: after both runs of the
// builders, every value item still offers a value of its range.
TEST_F(option_tables, every_skip_mask_leaves_a_value_for_every_brand) {
  int brands = 0;
  for (uint32_t brand = 0; brand < 256; ++brand) {
    // Tries every id from 0 to 255 and drops those the brand table does not know.
    if (DVR_BrandIndex(brand) < 0) continue;
    ++brands;
    for (uint32_t model : {16u, 96u, 104u, 6u}) {
      for (int vehicle : {0, 1}) {
        // The brand number varies the unit: odd brands get 16 channels and thus 12 cameras, even
        // ones 4 channels and none. The remainder by 3 below spreads the three values of the
        // network-only flag over the brands in the same way.
        unit(model, brand, brand % 2 ? 16 : 4, 4);
        sd->vehicle_power = static_cast<uint8_t>(vehicle);
        sd->bPureNVR = static_cast<uint8_t>(brand % 3);
        // The calls add up on one tree, so the masks judged below are the combined result, where
        // two builders could together remove the last value.
        DVR_BuildOptionTables(sd);
        DVR_HideAllIpPerCameraItem(sd);
        DVR_BuildChannelOptionTables(sd);
        for (size_t i = 0; i < tree->rows.size(); ++i) {
          const OptDesc& o = tree->recs[i];
          if (o.kind != kOptValue) continue;
          const uint32_t m = o.brand_optmask[sd->brand_idx];
          bool offered = false;
          // A mask has 32 bits, so a value of 32 or more cannot be skipped and counts as offered.
          // The test also keeps the shift below 32; "IP Camera Support" with its range up to 32
          // can reach that limit.
          for (int v = o.v.arg_min; v <= o.v.arg_max && !offered; ++v)
            offered = v >= 32 || !((m >> v) & 1);
          EXPECT_TRUE(offered) << OptName(&o) << " brand " << brand << " model " << model;
        }
      }
    }
  }
  // Makes sure that the loop really met every brand of the table and did not pass by skipping
  // them.
  EXPECT_EQ(brands, 82);
}

// Labels that two records carry: each builder reaches the record it means.
TEST_F(option_tables, shared_labels_are_hidden_and_masked_by_record) {
  const struct { uint32_t brand; bool log_page, dome2_shown; } cases[] = {
      {0, false, false}, {2, false, false}, {14, false, true}, {254, true, false}, {5, true, false},
  };
  for (const auto& c : cases) {
    unit(0x60, c.brand);
    DVR_BuildOptionTables(sd);
    DVR_BuildChannelOptionTables(sd);
    // Goes by id and not by label, since a label lookup could not tell the two records of a pair
    // apart.
    const auto shown = [&](int id) { return !OptHiddenFor((*tree)[id], sd->model_idx, sd->brand_idx); };
    EXPECT_TRUE(shown(420)) << c.brand;  // the event log's list
    EXPECT_EQ(shown(556), c.log_page) << c.brand;
    EXPECT_EQ(shown(545), c.log_page) << c.brand;
    EXPECT_EQ(shown(546), c.log_page) << c.brand;
    EXPECT_TRUE(shown(323)) << c.brand;
    EXPECT_FALSE(shown(38)) << c.brand;  // System Setup's password page
    EXPECT_TRUE(shown(224)) << c.brand;  // the camera's password
    EXPECT_TRUE(shown(202)) << c.brand;
    EXPECT_EQ(shown(203), c.dome2_shown) << c.brand;
    // Only values 6 and 8 are compared, so other bits may differ by brand. The first record skips
    // 6 and keeps 8, and the second skips 8 and keeps 6.
    EXPECT_EQ((*tree)[202]->brand_optmask[sd->brand_idx] & bits({6, 8}), bits({6})) << c.brand;
    EXPECT_EQ((*tree)[203]->brand_optmask[sd->brand_idx] & bits({6, 8}), bits({8})) << c.brand;
    EXPECT_NE((*tree)[221]->brand_optmask[sd->brand_idx], 0u) << c.brand;
    // This "Model" record has 0 as its only value, so a mask meant for record 221 must not end up
    // here.
    EXPECT_EQ((*tree)[245]->brand_optmask[sd->brand_idx], 0u) << c.brand;
  }
}

// A label that a second record comes to carry is applied to neither, and said.
TEST_F(option_tables, a_hide_by_a_label_two_records_carry_hides_neither) {
  // A local record that the tree does not own. It only has to live until the end of this test,
  // which builds no further tree.
  OptDesc second;
  const char* const label[kOptNameLanguages] = {"Auto Key Lock"};
  tree->AddPage(&second, 555, label);
  OptDesc* first = rec("Auto Key Lock");
  testing::internal::CaptureStdout();
  DVR_AdjustOptsMostBrands(sd);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Auto Key Lock] names 2 records"), std::string::npos) << out;
  EXPECT_FALSE(OptHiddenFor(first, sd->model_idx, sd->brand_idx));
  EXPECT_FALSE(OptHiddenFor(&second, sd->model_idx, sd->brand_idx));
  // "Night Schedule" is carried by one record, so the same call still hides it. A doubled label
  // stops its own hide and not the others.
  EXPECT_TRUE(hidden("Night Schedule"));
}

// At file scope, so that the trace callbacks below can add to it without capturing anything.
std::vector<std::string> g_trace;

TEST_F(option_tables, start_up_runs_the_builders_in_order) {
  // The part of the sequence that all cases share. DVR_SetAlarmOutMask and a brand's early rows
  // come before it, and the rows in tail after it.
  const std::vector<std::string> common_head = {
      "DVR_HideUserInterfaceItem", "DVR_HideNasItems",   "DVR_HideOptsNone",
      "POS_SetReloadFlag",         "DVR_HideOptsGeneral", "DVR_HideDeterrentItems",
      "DVR_AdjustOptsMostBrands",  "DVR_SetDomeProtocolMasks", "DVR_HideAlarmOutInversion",
      "DVR_HideExternalEnable",    "DVR_SetLanguageMask", "DVR_AdjustOptsBrand14"};
  struct Case {
    uint32_t model, brand;
    std::vector<std::string> brand_rows, tail;
  };
  // Brand 11 has no early row; its builder runs last, after AdjustMenuByModel, so it can change
  // what that one set. Brands 2 and 254 are adjusted before the shared part, and model 16 adds a
  // step of its own to the tail.
  const Case cases[] = {
      {16, 2, {"DVR_AdjustOptsBrand2_7"},
       {"DVR_HideRaidDisksItem", "DVR_AdjustOptsModel16", "AdjustMenuByModel"}},
      {96, 254, {"DVR_AdjustOptsBrand254"}, {"DVR_HideRaidDisksItem", "AdjustMenuByModel"}},
      {96, 11, {}, {"DVR_HideRaidDisksItem", "AdjustMenuByModel", "DVR_AdjustOptsBrand11"}},
  };
  for (const Case& c : cases) {
    unit(c.model, c.brand);
    g_trace.clear();
    DVR_BuildOptionTables(sd, [](const char* n) { g_trace.push_back(n); });
    std::vector<std::string> want = {"DVR_SetAlarmOutMask"};
    want.insert(want.end(), c.brand_rows.begin(), c.brand_rows.end());
    want.insert(want.end(), common_head.begin(), common_head.end());
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(g_trace, want) << c.brand;
  }
  // The trace still holds the steps of the last case, which would otherwise stand in front of the
  // channel builders.
  g_trace.clear();
  DVR_BuildChannelOptionTables(sd, [](const char* n) { g_trace.push_back(n); });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"DVR_SetChannelMenuMasks", "DVR_SetPortAndInputMasks",
                                                "DVR_SetIpCamModelMasks", "DVR_HideMatrixViewItems",
                                                "DVR_SetupAudioAssociation"}));
}

}  // namespace
