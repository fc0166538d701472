#include "core/opt_tables.h"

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
