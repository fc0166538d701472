#include "menu/menu_records.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

// Value arrays: per-channel items hold 96 elements, the rest a few.
constexpr int kVecMax = 96;

struct Store {
  std::vector<MenuDesc> recs;
  std::vector<std::vector<int32_t>> vecs;
  std::vector<std::vector<char>> opts;  // a writable copy of each option list
};
Store* g_store = nullptr;

OptDesc* rec_of(int i) { return &g_store->recs[static_cast<size_t>(i)].opt; }

int index_of(int id) {
  for (int i = 0; i < kMenuRecRowCount; ++i)
    if (kMenuRecRows[i].id == id) return i;
  return -1;
}

size_t optlist_bytes(const MenuRecRow& r) {
  const int n = r.arg_max - r.arg_min + 1;
  return static_cast<size_t>(kOptNameLanguages) * n * (r.width + 1);
}

void fill(int i) {
  const MenuRecRow& r = kMenuRecRows[i];
  MenuDesc& d = g_store->recs[static_cast<size_t>(i)];
  OptDesc& o = d.opt;
  o.kind = r.kind;
  if (r.own_labels) {
    for (int l = 0; l < kOptNameLanguages; ++l) d.labels[l] = r.label[l];
    o.label = d.labels;
  } else {
    o.label = r.label;
  }
  o.reserved = -1;
  o.level = r.level;
  o.callback = r.callback;
  o.id = r.id;
  // Latin, Greek-Turkish-Hebrew, Thai and Persian groups share one set.
  const uint8_t pal[7] = {5, 6, 7, 8, r.palette_cjk[0], r.palette_cjk[1], r.palette_cjk[2]};
  memcpy(o.palette, pal, sizeof pal);
  if (r.kind != kOptValue) {
    o.p.shown = r.shown;
    return;
  }
  OptValueFields& v = o.v;
  v.argtype = r.argtype;
  v.arg_min = r.arg_min;
  v.arg_max = r.arg_max;
  v.width = r.width;
  v.count = r.count > 0 ? r.count : 1;
  auto& vec = g_store->vecs[static_cast<size_t>(i)];
  vec.assign(kVecMax, 0);
  v.arg_vec = vec.data();
  if (r.optlist) {
    auto& text = g_store->opts[static_cast<size_t>(i)];
    const size_t n = optlist_bytes(r);
    text.assign(r.optlist, r.optlist + n);
    v.optlist = text.data();
  }
}

}  // namespace

OptDesc* MENU_BuildTree() {
  delete g_store;
  g_store = new Store;
  g_store->recs.assign(static_cast<size_t>(kMenuRecRowCount), MenuDesc{});
  g_store->vecs.resize(static_cast<size_t>(kMenuRecRowCount));
  g_store->opts.resize(static_cast<size_t>(kMenuRecRowCount));
  for (int i = 0; i < kMenuRecRowCount; ++i) fill(i);
  // Rings in row order under each parent.
  std::map<int, std::vector<OptDesc*>> kids;
  for (int i = 0; i < kMenuRecRowCount; ++i)
    if (kMenuRecRows[i].parent >= 0) kids[kMenuRecRows[i].parent].push_back(rec_of(i));
  for (auto& [pid, list] : kids) OptLinkChildren(rec_of(index_of(pid)), list.data(), list.size());
  return rec_of(index_of(0));
}

OptDesc* MENU_Root() {
  static OptDesc* const root = MENU_BuildTree();
  return root;
}

OptDesc* MENU_Rec(int id) {
  const int i = g_store ? index_of(id) : -1;
  return i >= 0 ? rec_of(i) : nullptr;
}
