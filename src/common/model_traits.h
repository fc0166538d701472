// What each board model (and the few brands that matter) does differently,
// in one table, so code asks for a trait instead of repeating sets of ids.
// A model or brand not in the table has no trait.
#pragma once

#include <cstdint>

enum ModelTrait : uint32_t {
  // Record thread
  kModelShortEarlyDrop = 1u << 0,   // drops the encoders' first frames for 5 s, not 15 s
  kModelAudioDropMask = 1u << 1,    // slots name the audio blocks the writer must not store
  kModelSplitRing = 1u << 2,        // analog and IP channels share one ring: reserve sized per kind
  kModelStampedOnce = 1u << 3,      // an unmarked frame is written only while it has no encoder stamp
  kModelNoPlainWrite = 1u << 4,     // an unmarked frame is not written at all
  kModelAudioByAsz = 1u << 5,       // audio frames are sized by the slot's audio size
  kModelPreAlarmAnyChip = 1u << 6,  // pre-alarm frames come from every chip
  kModelPreAlarmKeepsForeign = 1u << 7,  // pre-alarm keeps another channel's unstamped video
  // Schedule and storage
  kModelChipRanges = 1u << 8,       // each chip takes a run of consecutive channels
  kModelOneRecChip = 1u << 9,       // every channel records through chip 0
  kModelNoExtStorage = 1u << 10,    // no external (USB/NAS) recording storage
  kModelIdeFromA = 1u << 11,        // internal disks are hda onward, not hde
  // Web playback slots: 5, or 3-4 by chips and CPU; others 4
  kModelWebPb5 = 1u << 12,
  kModelWebPbByChips = 1u << 13,
  // Factory record mode for brands with kBrandRecModeByModel
  kModelDefaultCif = 1u << 14,      // CIF
  kModelRecModeByChips = 1u << 15,  // from the chip sets
};

enum BrandTrait : uint32_t {
  kBrandDiskAlarms = 1u << 0,       // disk alarm state bits and the disk-full alarm
  kBrandRecModeByModel = 1u << 1,   // factory record mode chosen by model
};

struct ModelTraits {
  uint32_t model_id;
  uint32_t traits;  // ModelTrait bits
};
struct BrandTraits {
  uint32_t brand_id;
  uint32_t traits;  // BrandTrait bits
};

// The row of a model or brand; nullptr when it has none.
const ModelTraits* MODEL_Traits(uint32_t model_id);
const BrandTraits* BRAND_Traits(uint32_t brand_id);

inline bool MODEL_Has(uint32_t model_id, ModelTrait t) {
  const ModelTraits* r = MODEL_Traits(model_id);
  return r && (r->traits & t);
}
inline bool BRAND_Has(uint32_t brand_id, BrandTrait t) {
  const BrandTraits* r = BRAND_Traits(brand_id);
  return r && (r->traits & t);
}
