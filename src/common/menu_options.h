// The menu tree's option records. They are shared: the menu engine fills the
// table when it builds its tree, and the event-log texts and the core read
// options by index (the number a log entry or a setting carries) or by name.
#pragma once

#include <cstdint>

// An option node, as the readers below the menus use it.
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
constexpr int kOptCount = 559;

// One slot per option index, null until the menu engine fills it. Filled
// before the threads that read it start.
extern OptDesc* OptArray[kOptCount];

// The option of an index (0-558); null outside the table or when unfilled.
OptDesc* GetOptPtr(int index);
// The first filled option whose name in the first language is name; null
// when none.
OptDesc* FindOptByName(const char* name);
