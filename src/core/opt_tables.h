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

// The start-up's builders of the model and brand option tables, run in the
// start-up's order with the descriptor.
void DVR_SetAlarmOutMask(StateDesc* sd);
void DVR_AdjustOptsBrand2_7(StateDesc* sd);
void DVR_AdjustOptsBrand254(StateDesc* sd);
void DVR_AdjustOptsBrand5(StateDesc* sd);
void DVR_AdjustOptsBrand6(StateDesc* sd);
void DVR_AdjustOptsBrand4(StateDesc* sd);
void DVR_HideUserInterfaceItem(StateDesc* sd);
void DVR_HideNasItems(StateDesc* sd);
void DVR_HideOptsNone(StateDesc* sd);
void DVR_HideOptsGeneral(StateDesc* sd);
void DVR_HideDeterrentItems(StateDesc* sd);
void DVR_AdjustOptsMostBrands(StateDesc* sd);
void DVR_SetDomeProtocolMasks(StateDesc* sd);
void DVR_HideAlarmOutInversion(StateDesc* sd);
void DVR_HideExternalEnable(StateDesc* sd);
void DVR_SetLanguageMask(StateDesc* sd);
void DVR_AdjustOptsBrand14(StateDesc* sd);
void DVR_RelabelOptsBrand239(StateDesc* sd);
void DVR_AdjustOptsModel16(StateDesc* sd);
void DVR_AdjustOptsBrand11(StateDesc* sd);
void DVR_HideAllIpPerCameraItem(StateDesc* sd);
