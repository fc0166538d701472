/*
 * Keeps the menu records reachable by index and by name. OptLinkChildren joins the children of a
 * page into a ring, InitOptArray walks such rings and enters each record in OptArray under its id,
 * and GetOptPtr looks it up there. The name searches walk the tree itself, from the record in slot
 * 0, so they find nothing until that slot is filled.
 */
#include "common/menu_options.h"

#include <cstring>

#include "common/debug_print.h"

// Holds pointers only; the records must outlive their entries.
OptDesc* OptArray[kOptCount] = {};

namespace {

// Longer rings or deeper trees than these mean a broken link, not a menu.
constexpr int kMaxRing = 2 * kOptCount;
// The start node counts as depth 0, so nodes down to depth 32 are visited.
constexpr int kMaxDepth = 32;

// The IP camera page's "Device Setup" items: the camera driver asks for them
// by index before (and whether or not) a tree registers them.
const char* const kDevSetupNames[][kOptNameLanguages] = {
    {"Product ID"}, {"Image Resolution"}, {"FPS"},        {"Compression"},
    {"Quality"},    {"Sharpness"},        {"Brightness"}, {"Contrast"},
    {"Saturation"}, {"Hue"},              {"Apply"},
};
// Must match the order of the names above: 11 names cover indices 232 to 242.
constexpr uint32_t kDevSetupFirst = 232;
constexpr uint32_t kDevSetupCount = sizeof(kDevSetupNames) / sizeof(kDevSetupNames[0]);

// index must lie in the device setup range, as it is not checked here. The static initialiser
// fills the records once, on the first call; later calls return the same records, including
// changes made to them.
OptDesc* dev_setup_record(uint32_t index) {
  static OptDesc records[kDevSetupCount];
  static const bool filled = [] {
    for (uint32_t i = 0; i < kDevSetupCount; ++i) {
      OptDesc& o = records[i];
      o.kind = kOptValue;
      o.label = kDevSetupNames[i];
      o.reserved = -1;
      o.v.argtype = ARGTYPE_TEXT;
      o.id = static_cast<int32_t>(kDevSetupFirst + i);
      memset(o.palette, 0xFF, sizeof(o.palette));
    }
    return true;
  }();
  (void)filled;
  return &records[index - kDevSetupFirst];
}

// Depth first: a node is tested before its children, and the first match wins. Siblings of the
// start node are not searched.
OptDesc* find_below(OptDesc* node, const char* name, int depth) {
  if (!node || depth > kMaxDepth) return nullptr;
  if (node->label && node->label[0] && strcmp(node->label[0], name) == 0) return node;
  if (!OptIsPage(node)) return nullptr;
  OptDesc* head = node->p.child_head;
  OptDesc* c = head;
  for (int n = 0; c && n < kMaxRing; ++n) {
    if (OptDesc* f = find_below(c, name, depth + 1)) return f;
    c = c->next;
    // Back at the head, the ring is complete; a null link ends the walk as well.
    if (c == head) break;
  }
  return nullptr;
}

void count_below(OptDesc* node, const char* name, int depth, OptDesc** out, size_t cap, size_t* n) {
  if (!node || depth > kMaxDepth) return;
  if (node->label && node->label[0] && strcmp(node->label[0], name) == 0) {
    // Matches beyond cap are still counted, so *n can exceed the number of pointers stored.
    if (*n < cap) out[*n] = node;
    ++*n;
  }
  if (!OptIsPage(node)) return;
  OptDesc* head = node->p.child_head;
  OptDesc* c = head;
  for (int k = 0; c && k < kMaxRing; ++k) {
    count_below(c, name, depth + 1, out, cap, n);
    c = c->next;
    if (c == head) break;
  }
}

}  // namespace

void OptLinkChildren(OptDesc* parent, OptDesc* const* kids, size_t n) {
  if (!parent || n == 0) return;
  parent->p.child_head = parent->p.cursor = kids[0];
  for (size_t k = 0; k < n; ++k) {
    kids[k]->parent = kids[k]->home_parent = parent;
    // The modulo closes the ring: of 3 children, the last has next 0 and the first has prev 2. A
    // single child links to itself.
    kids[k]->next = kids[(k + 1) % n];
    kids[k]->prev = kids[(k + n - 1) % n];
  }
}

