/*
 * Restores the menu records from their static data, links them into a tree and finds them by id.
 * Lookups scan the table from the start, so an id that occurs twice yields its first row.
 */
#include "menu/menu_records.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

int index_of(int id) {
  for (int i = 0; i < kMenuRecCount; ++i)
    if (kMenuRecs[i].id == id) return i;
  return -1;
}

// Overwrites the whole record, child links included, so it has to run before the rings are linked.
void restore(const MenuRecSlot& s) {
  memcpy(static_cast<void*>(s.rec), s.init, s.size);
  if (s.vec) memcpy(s.vec, s.vec_init, s.vec_len * sizeof(int32_t));
  if (s.opts) memcpy(s.opts, s.opts_init, s.opts_len);
}

}  // namespace

OptDesc* MENU_BuildTree() {
  for (int i = 0; i < kMenuRecCount; ++i) restore(kMenuRecs[i]);
  // Rings in table order under each parent.
  std::map<int, std::vector<OptDesc*>> kids;
  for (int i = 0; i < kMenuRecCount; ++i)
    if (kMenuRecs[i].parent >= 0) kids[kMenuRecs[i].parent].push_back(kMenuRecs[i].rec);
  // Each parent id in the table needs a row of its own, as the index is used unchecked.
  for (auto& [pid, list] : kids) OptLinkChildren(kMenuRecs[index_of(pid)].rec, list.data(), list.size());
  return kMenuRecs[index_of(0)].rec;
}

OptDesc* MENU_Root() {
  static OptDesc* const root = MENU_BuildTree();
  return root;
}

OptDesc* MENU_Rec(int id) {
  const int i = index_of(id);
  return i >= 0 ? kMenuRecs[i].rec : nullptr;
}

void MENU_SetOptionText(OptDesc* o, int k, const char* text) {
  if (!o || o->kind != kOptValue) return;
  OptValueFields& v = o->v;
  // With arg_min 0, arg_max 8 and no opt_last there are 9 texts. At width 10, option 2 of language
  // 1 then starts at (1 * 9 + 2) * 11 = 121.
  const int texts = (v.opt_last ? v.opt_last : v.arg_max) - v.arg_min + 1;
  char slot[64];
  if (!v.optlist || v.width <= 0 || v.width >= static_cast<int>(sizeof slot) || k < 0 || k >= texts) return;
  snprintf(slot, sizeof slot, "%*.*s", v.width, v.width, text);
  for (int lang = 0; lang < kOptNameLanguages; ++lang)
    memcpy(v.optlist + (static_cast<size_t>(lang) * texts + k) * (v.width + 1), slot, static_cast<size_t>(v.width) + 1);
}
