#include "common/model_traits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The sets of model ids that code used to spell out, one row per behaviour:
// every id in the set has the trait, and no other known or unknown id does.
TEST(ModelTraits, EachTraitHoldsExactlyItsModels) {
  struct Case {
    ModelTrait trait;
    std::vector<uint32_t> models;
  } cases[] = {
      {kModelShortEarlyDrop, {0x60, 0x68, 0x70, 0x78}},
      {kModelAudioDropMask, {0x60, 0x68, 0x70, 0x78}},
      {kModelSplitRing, {0x60, 0x68, 0x70, 0x78}},
      {kModelStampedOnce, {0x60, 0x68, 0x70, 0x78}},
      {kModelNoPlainWrite, {6, 8, 0x80}},
      {kModelAudioByAsz, {6, 8, 0x60, 0x68, 0x70, 0x78, 0x80}},
      {kModelPreAlarmAnyChip, {6, 8, 96, 104, 112, 120, 128}},
      {kModelPreAlarmKeepsForeign, {6, 8, 128}},
      {kModelChipRanges, {6, 8, 9, 128}},
      {kModelOneRecChip, {96, 104}},
      {kModelNoExtStorage, {6, 8, 9, 128}},
      {kModelIdeFromA, {9}},
      {kModelWebPb5, {16, 32, 33, 96, 104, 112, 120}},
      {kModelWebPbByChips, {6, 8, 9, 128}},
      {kModelDefaultCif, {9, 96}},
      {kModelRecModeByChips, {32, 33}},
  };
  for (const Case& c : cases) {
    for (uint32_t id = 0; id < 256; ++id) {
      bool want = false;
      for (uint32_t m : c.models) want = want || m == id;
      EXPECT_EQ(MODEL_Has(id, c.trait), want) << "trait " << c.trait << " model " << id;
    }
  }
}

TEST(ModelTraits, BrandTraitsAndUnknownIds) {
  struct Case {
    uint32_t brand;
    bool disk_alarms, rec_mode_by_model;
  } cases[] = {
      {5, true, false}, {0xFE, true, false}, {2, false, true},
      {7, false, true}, {14, false, false},  {0x1005, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BRAND_Has(c.brand, kBrandDiskAlarms), c.disk_alarms) << c.brand;
    EXPECT_EQ(BRAND_Has(c.brand, kBrandRecModeByModel), c.rec_mode_by_model) << c.brand;
  }
  EXPECT_EQ(MODEL_Traits(0x10060), nullptr);
  EXPECT_EQ(BRAND_Traits(0x105), nullptr);
}

}  // namespace
