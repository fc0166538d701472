// Web settings pages read dozens of items per request by label. A read by
// label walks the tree; a read by index is one array load. The counter
// "ratio" is the label read's time over GetOptPtr's for the same record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "common/state/state_desc.h"
#include "../tests/ui/menu_ring.h"
#include "ui/optcfg_http.h"

namespace {

// Builds one synthetic menu tree, then times reading a value record by its label through
// GetOptCfg4Http and by its id through GetOptPtr. The tree owns the records and the strings and
// values they point to, and its constructor ends by passing the root to InitOptArray, before any
// lookup runs. It is static, so the three benchmark runs share it.
constexpr int kRecords = 538;
constexpr int kPages = 16;

struct Tree {
  // Records hold raw pointers into these deques; appending to a deque leaves existing elements in
  // place, where a growing vector would move them.
  std::deque<OptDesc> recs;
  std::deque<std::string> names;
  std::deque<std::vector<const char*>> labels;
  std::deque<int32_t> vals;
  std::vector<std::string> item_names;
  std::vector<int> item_ids;

  OptDesc* Add(int id, OptDesc* parent, uint32_t kind, const std::string& name) {
    OptDesc& o = recs.emplace_back();
    names.push_back(name);
    labels.emplace_back(kOptNameLanguages, nullptr);
    labels.back()[0] = names.back().c_str();
    o.kind = kind;
    o.label = labels.back().data();
    o.id = id;
    if (kind == kOptValue) {
      o.v.arg_vec = &vals.emplace_back(id);
      o.v.count = 1;
      o.v.arg_max = 1000;
      item_names.push_back(name);
      item_ids.push_back(id);
    }
    if (parent) menutest::AppendChild(parent, &o);
    return &o;
  }
  Tree() {
    int id = 0;
    OptDesc* root = Add(id++, nullptr, kOptSubmenu, "Live (Root)");
    OptDesc* mm = Add(id++, root, kOptSubmenu, "Main Menu");
    std::vector<OptDesc*> pages;
    for (int p = 0; p < kPages; ++p) pages.push_back(Add(id++, mm, kOptSubmenu, "Page " + std::to_string(p)));
    for (int i = 0; id < kRecords; ++i) {
      char name[32];
      snprintf(name, sizeof(name), "Item %03d", i);
      // Two menus and 16 pages take ids 0 to 17, which leaves 520 items. Item i goes to page i *
      // 16 / 520, so items 0 to 32 land on page 0, item 33 starts page 1 and item 519 is on page
      // 15.
      Add(id++, pages[static_cast<size_t>(i) * kPages / (kRecords - 2 - kPages)], kOptValue, name);
    }
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(root);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_GetOptCfg4HttpByLabel(benchmark::State& state) {
  Tree& t = tree();
  // With 520 items the arguments 0, 1 and 2 pick items 0, 259 and 519.
  const size_t which = static_cast<size_t>(state.range(0)) * (t.item_names.size() - 1) / 2;
  const std::string& name = t.item_names[which];
  const uint32_t id = static_cast<uint32_t>(t.item_ids[which]);
  OptCfgReq req{};
  req.name = name.c_str();
  req.rank = kOptCfgRankSelf;
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetOptCfg4Http(&req));
    ++n;
  }
  const double by_label = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
  const auto t1 = std::chrono::steady_clock::now();
  // Repeats the label loop's iteration count outside the benchmark's own timing, so only the ratio
  // counter uses this loop.
  for (int64_t i = 0; i < n; ++i) {
    OptDesc* o = GetOptPtr(id);
    benchmark::DoNotOptimize(o->v.arg_vec[0]);
  }
  const double by_index = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() / n;
  state.counters["ratio"] = by_index > 0 ? by_label / by_index : 0;
  state.SetLabel(name);
}
BENCHMARK(BM_GetOptCfg4HttpByLabel)->Arg(0)->Arg(1)->Arg(2);  // first, middle, last label

}  // namespace
