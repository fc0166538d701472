// Small hand-made pages for the menu's state routines: records built per
// test, callbacks that record their events, and key maps by name. The
// drawing is not looked at; the records, the states and the events are.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/menu_options.h"
#include "common/system_log.h"
#include "common/state/keymap.h"
#include "osd_fixture.h"
#include "sim/main_board_device.h"
#include "ui/menu_states.h"
#include "ui/state_table.h"
#include "ui/value_change.h"

namespace menutest {

// One call of Record. The label and the value are copied at that moment, so later edits to the
// item do not change what was recorded.
struct Event {
  std::string item;
  int event;
  int arg;
  int32_t value;  // arg_vec[arg_idx] of a value item when called
};

// Key maps: the named word-0 keys down, everything else released.
inline uint64_t K(uint32_t down = 0, uint32_t w1 = 0xFFFFFFFFu) { return KM_ToU64({~down, w1}); }
// The mask goes into K as keys that are down. Channels count from 1 here: MenuCh(3) selects
// channel index 2.
inline uint32_t MenuCh(int n) { return KM_ChannelMask(n).w0; }
// Key maps are active low, so all ones means no key is down. As the default old map in Run it
// makes every key in the new map a fresh press.
constexpr uint64_t kNone = 0xFFFFFFFFFFFFFFFFull;

class MenuStateFixture : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    system_log_reset();
    SIM_I2CFailNext(0);
    UI_ResetStateRoutineOps();
    UI_InstallMenuStates();
    UI_ResetMenuStateOps();
    events_.clear();
    answer_ = 2;
    on_event_ = nullptr;
    // Record is a plain function pointer without a context argument, so it reaches the running
    // test through this static.
    self_ = this;
    // These fields are overwritten below, so their values are kept here and TearDown puts them
    // back.
    saved_brand_ = sd_->brand_id;
    saved_brand_idx_ = sd_->brand_idx;
    saved_chnr_ = sd_->total_chnr;
    saved_ipcam_ = sd_->total_ipcam;
    saved_style_ = sd_->ui_style;
    sd_->brand_id = 0;
    sd_->brand_idx = 0;
    sd_->total_chnr = 16;
    sd_->total_ipcam = 0;
    sd_->ui_style = 0;
    sd_->curr_list = nullptr;
    sd_->login_changed = 0;
    sd_->vc_dir = 0;
    sd_->arg_step = 0;
    memset(&gOptEdit, 0, sizeof(gOptEdit));
    for (MonDesc& m : sd_->mon) {
      m.cur_state = &StateFunc_Menu;
      m.prev_state = &StateFunc_Live;
      m.entry_node = nullptr;
      m.passwd = tPasswdMenuCtx{};
      m.redraw = 0;
      m.login = 99;
      m.auth_level = 8;
      m.mouse = 0;
      m.ptr_evt = 0;
      m.sp_mode_idx = 0;
      m.ch_cnt = 16;
      // The order repeats after 16 entries: entry 5 holds channel 5 and entry 17 holds channel 1.
      for (int i = 0; i < kMonOrderLen; ++i) m.ch_order[i] = static_cast<uint8_t>(i % 16);
      // The reference matters, because the loop changes the pointers themselves. Every position
      // starts on the first entry, channel 0.
      for (uint8_t*& p : m.ch_list) p = &m.ch_order[0];
    }
  }
  void TearDown() override {
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = nullptr;
      m.entry_node = nullptr;
      m.passwd = tPasswdMenuCtx{};
      m.mouse = 0;
      m.ptr_evt = 0;
    }
    sd_->curr_list = nullptr;
    sd_->brand_id = saved_brand_;
    sd_->brand_idx = saved_brand_idx_;
    sd_->total_chnr = saved_chnr_;
    sd_->total_ipcam = saved_ipcam_;
    sd_->ui_style = saved_style_;
    UI_ResetStateRoutineOps();
    UI_ResetMenuStateOps();
    self_ = nullptr;
    system_log_reset();
    OsdFixture::TearDown();
  }

  // Storage for one menu record. The descriptor points at the labels, numbers and text beside it,
  // so a Rec must stay where it was built.
  struct Rec {
    OptDesc o{};
    const char* labels[kOptNameLanguages]{};
    std::string name;
    // Value does not check its count against this size, so a test may ask for at most 96 elements.
    int32_t vec[96]{};
    char text[96]{};
  };

  // Builds a record that reports its events through Record. It belongs to the fixture and lives
  // until the fixture is destroyed; the caller links it with Ring.
  OptDesc* Page(const char* name, uint32_t kind = kOptSubmenu) {
    Rec& r = recs_.emplace_back();
    r.name = name;
    // Points at the record's own copy of the name, so a caller may pass a temporary string.
    r.labels[0] = r.name.c_str();
    r.o.kind = kind;
    r.o.label = r.labels;
    // The size is read after the insertion, so ids start at 1 and follow the order of creation.
    r.o.id = static_cast<int32_t>(recs_.size());
    r.o.callback = Record;
    r.o.p.col_cur = -1;
    return &r.o;
  }
  // Page has just appended the record, so recs_.back() is the one to fill in. All elements sit on
  // one row by default, and a test that needs a grid changes per_row or count afterwards.
  OptDesc* Value(const char* name, uint32_t argtype, int lo = 0, int hi = 10, int count = 1) {
    OptDesc* o = Page(name, kOptValue);
    Rec& r = recs_.back();
    o->v = OptValueFields{};
    o->v.argtype = argtype;
    o->v.arg_min = lo;
    o->v.arg_max = hi;
    o->v.delta = 1;
    o->v.width = 5;
    o->v.count = count;
    o->v.per_row = count;
    o->v.arg_vec = r.vec;
    o->v.optlist = r.text;
    return o;
  }
  // Hangs kids under page as its ring, the first one under the cursor.
  static void Ring(OptDesc* page, std::initializer_list<OptDesc*> kids) {
    std::vector<OptDesc*> k(kids);
    page->p.child_head = page->p.cursor = k.empty() ? nullptr : k[0];
    // The modulo closes the ring. With three kids, k[2]->next is k[0], and k[0]->prev is k[(0 + 3
    // - 1) % 3], which is k[2]. Adding the size before subtracting keeps the unsigned index from
    // wrapping below zero. A single kid points at itself both ways.
    for (size_t i = 0; i < k.size(); ++i) {
      k[i]->parent = k[i]->home_parent = page;
      k[i]->next = k[(i + 1) % k.size()];
      k[i]->prev = k[(i + k.size() - 1) % k.size()];
    }
  }
  // Monitor 0 shows page with item under the cursor, in state st.
  void Show(OptDesc* page, OptDesc* item, const StateRoutine* st = &StateFunc_Menu) {
    sd_->mon[0].cur_node = page;
    // A null item leaves the page's cursor where it was.
    if (item) page->p.cursor = item;
    sd_->mon[0].cur_state = st;
  }
  // Runs the state the monitor is in at the time of the call. If the routine switches state, the
  // new one runs only on the next call.
  int32_t Run(uint64_t now, uint64_t old = kNone, int mon = 0) {
    const StateRoutine* st = sd_->mon[mon].cur_state;
    return st->routine(now, old, mon, sd_);
  }
  // Presses (old released) or holds (old the same) keys.
  int32_t Press(uint32_t keys) { return Run(K(keys)); }
  // Old and new maps are equal, so the routine sees a key that is down but not newly pressed.
  int32_t Hold(uint32_t keys) { return Run(K(keys), K(keys)); }
  int State(int mon = 0) const { return sd_->mon[mon].cur_state.load()->sfidx; }
  std::vector<int> Events(const char* item = nullptr) const {
    std::vector<int> out;
    for (const Event& e : events_)
      if (!item || e.item == item) out.push_back(e.event);
    return out;
  }

  // The event log on the stand-in EEPROM, and its codes newest first.
  static void StartLog() {
    tSysLogHeader st{};
    st.version = 0xD6000000u | 4000;
    system_log_init(kSysLogSlaveId, &st, 1000, 0);
  }
  static std::vector<std::pair<uint32_t, uint32_t>> LogEntries() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    tSysLogEntry e;
    // Index 0 is the newest entry, and the first nonzero answer ends the walk.
    for (int i = 0; system_log_get(i, &e) == 0; ++i) out.push_back({e.code, e.value});
    return out;
  }

  static int32_t Record(int, int event, StateDesc*, OptDesc* o, int arg, int, int) {
    int32_t v = 0;
    if (o->kind == kOptValue && o->v.arg_vec && o->v.arg_idx >= 0 && o->v.arg_idx < o->v.count)
      v = o->v.arg_vec[o->v.arg_idx];
    // The event is stored before the hook runs, so it is kept even when the hook changes the state
    // or the item. The value stays 0 for pages and for an element index out of range.
    self_->events_.push_back({OptName(o), event, arg, v});
    if (self_->on_event_) self_->on_event_(o, event);
    return self_->answer_;
  }

  // A deque does not move its elements when it grows at the end, so the pointers handed out by
  // Page and Value stay valid. A vector would break them.
  std::deque<Rec> recs_;
  std::vector<Event> events_;
  int32_t answer_ = 2;
  std::function<void(OptDesc*, int)> on_event_;
  static inline MenuStateFixture* self_ = nullptr;
  uint32_t saved_brand_ = 0, saved_brand_idx_ = 0, saved_style_ = 0;
  int8_t saved_chnr_ = 0, saved_ipcam_ = 0;
};

}  // namespace menutest
