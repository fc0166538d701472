// The key loop on a scripted ring and the pinned clock: the board record's
// ring, the state routines' rows recording what they were handed, and the
// exit, repair and purge calls scripted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "osd_fixture.h"
#include "ui/cmd_thread.h"
#include "ui/keymap.h"
#include "ui/state_table.h"

namespace cmdtest {

// Lets a test feed key maps to the key loop one cycle at a time and see what comes out. Key queues
// a map and runs CMD_KeyCycle; each state routine is replaced by record_routine, which appends a
// Call, while the exit, repair and purge hooks count or store their calls. Time moves only through
// the pinned clock, so holds and idle periods are exact. The replaced hooks reach the running test
// through the static self pointer.
struct Call {
  int id;  // state id of the routine
  uint64_t cur, prev;
  int mon;
};

class CmdFixture : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    // The hooks are lambdas without captures and a static function, so this must be set before any
    // of them runs.
    self = this;
    CLK_FakeEnable({1'700'000'000, 0});
    DVR_InitBoardRec(sd_);
    UI_ResetStateRoutineOps();
    UI_ResetCmdThreadOps();
    for (int id = 0; id < kStateCount; ++id) UI_StateRoutineOps()->routine[id] = record_routine;
    UI_CmdThreadOps()->ProgExitRoutine = [](uint32_t type, int flags) { self->exits.push_back({type, flags}); };
    UI_CmdThreadOps()->stop_repair_hd = [] { return ++self->repair_stops, 0; };
    UI_CmdThreadOps()->purge_all_record = [] { return ++self->purges, 0; };
    saved_brand_ = sd_->brand_id;
    sd_->brand_id = 0;
    sd_->test_mode = 0;
    sd_->proc_disk = 0;
    sd_->monbits_on = 0x1;
    sd_->active_mon_cnt = 1;
    sd_->TwoMainAffectBits = 0;
    sd_->disk_full_state = 0;
    for (int k = 0; k < 16; ++k) sd_->chkey_mask[k] = KM_ChannelMask(k + 1);
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = &StateFunc_Live;
      m.login = 99, m.auth_level = 8, m.evt_full = 0, m.play_state = 0, m.ptr_evt = 0;
    }
    pCfg->raw[kCfgPassword] = 0;
    wr_be16(pCfg->raw, kCfgDstFlags, rd_be16(pCfg->raw, kCfgDstFlags) | 2);  // key beeps off: no 20-ms sleeps
    wr_be32(pCfg->raw, kCfgSysFlags, rd_be32(pCfg->raw, kCfgSysFlags) & ~0x2000u);  // no front end
    lp = tCmdLoop{};
    // A fresh loop would redraw on its first key; tests that want that set it back to 1. The idle
    // time counts from last_key, which is read after the clock is pinned.
    lp.first_key = 0;
    lp.last_key = CLK_Time(nullptr);
  }
  void TearDown() override {
    CMD_LoopFinish(&lp);
    UI_ResetStateRoutineOps();
    UI_ResetCmdThreadOps();
    sd_->board_rec = nullptr;
    sd_->brand_id = saved_brand_;
    sd_->proc_disk = 0;
    sd_->cur_mon = 0;
    for (MonDesc& m : sd_->mon) m.cur_state = m.prev_state = nullptr;
    CLK_FakeDisable();
    self = nullptr;
    OsdFixture::TearDown();
  }

  static int32_t record_routine(uint64_t cur, uint64_t prev, int mon, StateDesc* sd) {
    // Taken at the time of the call, so a state change made earlier in the same cycle shows; no
    // state is recorded as -1.
    const StateRoutine* s = sd->mon[mon].cur_state.load();
    self->calls.push_back({s ? s->sfidx : -1, cur, prev, mon});
    return 0;
  }

  // Queues a map and runs one cycle.
  int Key(Keymap m) {
    EXPECT_EQ(DVR_PutKeymap(sd_, m), 0);
    return CMD_KeyCycle(&lp, sd_);
  }
  void Advance(int sec) { CLK_FakeAdvance(int64_t{sec} * 1'000'000'000); }
  // Keys are active low: a pressed key is a 0 bit, so Press(1u << 3) gives w0 = 0xFFFFFFF7 and all
  // ones means nothing is held.
  static Keymap Press(uint32_t keys) { return {~keys, 0xFFFFFFFFu}; }
  static Keymap PressCh(uint32_t keys, int ch) { return {~keys & ~KM_ChannelMask(ch).w0, 0xFFFFFFFFu}; }


 public:
  struct Exit {
    uint32_t type;
    int flags;
  };
  tCmdLoop lp;
  std::vector<Call> calls;
  std::vector<Exit> exits;
  int repair_stops = 0;
  int purges = 0;
  uint32_t saved_brand_ = 0;
  static inline CmdFixture* self = nullptr;
};

}  // namespace cmdtest
