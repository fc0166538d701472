#include "common/model_traits.h"

namespace {

// Hybrid units (0x60-0x78) carry analog and IP channels on one ring.
constexpr uint32_t kHybrid = kModelShortEarlyDrop | kModelAudioDropMask | kModelSplitRing |
                             kModelStampedOnce | kModelAudioByAsz | kModelPreAlarmAnyChip |
                             kModelWebPb5;
// Compact units: one encoder chip per run of channels, internal disks only.
constexpr uint32_t kCompact = kModelChipRanges | kModelNoExtStorage | kModelWebPbByChips;
// 6, 8 and 0x80 also: unmarked frames are not written, audio by size, pre-alarm from any chip.
constexpr uint32_t kCompactEnc = kCompact | kModelNoPlainWrite | kModelAudioByAsz |
                                kModelPreAlarmAnyChip | kModelPreAlarmKeepsForeign;

constexpr ModelTraits kModels[] = {
    {6, kCompactEnc},
    {8, kCompactEnc},
    {9, kCompact | kModelIdeFromA | kModelDefaultCif},
    {16, kModelWebPb5},
    {32, kModelWebPb5 | kModelRecModeByChips},
    {33, kModelWebPb5 | kModelRecModeByChips},
    {0x60, kHybrid | kModelOneRecChip | kModelDefaultCif},
    {0x68, kHybrid | kModelOneRecChip},
    {0x70, kHybrid},
    {0x78, kHybrid},
    {0x80, kCompactEnc},
};

constexpr BrandTraits kBrands[] = {
    {2, kBrandRecModeByModel},
    {5, kBrandDiskAlarms},
    {7, kBrandRecModeByModel},
    {0xFE, kBrandDiskAlarms},
};

}  // namespace

const ModelTraits* MODEL_Traits(uint32_t model_id) {
  for (const ModelTraits& r : kModels)
    if (r.model_id == model_id) return &r;
  return nullptr;
}

const BrandTraits* BRAND_Traits(uint32_t brand_id) {
  for (const BrandTraits& r : kBrands)
    if (r.brand_id == brand_id) return &r;
  return nullptr;
}
