/*
 * Moves alert settings between the menu items and the shared custom section. Loading fills the
 * mode, port and interval items with one element for each of the three sets, while the address
 * item holds a single address, that of the set now chosen. Entering the page or choosing another
 * set copies that set in again and turns the per-set items' index to it. Applying writes one item
 * back. Each of these copies runs under one hold of the section's mutex.
 */
#include "menu/callback_alert.h"

#include <pthread.h>

#include <cstring>

#include "common/config_layout.h"
#include "common/debug_print.h"
#include "ui/opt_index.h"
#include "menu/menu_records.h"

namespace {

constexpr int kSets = 3;
constexpr uint8_t kModeMask = 3;     // 0 off, 1 events, 2 alive, 3 both
constexpr uint8_t kModeAlive = 2;
constexpr uint8_t kModeAddressSet = 4;  // an address has been entered
constexpr uint8_t kDefaultInterval = 120;

// The custom section is shared with the alert sender's thread: every
// access holds its mutex.
class CustomLock {
 public:
  CustomLock() : obj_(CFG_GetCustomObj()) { pthread_mutex_lock(&obj_->mutex); }
  ~CustomLock() { pthread_mutex_unlock(&obj_->mutex); }
  CustomLock(const CustomLock&) = delete;
  CustomLock& operator=(const CustomLock&) = delete;
  // k is not checked here, so callers pass a loop index or a clamped one. The reference is good
  // only while the lock object lives.
  tCustomDest& dest(int k) { return reinterpret_cast<tCustomConfig*>(obj_->data)->Destination[k]; }

 private:
  tCustomObj* obj_;
};

uint8_t& mode_of(tCustomDest& d) { return d.opt[0]; }
uint8_t& interval_of(tCustomDest& d) { return d.opt[1]; }

bool is(const OptDesc* opt, int id) { return opt && opt == MENU_Rec(id); }
int32_t* vec(int id) {
  OptDesc* o = MENU_Rec(id);
  return o ? o->v.arg_vec : nullptr;
}
// Anything outside 0 to 2 falls back to set 0, so -1 and 3 both give 0.
int clamp_set(int k) { return k < 0 || k >= kSets ? 0 : k; }
int chosen_set() {
  const int32_t* v = vec(kOptAlertSet);
  return clamp_set(v ? v[0] : 0);
}

// "Alive Interval" means something only when the set sends alive messages.
void alive_enabled(uint8_t mode) {
  // Modes 2 and 3 carry the alive bit and enable the item; 0 and 1 disable it.
  if (OptDesc* o = MENU_Rec(kOptAliveInterval)) o->disabled = (mode & kModeAlive) ? 0 : 1;
}

// Shows set k: its address in "Alert IP", its element in the others, and
// points the per-set items at element k ("Alert IP" keeps its own cursor).
void show_set(int k, OptDesc* page) {
  uint8_t mode;
  {
    CustomLock lock;
    tCustomDest& d = lock.dest(k);
    if (int32_t* ip = vec(kOptAlertIp))
      for (int i = 0; i < 4; ++i) ip[i] = d.addr[i];
    mode = mode_of(d);
    COM_DBG("Notification[%d][%d]\n", k, mode);
    if (int32_t* v = vec(kOptAlertMode)) v[k] = mode & kModeMask;
    if (int32_t* v = vec(kOptAlertPort)) v[k] = d.port;
    if (int32_t* v = vec(kOptAliveInterval)) v[k] = interval_of(d);
  }
  alive_enabled(mode);
  // The walk starts at the mode item and ends where the ring comes round to the page's first
  // child. kOptCount bounds it should that child never turn up.
  OptDesc* first = page ? page->p.child_head : nullptr;
  OptDesc* o = MENU_Rec(kOptAlertMode);
  for (int i = 0; o && o != first && i < kOptCount; ++i, o = o->next)
    if (o->kind == kOptValue && !is(o, kOptAlertIp)) o->v.arg_idx = k;
}

void load(OptDesc* opt) {
  CustomLock lock;
  int32_t* v = opt->v.arg_vec;
  if (is(opt, kOptAlertMode)) {
    for (int k = 0; k < kSets; ++k) v[k] = mode_of(lock.dest(k)) & kModeMask;
    alive_enabled(mode_of(lock.dest(clamp_set(opt->v.arg_idx))));
  } else if (is(opt, kOptAlertIp)) {
    tCustomDest& d = lock.dest(chosen_set());
    for (int i = 0; i < 4; ++i) v[i] = d.addr[i];
  } else if (is(opt, kOptAlertPort)) {
    for (int k = 0; k < kSets; ++k) v[k] = lock.dest(k).port;
  } else if (is(opt, kOptAliveInterval)) {
    for (int k = 0; k < kSets; ++k) {
      uint8_t& sec = interval_of(lock.dest(k));
      // The default replaces a zero in the section itself, not just in the item shown.
      if (sec == 0) sec = kDefaultInterval;
      v[k] = sec;
    }
  }
}

int32_t apply(OptDesc* opt) {
  // For the address item arg_idx is its cursor over the four numbers, so that branch takes its set
  // from chosen_set() and not from k.
  const int k = clamp_set(opt->v.arg_idx);
  const int32_t val = opt->v.arg_vec[opt->v.arg_idx];
  COM_DBG("arg_idx[%d] arg_int[%d]\n", opt->v.arg_idx, val);
  uint8_t mode = 0;
  bool mode_changed = false;
  {
    CustomLock lock;
    if (is(opt, kOptAlertMode)) {
      uint8_t& m = mode_of(lock.dest(k));
      // Only the low two bits change, so the address-set bit survives: a stored 5 with val 2
      // becomes (5 & ~3) | 2 = 6.
      m = static_cast<uint8_t>((m & ~kModeMask) | (val & kModeMask));
      mode = m;
      mode_changed = true;
    } else if (is(opt, kOptAlertIp)) {
      tCustomDest& d = lock.dest(chosen_set());
      mode_of(d) |= kModeAddressSet;
      for (int i = 0; i < 4; ++i) d.addr[i] = static_cast<uint8_t>(opt->v.arg_vec[i]);
    } else if (is(opt, kOptAlertPort)) {
      lock.dest(k).port = static_cast<uint16_t>(val);
    } else if (is(opt, kOptAliveInterval)) {
      interval_of(lock.dest(k)) = static_cast<uint8_t>(val);
    }
  }
  if (mode_changed) alive_enabled(mode);
  return 2;
}

}  // namespace

int32_t Callback_Alert(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  (void)mon;
  (void)sd;
  if (!opt) return 2;
  OptDesc* page = MENU_Rec(kOptAlertSetup);
  switch (event) {
    case kOptEvLoad:
      if (opt->kind == kOptValue && opt->v.arg_vec) load(opt);
      return 2;
    case kOptEvChanged:
    case kOptEvRestore:
      if (!is(opt, kOptAlertSet)) return 2;
      COM_DBG("arg_idx[%d] arg_int[%d]\n", opt->v.arg_idx, opt->v.arg_vec[0]);
      show_set(chosen_set(), page);
      return 1;
    case kOptEvApply:
      // The set selector is a view choice with no place in the section, so it is kept out of
      // apply.
      if (is(opt, kOptAlertSet) || opt->kind != kOptValue || !opt->v.arg_vec) return 2;
      return apply(opt);
    case kOptEvEnter:
      if (!is(opt, kOptAlertSetup)) return 2;
      COM_DBG("Enter[%s] index[%d]\n", OptName(opt), chosen_set());
      show_set(chosen_set(), page);
      return 1;
    default:
      return 2;
  }
}
