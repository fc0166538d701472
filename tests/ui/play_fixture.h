// The playback and prompt states against a scripted playback thread and a
// scripted export module: the fixture keeps the mark mode and the points
// as the export module would, and records every command and request.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "board/hx320_wrap.h"
#include "common/menu_options.h"
#include "core/board_ops.h"
#include "core/pb_state.h"
#include "menu_ring.h"
#include "osd_fixture.h"
#include "core/web_dome.h"
#include "ui/export_ops.h"
#include "ui/pb_cmd_ops.h"
#include "ui/state_ops.h"
#include "ui/play_states.h"
#include "ui/state_table.h"

namespace playtest {

// A few menu records: pages and items in rings under their parents.
struct MiniTree {
  // Deques do not move their elements when they grow at the end, so the pointers Add returns, and
  // those the records hold to each other and to their labels, stay valid. A vector would break
  // them.
  std::deque<OptDesc> recs;
  std::deque<std::array<const char*, kOptNameLanguages>> labels;
  OptDesc* Add(OptDesc* parent, const char* name, uint32_t kind = kOptSubmenu) {
    recs.emplace_back();
    labels.emplace_back();
    OptDesc& o = recs.back();
    o.kind = kind;
    labels.back()[0] = name;
    o.label = labels.back().data();
    o.reserved = -1;
    // The record is already in the deque, so ids start at 1 and follow the order of creation.
    o.id = static_cast<int32_t>(recs.size());
    o.parent = o.home_parent = parent;
    // A ring of one, which also serves as the finished state of a record without a parent.
    o.next = o.prev = &o;
    if (parent) {
      // Has to be tested before the append, while an empty head still means that this is the first
      // child; that child gets the cursor.
      if (!parent->p.child_head) parent->p.cursor = &o;
      menutest::AppendChild(parent, &o);
    }
    return &o;
  }
};

// Keys are active low: a pressed key is a cleared bit, so Keys(0x4) gives w0 = 0xFFFFFFFB and
// leaves w1 all ones.
inline Keymap Keys(uint32_t w0_keys) { return {~w0_keys, 0xFFFFFFFFu}; }
inline Keymap WithCh(Keymap k, int ch) {
  // Channels count from 0 here but from 1 in KM_ChannelMask. Clearing bits adds the channel to
  // keys already pressed in k.
  k.w0 &= ~KM_ChannelMask(ch + 1).w0;
  return k;
}
inline Keymap Ch(int ch) { return WithCh(RELEASE_KEYMAP, ch); }
inline Keymap Virt(int v) {
  Keymap k = RELEASE_KEYMAP;
  // Unlike the keys, this is a number stored uninverted, so the field's released bits are cleared
  // before v is put in. v is not masked and must fit the field.
  k.w1 = (k.w1 & ~kKm1VirtMask) | static_cast<uint32_t>(v) << kKm1VirtShift;
  return k;
}
inline Keymap Shuttle(int s) {
  Keymap k = RELEASE_KEYMAP;
  k.w1 = (k.w1 & ~kKm1ShuttleMask) | static_cast<uint32_t>(s) << kKm1ShuttleShift;
  return k;
}

// The defaulted comparison lets a test compare a whole list of commands, order included.
struct Cmd {
  int cmd, value;
  bool operator==(const Cmd&) const = default;
};

// Puts its own functions into the playback, export, board and dome tables. Those are plain
// function pointers and cannot capture, so they reach the running test through the static self,
// which allows one live fixture at a time.
class PlayFixture : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    self = this;
    saved_chnr_ = sd_->total_chnr;
    saved_ipcam_ = sd_->total_ipcam;
    saved_brand_ = sd_->brand_id;
    sd_->total_chnr = 16;
    sd_->total_ipcam = 0;
    sd_->brand_id = 0;
    for (int i = 0; i < 16; ++i) sd_->chkey_mask[i] = KM_ChannelMask(i + 1);
    // Needs the channel counts set above, as the layouts are built from them.
    ASSERT_EQ(DVR_InitMonLayout(0), 0);
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = &StateFunc_Live;
      m.redraw = 0;
      m.sp_mode_idx = 0;
      m.ptr_evt = 0;
      m.mouse = 0;
      m.login = 99;
      m.auth_level = 8;
      m.cur_node = nullptr;
    }
    PbSpeed = 0;
    // Reset first, so the table holds just the states installed below.
    UI_ResetStateRoutineOps();
    UI_InstallPlaybackStates();
    UI_InstallExportPromptStates();
    UI_InstallArchiveState();
    UI_InstallDomeState();
    UI_InstallTestState();
    UI_InstallDeterrentState();
    UI_PbCmdOps()->Playback_IssueCommand = dispatch;
    ScriptExport();
    // Counts switching on and ignores switching off, so one beep is one count.
    CORE_BoardOps()->fpga_set_buzzer = [](int on, int) { self->beeps += on ? 1 : 0; };
    CORE_DomeOps()->Dome_Decipher = [](const tDomeCall* c) {
      self->domes.push_back(*c);
      return 0;
    };
  }
  void TearDown() override {
    // The tables are restored before self becomes null, because the installed functions
    // dereference it.
    UI_ResetPbCmdOps();
    UI_ResetExportOps();
    CORE_ResetDomeOps();
    UI_ResetStateRoutineOps();
    CORE_ResetBoardOps();
    sd_->total_chnr = saved_chnr_;
    sd_->total_ipcam = saved_ipcam_;
    sd_->brand_id = saved_brand_;
    self = nullptr;
    OsdFixture::TearDown();
  }

  // The playback thread: speed steps stop at 5 and -6.
  static int dispatch(const char*, int cmd, int, int value, const int*, int) {
    // Recorded before it is answered, so refused commands show up in cmds as well.
    self->cmds.push_back({cmd, value});
    // A test's own answer replaces the rest, and PbSpeed then no longer moves by itself.
    if (self->answer) return self->answer(cmd, value);
    if (cmd == 5 || cmd == 6) {
      int s = PbSpeed.load();
      // 9999 asks for one step in the command's direction; another value is taken as the speed
      // itself, without a bound. A step from 5 upwards or -6 downwards returns -1 and leaves
      // PbSpeed alone.
      if (value != 9999)
        s = value;
      else if (cmd == 5 && s < 5)
        ++s;
      else if (cmd == 6 && s > -6)
        --s;
      else
        return -1;
      PbSpeed = s;
    }
    return 0;
  }

  void ScriptExport() {
    tUiExportOps* x = UI_ExportOps();
    x->FastBurn_Set_Mode = [](int, int op, int value) {
      // Returns the mode after the change; an op other than these three just reads it.
      int& m = self->mode;
      if (op == kFbModeInc) ++m;
      if (op == kFbModeDec) --m;
      if (op == kFbModeSet) m = value;
      return m;
    };
    x->FastBurn_Set_TimeA_Info = [](const void*, int clear) {
      self->point_a = !clear;
      return 0;
    };
    x->FastBurn_Set_TimeB_Info = [](const void*, int clear) {
      self->point_b = !clear;
      return 0;
    };
    x->FastBurn_Set_tExpInfo = [](int, StateDesc*, int archive) {
      // A refused request is recorded too.
      self->requests.push_back(archive);
      return self->request_result;
    };
    x->FastBurn_Set_Time_Span = [](int32_t a, int32_t b) {
      self->span = {a, b};
      return 0;
    };
    // Only an address is handed out. A single int lies behind it, so the scripted functions that
    // receive it never look inside.
    x->FastBurn_Get_tExpInfo = [] { return reinterpret_cast<tExpInfo*>(&self->info); };
    x->FastBurn_OSD_Display_Export_Info = [](tExpInfo*, int, StateDesc*) {
      ++self->info_shown;
      return 0;
    };
    x->EXP_Start = [](tExpInfo*) {
      ++self->starts;
      return 0;
    };
    x->EXP_GetStage = [](int* percent) {
      // Each poll uses up one entry; once the list is empty the stage is 0 and percent is left
      // untouched.
      if (self->stages.empty()) return 0;
      const auto [stage, pct] = self->stages.front();
      self->stages.erase(self->stages.begin());
      if (percent) *percent = pct;
      return stage;
    };
    x->EXP_GetLastResult = [] { return self->last_result; };
    x->tExpInfo_EstSize = [](const tExpInfo*) { return self->est_size; };
    x->SyslogExport_Set_tExpInfo = [](int, StateDesc*) {
      ++self->log_exports;
      return self->log_result;
    };
  }

  int Call(const StateRoutine& s, Keymap now, Keymap before = RELEASE_KEYMAP, int mon = 0) {
    // Runs the given state even if the monitor is in another one; Press looks up the current state
    // instead.
    return s.routine(KM_ToU64(now), KM_ToU64(before), mon, sd_);
  }
  // The routine the monitor is in now, called with a key press and release.
  int Press(Keymap k, int mon = 0) { return Call(*sd_->mon[mon].cur_state.load(), k, RELEASE_KEYMAP, mon); }
  const StateRoutine* Cur(int mon = 0) { return sd_->mon[mon].cur_state.load(); }
  std::string Screen(int mon = 0) { return SIM_ScreenText(mon, false); }

  std::function<int(int, int)> answer;  // null: the playback thread above
  std::vector<Cmd> cmds;
  std::vector<tDomeCall> domes;
  int beeps = 0;
  int mode = 0;
  bool point_a = false, point_b = false;
  int request_result = 0;
  std::vector<int> requests;
  std::pair<int32_t, int32_t> span{-1, -1};
  int info = 0, info_shown = 0, starts = 0;
  std::vector<std::pair<int, int>> stages;  // (stage, percent) per poll
  int last_result = 0;
  uint64_t est_size = 0;
  int log_exports = 0, log_result = 0;
  static inline PlayFixture* self = nullptr;

 private:
  int8_t saved_chnr_ = 0, saved_ipcam_ = 0;
  uint32_t saved_brand_ = 0;
};

}  // namespace playtest
