/*
 * Applies per-unit decisions to the shared menu records: hidden bits for the unit's model and
 * brand, show or hide requests that wait for the menu engine, and masks that withhold option
 * values from a brand. The audio part also derives the descriptor's channel masks from its audio
 * inputs. When a looked-up label has no record, that is logged and the menu edit skipped, while
 * the descriptor is still updated.
 */
#include "core/opt_tables.h"

#include "common/debug_print.h"
#include "common/state/state_desc.h"

uint32_t DVR_HideOptsByModel(StateDesc* sd, OptDesc* const* list) {
  const uint32_t bit = 1u << (sd->brand_idx % 32);
  for (OptDesc* const* o = list; o && *o; ++o) OptSetHidden(*o, sd->model_idx, sd->brand_idx, true);
  return bit;
}

const OptFixedValue* DVR_SetOptFixedValues(const OptFixedValue* list) {
  if (!list) return nullptr;
  for (; list->rec; ++list) {
    list->rec->vis_req = 1;
    list->rec->vis_hidden = list->value ? 1 : 0;
  }
  return list;
}

namespace {
constexpr int kBrandRows = 82;  // rows of the brand table
constexpr int kAudioOff = 4, kAudioOn = 5;

OptDesc* audio_item() {
  OptDesc* o = FindOptByName("Audio Association");
  if (!o) COM_DBG("[%s] not in the menu tree\n", "Audio Association");
  return o && o->kind == kOptValue ? o : nullptr;
}

void set_audio_mask(StateDesc* sd, OptDesc* o, uint32_t mask) {
  if (o && sd->brand_idx < static_cast<uint32_t>(kOptBrandWords)) o->brand_optmask[sd->brand_idx] = mask;
}
}  // namespace

void DVR_HideRaidDisksItem() {
  OptDesc* o = FindOptByName("RAID Disks");
  if (!o) {
    COM_DBG("[%s] not in the menu tree\n", "RAID Disks");
    return;
  }
  for (uint32_t row = 0; row < kOptModelRows; ++row)
    for (uint32_t b = 0; b < kBrandRows; ++b) OptSetHidden(o, row, b, true);
}

void DVR_SetupAudioAssociation(StateDesc* sd) {
  for (uint32_t& m : sd->audio_assoc_mask) m = 0;
  OptDesc* o = audio_item();
  const int channels = sd->total_chnr;
  for (int ch = 0; ch < channels && ch < kMaxChannels; ++ch) {
    // With audio on channels 0 and 2 of 4, both masks become 0x5 and the item's entries 5, 4, 5,
    // 4. Entries past the item's count are not written.
    const uint32_t bit = 1u << ch;
    const bool audio = (sd->audio_in_mask & bit) != 0;
    if (audio) {
      sd->audio_assoc_mask[0] |= bit;
      sd->audio_assoc_mask[1] |= bit;
    }
    if (o && o->v.arg_vec && ch < o->v.count) o->v.arg_vec[ch] = audio ? kAudioOn : kAudioOff;
  }
  set_audio_mask(sd, o, 0x0F);  // only 4 and 5
}

void DVR_SetNoAudioAssociation(StateDesc* sd) {
  sd->audio_present = 0;
  // The mask 0x30 withholds the very pair that DVR_SetupAudioAssociation leaves on offer.
  set_audio_mask(sd, audio_item(), (1u << kAudioOff) | (1u << kAudioOn));
}
