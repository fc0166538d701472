// The menu tree's records: each page's static data (labels in every
// language, kinds, ranges, levels, callbacks, option tables), generated
// from the record tables in src/menu/records as OptDesc and MenuDesc
// records. A build puts every record back to its data and links the
// circular child rings; the engine fills the run-time fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/menu_options.h"

// One record and what a build restores of it.
struct MenuRecSlot {
  int32_t id;
  int32_t parent;        // -1: a tree root
  OptDesc* rec;          // the record (a MenuDesc starts with its OptDesc)
  const void* init;      // its static data
  size_t size;           // sizeof(OptDesc) or sizeof(MenuDesc)
  int32_t* vec;          // value items: the value array
  const int32_t* vec_init;
  size_t vec_len;
  char* opts;            // the option table or keyboard text buffer
  const char* opts_init;
  size_t opts_len;
};

// The pages' records, in display order under each parent.
extern const MenuRecSlot kMenuRecs[];
extern const int kMenuRecCount;

// Puts every record back to its data (run-time fields zero, rings linked)
// and returns "Live (Root)". The registry is not touched.
OptDesc* MENU_BuildTree();
// The tree built once, for the recorder.
OptDesc* MENU_Root();
// The record of an id, null when the tree has none.
OptDesc* MENU_Rec(int id);

// The short forms page callbacks use on records by id.
namespace menu_rec {
inline OptDesc* rec(int id) { return MENU_Rec(id); }
inline bool is(const OptDesc* o, int id) { return o && o == rec(id); }
inline int32_t value(int id) {
  const OptDesc* o = rec(id);
  return o && o->v.arg_vec ? o->v.arg_vec[0] : 0;
}
inline void set_value(int id, int32_t v) {
  if (OptDesc* o = rec(id); o && o->v.arg_vec) o->v.arg_vec[0] = v;
}
inline void set_disabled(int id, bool off) {
  if (OptDesc* o = rec(id)) o->disabled = off ? 1 : 0;
}
// Asks the engine to show or leave out the record at the page's next build.
inline void set_shown(int id, bool on) {
  if (OptDesc* o = rec(id)) {
    o->vis_req = 1;
    o->vis_hidden = on ? 0 : 1;
  }
}
inline void set_readonly(int id, bool ro) {
  if (OptDesc* o = rec(id)) o->readonly = ro ? 1 : 0;
}
}  // namespace menu_rec
// Rewrites option k of a value item in every language, right-aligned to
// the item's width.
void MENU_SetOptionText(OptDesc* o, int k, const char* text);
