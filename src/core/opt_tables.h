// Per-model and per-brand decisions on the menu records: which records a
// unit lacks, and which it shows or hides on request.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;

// A show/hide request: value 1 hides the record, 0 shows it.
struct OptFixedValue {
  int32_t value;
  OptDesc* rec;
};

// Sets the unit's (model index, brand index) hidden bit in every record of
// the null-terminated list; returns the bit used.
uint32_t DVR_HideOptsByModel(StateDesc* sd, OptDesc* const* list);
// Marks each record of the list (ended by a null record) with a pending
// request; the engine applies it at the next build. Returns the terminator.
const OptFixedValue* DVR_SetOptFixedValues(const OptFixedValue* list);
// Hides "RAID Disks" for every model and brand.
void DVR_HideRaidDisksItem();
