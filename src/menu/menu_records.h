// The menu tree's records: each page's static data (labels in every
// language, kinds, ranges, levels, callbacks, parents), linked into the
// circular child rings once. The engine fills the run-time fields.
#pragma once

#include <cstdint>

#include "common/menu_options.h"

// One record as a page defines it; label and option texts are per language.
struct MenuRecRow {
  int32_t id;
  int32_t parent;  // -1: a tree root
  uint32_t kind;
  uint32_t argtype;
  const char* const* label;  // 26 pointers
  int32_t level;
  OptCallback callback;
  int32_t arg_min;
  int32_t arg_max;
  int32_t width;
  int32_t count;
  const char* optlist;  // option blocks per language, or null
  uint8_t palette_cjk[3];  // palette groups 4-6 (0xFF: the parent's)
  uint8_t shown;           // pages: drawn as a menu page
  uint8_t own_labels;      // a record that carries its own label pointers
};

// The pages' rows, in display order under each parent, generated from
// the record tables in src/menu/records.
extern const MenuRecRow kMenuRecRows[];
extern const int kMenuRecRowCount;

// Rebuilds every record from the rows (run-time fields zero, rings linked)
// and returns "Live (Root)". The registry is not touched.
OptDesc* MENU_BuildTree();
// The tree built once, for the recorder.
OptDesc* MENU_Root();
// The record of an id in the last build, null when the tree has none.
OptDesc* MENU_Rec(int id);