const char* OptName(const OptDesc* o) {
  return (o && o->label && o->label[0]) ? o->label[0] : "";
}

bool OptHiddenFor(const OptDesc* o, uint32_t model_idx, uint32_t brand_idx) {
  if (!o || model_idx >= kOptModelRows || brand_idx >= 96) return false;
  // Each word covers 32 brands: brand 35 is bit 3 of word 1.
  return (o->model_hide[model_idx][brand_idx / 32] >> (brand_idx % 32)) & 1;
}

void OptSetHidden(OptDesc* o, uint32_t model_idx, uint32_t brand_idx, bool hidden) {
  if (!o || model_idx >= kOptModelRows || brand_idx >= 96) return;
  uint32_t& w = o->model_hide[model_idx][brand_idx / 32];
  const uint32_t bit = 1u << (brand_idx % 32);
  w = hidden ? (w | bit) : (w & ~bit);
}

OptDesc* GetOptPtr(uint32_t index) {
  if (index >= static_cast<uint32_t>(kOptCount)) {
    COM_DBG("[0 =< [%d] < %d]: Invalid index.\n", static_cast<int>(index), kOptCount);
    return nullptr;
  }
  // A registered record takes precedence over the built-in device setup one.
  if (OptArray[index]) return OptArray[index];
  if (index >= kDevSetupFirst && index < kDevSetupFirst + kDevSetupCount)
    return dev_setup_record(index);
  return nullptr;
}

void SetOptArray(OptDesc* node) {
  if (!node) return;
  if (node->id < 0 || node->id >= kOptCount) {
    COM_DBG("Warning: Option index[%d] greater than array size[%d].\n", node->id, kOptCount);
    return;
  }
  OptDesc*& slot = OptArray[node->id];
  if (!slot) {
    slot = node;
    return;
  }
  // The first record registered keeps the slot; registering it again is silent.
  if (slot != node)
    COM_DBG("Warning: Option index[%d] overlap for [%s] and [%s].\n", node->id, OptName(node),
            OptName(slot));
}

// Registers node, the siblings after it and everything below them, and returns how many records it
// visited, including those SetOptArray refused. Start at the first child, because the walk stops
// on reaching the parent's head. A node without a parent is taken alone with its subtree.
int InitOptArray(OptDesc* node) {
  int total = 0;
  for (int n = 0; node && n < kMaxRing; ++n) {
    int c = 1;
    SetOptArray(node);
    if (OptIsPage(node) && node->p.child_head) c += InitOptArray(node->p.child_head);
    total += c;
    OptDesc* par = node->parent;
    if (!par || node->next == par->p.child_head) break;
    if (!node->next) {
      COM_DBG("[%s] link to null\n", OptName(node));
      break;
    }
    node = node->next;
  }
  return total;
}

OptDesc* FindOptByNameFrom(OptDesc* start, const char* name) {
  if (!name) return nullptr;
  return find_below(start, name, 0);
}

OptDesc* FindOptByName(const char* name) { return FindOptByNameFrom(OptArray[0], name); }

// Returns the number of matches, which may be above cap; only the first cap entries of out are
// written.
size_t FindOptsByName(const char* name, OptDesc** out, size_t cap) {
  size_t n = 0;
  if (name) count_below(OptArray[0], name, 0, out, cap, &n);
  return n;
}

OptDesc* FindOnlyOptByName(const char* name) {
  OptDesc* first = nullptr;
  // Room for one pointer is enough, since the count still reveals a second match.
  const size_t n = FindOptsByName(name, &first, 1);
  if (n == 0) COM_DBG("[%s] not in the menu tree\n", name);
  if (n > 1) COM_DBG("[%s] names %zu records: not applied\n", name, n);
  return n == 1 ? first : nullptr;
}
