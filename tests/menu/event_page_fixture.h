// The "Event Setup" records built on a stand-in board, with monitor 0
// showing one channel full screen.
#pragma once

#include <gtest/gtest.h>

#include "common/config_layout.h"
#include "core/config_accessors.h"
#include "ui/opt_index.h"
#include "menu/menu_records.h"
#include "ui/menu_tree.h"
#include "ui/osd_fixture.h"
#include "ui/state_ops.h"
#include "ui/state_table.h"

namespace evttest {

// Puts the shared board state into a known shape for a test and puts it back afterwards. SetUp
// saves the fields it changes, sets 16 channels, builds the menu tree, registers its records in
// OptArray and shows channel 0. Tests then reach a record by id through the helpers, which may
// place a value in it before calling its callback with an event. TearDown frees the tree and
// restores the saved fields before the base fixture's own teardown.
class EventPage : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    saved_ = {sd_->total_chnr, sd_->total_ipcam, sd_->brand_id, sd_->vstd, sd_->motion_bar_mode};
    sd_->total_chnr = 16;
    sd_->total_ipcam = 0;
    sd_->brand_id = 0;
    sd_->vstd = 0;
    sd_->motion_bar_mode = 0;
    MonDesc& m = sd_->mon[0];
    saved_list_ = m.ch_list[0];
    saved_order_ = m.ch_order[0];
    for (OptDesc*& o : OptArray) o = nullptr;
    tree_ = MENU_BuildTree();
    InitOptArray(tree_);
    Show(0);
  }
  void TearDown() override {
    FreeMenu(tree_);
    for (OptDesc*& o : OptArray) o = nullptr;
    UI_ResetStateRoutineOps();
    MonDesc& m = sd_->mon[0];
    m.ch_list[0] = saved_list_;
    m.ch_order[0] = saved_order_;
    m.cur_state = m.prev_state = nullptr;
    m.level_bar = {};
    m.ptr_evt = 0;
    m.mouse = 0;
    sd_->total_chnr = saved_.ch;
    sd_->total_ipcam = saved_.ip;
    sd_->brand_id = saved_.brand;
    sd_->vstd = saved_.vstd;
    sd_->motion_bar_mode = saved_.bar;
    OsdFixture::TearDown();
  }

  // Monitor 0 full screen on ch.
  void Show(int ch) {
    MonDesc& m = sd_->mon[0];
    m.ch_order[0] = static_cast<uint8_t>(ch);
    m.ch_list[0] = &m.ch_order[0];
  }
  static tCamCfg* Cam(int ch) { return reinterpret_cast<tCamCfg*>(DVR_GetCamCfg(static_cast<unsigned>(ch))); }
  static OptDesc* Rec(int id) { return MENU_Rec(id); }
  // Sends an event to a record, its element idx set to value first.
  int32_t Event(int id, int event, int idx = 0, int value = 0, bool set = false) {
    // arg_idx tells the callback which element the event is about; for a record of another kind
    // idx and value are ignored.
    OptDesc* o = Rec(id);
    if (o->kind == kOptValue) {
      o->v.arg_idx = idx;
      if (set) o->v.arg_vec[idx] = value;
    }
    return OptCall(o, 0, event, sd_, 0);
  }
  int32_t Change(int id, int idx, int value) { return Event(id, kOptEvChanged, idx, value, true); }
  int32_t Apply(int id, int idx, int value) { return Event(id, kOptEvApply, idx, value, true); }
  int32_t Load(int id) { return OptCall(Rec(id), 0, kOptEvLoad, sd_, 0); }
  static int32_t Value(int id, int idx = 0) { return MENU_Rec(id)->v.arg_vec[idx]; }

  // A key map with only key bit (of the first word) down.
  static uint64_t Press(uint32_t bit) { return ~(uint64_t{bit} << 32); }
  // Key maps are active low: a clear bit is a key held down, so all ones means no key.
  static constexpr uint64_t kNoKeys = ~0ull;

  OptDesc* tree_ = nullptr;
  // SetUp fills this by position, so the field order must match its initialiser list.
  struct {
    int8_t ch, ip;
    uint32_t brand;
    uint8_t vstd;
    int32_t bar;
  } saved_{};
  uint8_t* saved_list_ = nullptr;
  uint8_t saved_order_ = 0;
};

}  // namespace evttest
