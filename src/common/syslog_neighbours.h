// What the event-log texts need of the menu tree, the time display and the
// brand table. Until those land, least stand-ins (weak, so the owners'
// definitions replace them) keep the texts working.
#pragma once

#include <cstdint>

// An option node as the texts read it.
struct OptDesc {
  uint32_t kind;             // 1 integer; 4, 16, 32, 0x10000 list of names; 16384 table; else text
  const char* data;          // the text, the NUL-separated list, or the table base
  int stride;                // bytes per table entry
  int count;                 // names in the list or entries in the table
  const char* const* name;   // the option's name, indexed by language
};

constexpr uint32_t kOptKindInt = 1;
constexpr uint32_t kOptKindTable = 16384;
constexpr int kOptNameLanguages = 26;

// The option node of an index (0-558), or null.
const OptDesc* GetOptPtr(int index);
// Display time: adds the time-zone offset in place; 0 without daylight
// saving, 1 inside its period, 2 outside.
int DVR_ToLocalTime(uint32_t* t);
// The attribute word of the unit's brand.
uint32_t DVR_GetBrandAttr();
