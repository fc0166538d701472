// Live view and its neighbours on the stand-in board: 16 channels with
// four layouts (1, 4, 9, 16 windows), every monitor in live view, the
// menu test tree, and the calls into playback, sequences, the key ring
// and the configuration save recorded instead of run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "fixtures/menu_test_tree.h"
#include "osd_fixture.h"
#include "ui/live_ops.h"
#include "ui/mouse_ctl.h"
#include "ui/state_table.h"

namespace livetest {

struct PbCall {
  int cmd, value;
};

// The recorders in the live ops table capture nothing and reach the running test through the
// static self, so one fixture can be active at a time. Tests drive the routines with Key() and
// then read the recorded vectors and counters.
class LiveFixture : public osdtest::OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    self = this;
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(MenuTestTree_Build());
    saved_sd_words();
    sd_->total_chnr = 16;
    sd_->total_ipcam = 0;
    sd_->brand_id = 0;
    sd_->vstd = 0;
    sd_->monbits_on = 1;
    sd_->ui_style = 0;
    sd_->cmd_loop_running = 1;
    sd_->live_request = 0;
    sd_->service_step = 0;
    sd_->covert_mask = 0;
    sd_->call_sel = 0;
    sd_->proc_disk = 0;
    for (int k = 1; k <= 16; ++k) sd_->chkey_mask[k - 1] = KM_ChannelMask(k);
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = &StateFunc_Live;
      m.passwd = tPasswdMenuCtx{};
      m.login = 99, m.auth_level = 8;
      m.lockout_state = 0, m.login_fails = 0;
      m.mouse = 0, m.ptr_evt = 0, m.ptr_x = 0, m.ptr_y = 0;
      m.pw_digits = 0;
      memset(m.pw_text, 0, sizeof m.pw_text);
      for (int i = 0; i < kMonOrderLen; ++i) m.ch_order[i] = static_cast<uint8_t>(i % 16);
      const int8_t wins[4] = {1, 4, 9, 16};
      // All four layouts point at the same order array, so a change to ch_order changes each of
      // them. The comma makes both assignments the loop body.
      for (int l = 0; l < 4; ++l) m.ch_list[l] = &m.ch_order[0], m.win_cnt[l] = wins[l];
      m.layout_cnt = 4;
      m.sp_mode_idx = 1;
      m.prev_sp_mode_idx = 0;
    }
    fpga_alloc_led_words(2);
    wr_be16(pCfg->raw, kCfgDstFlags, 2);  // no key beeps: they sleep on the clock
    UI_ResetStateRoutineOps();
    UI_InstallLiveRoutines();
    UI_ResetLiveOps();
    UI_ResetMouseControls();
    tLiveOps* o = UI_LiveOps();
    o->Playback_IssueCommand = [](const char*, int cmd, int, int value, const int*, int) {
      self->pb.push_back({cmd, value});
      // Only command 1 returns the settable result: with pb_start_result at -1, command 1 gives -1
      // and command 2 still gives 0.
      return cmd == 1 ? self->pb_start_result : 0;
    };
    o->DVR_SetSeqMode = [](int output, StateDesc*, int on) {
      // On and off share one list: output 6 on is 6, off is -7. The extra -1 keeps output 0 off
      // (-1) apart from output 0 on (0).
      self->seq.push_back(on ? output : -1 - output);
      return 0;
    };
    o->DVR_PutKeymap = [](StateDesc*, Keymap map) {
      self->ring.push_back(map);
      return 0;
    };
    o->CFG_SaveCurrentConfig = [](tDVRConfig*) { return ++self->saves, 0; };
    o->platform_split_disp = [](StateDesc*, int) { return ++self->splits, 0; };
    o->platform_zoom_disp = [](StateDesc*, int, int dx, int dy) {
      self->zooms.push_back({dx, dy});
      return 0;
    };
    o->fpga_ext_audio_box_present = [] { return self->ext_box; };
    o->fpga_audio_box_present = [] { return self->audio_box; };
    o->fpga_get_call_ch = [] { return self->hw_call_ch; };
    o->fpga_get_mon_ch = [] { return self->hw_call_ch; };
    o->fpga_set_call_ch = [](int ch) { self->call_ch.push_back(ch); };
    // An offset marks which setter was called: channel 4 is logged as 4 by the call setter, as 104
    // here and as 214 for spot 1 below.
    o->fpga_set_mon_ch = [](int ch) { self->call_ch.push_back(100 + ch); };
    o->fpga_set_spot_ch = [](int n, int ch) { return self->call_ch.push_back(200 + 10 * n + ch), 0; };
  }
  void TearDown() override {
    // The recorders go out before self is cleared, since they dereference it.
    UI_ResetLiveOps();
    UI_ResetStateRoutineOps();
    UI_ResetMouseControls();
    if (CLK_IsFake()) CLK_FakeDisable();
    for (MonDesc& m : sd_->mon) {
      m.cur_state = m.prev_state = nullptr;
      m.passwd = tPasswdMenuCtx{};
      m.cur_node = nullptr;
      m.mouse = 0, m.ptr_evt = 0;
      for (auto& l : m.ch_list) l = nullptr;
      m.layout_cnt = 0;
      memset(m.user_name, 0, sizeof m.user_name);
    }
    restore_sd_words();
    for (OptDesc*& o : OptArray) o = nullptr;
    self = nullptr;
    OsdFixture::TearDown();
  }

  // One call of the monitor's current routine, as the command thread makes it.
  int32_t Key(Keymap n, Keymap p = RELEASE_KEYMAP, int mon = 0) {
    // The state is loaded anew for each key, so after a routine switches state the next key goes
    // to the new state's routine.
    const StateRoutine* s = sd_->mon[mon].cur_state.load();
    return s->routine(KM_ToU64(n), KM_ToU64(p), mon, sd_);
  }
  // Keys are active low: a pressed key is a 0 bit, so Down(5) gives w0 = 0xFFFFFFFA. Only w0 keys
  // can be pressed this way; w1 stays all ones.
  static Keymap Down(uint32_t keys) { return Keymap{0xFFFFFFFFu & ~keys, 0xFFFFFFFFu}; }
  // Channels count from 1 to 16 here, the masks from 0. Passing a base map holds the channel key
  // together with other keys.
  Keymap Ch(int k, Keymap base = RELEASE_KEYMAP) const {
    base.w0 &= ~sd_->chkey_mask[k - 1].w0;
    return base;
  }
  int StateId(int mon = 0) const { return sd_->mon[mon].cur_state.load()->sfidx; }
  static bool LedOn(int mon, int bit) { return !(fpga_mon_led_word(mon) >> bit & 1); }
  void MouseEvent(int mon, uint32_t word, float x = -1, float y = -1) {
    MonDesc& m = sd_->mon[mon];
    if (x >= 0) m.ptr_x = x, m.ptr_y = y;
    m.mouse = word;
    m.ptr_evt = 1;
  }
  // A user record of the configuration.
  void User(int i, const char* name, const char* pw, int level, int flags = 0, const char* second = nullptr) {
    // Records are 34 bytes: user 2 starts at offset 68. After the memset, 14 copied characters
    // still leave a zero at byte 18 for the name and byte 33 for the password.
    uint8_t* r = pCfg->raw + kCfgUsers + 34 * i;
    memset(r, 0, 34);
    r[0] = 1, r[1] = static_cast<uint8_t>(level), r[2] = static_cast<uint8_t>(flags);
    strncpy(reinterpret_cast<char*>(r + 4), name, 14);
    strncpy(reinterpret_cast<char*>(r + 19), pw, 14);
    // Cleared even without a second password, so that one from an earlier call does not stay
    // behind.
    memset(pCfg->raw + kCfgSecondPasswords + 16 * i, 0, 16);
    if (second) strncpy(reinterpret_cast<char*>(pCfg->raw + kCfgSecondPasswords + 16 * i), second, 15);
  }
  // Types digits on the password page and presses ENTER.
  int32_t TypePassword(const char* digits, int mon = 0) {
    // Each digit is sent against a released previous map, so the same digit twice arrives as two
    // fresh presses. Use digits 1 to 9; 0 has no channel key.
    for (const char* d = digits; *d; ++d) Key(Ch(*d - '0'), RELEASE_KEYMAP, mon);
    return Key(Down(kKeyEnter), RELEASE_KEYMAP, mon);
  }

  static inline LiveFixture* self = nullptr;
  std::vector<PbCall> pb;
  std::vector<int> seq;
  std::vector<Keymap> ring;
  std::vector<std::pair<int, int>> zooms;
  std::vector<int> call_ch;
  int saves = 0, splits = 0;
  int pb_start_result = 0;
  int ext_box = 0, audio_box = 0, hw_call_ch = 0;

 private:
  void saved_sd_words() {
    s_chnr_ = sd_->total_chnr, s_ipcam_ = sd_->total_ipcam, s_brand_ = sd_->brand_id, s_monbits_ = sd_->monbits_on;
    s_vstd_ = sd_->vstd, s_style_ = sd_->ui_style;
    memcpy(s_masks_, sd_->chkey_mask, sizeof s_masks_);
  }
  void restore_sd_words() {
    sd_->total_chnr = s_chnr_, sd_->total_ipcam = s_ipcam_, sd_->brand_id = s_brand_, sd_->monbits_on = s_monbits_;
    sd_->vstd = s_vstd_, sd_->ui_style = s_style_;
    memcpy(sd_->chkey_mask, s_masks_, sizeof s_masks_);
    // These were not saved; they go to 0 whatever they held before.
    sd_->cmd_loop_running = 0, sd_->live_request = 0, sd_->service_step = 0, sd_->proc_disk = 0;
    sd_->call_sel = 0, sd_->covert_mask = 0;
  }
  int8_t s_chnr_ = 0, s_ipcam_ = 0;
  uint32_t s_brand_ = 0, s_monbits_ = 0, s_style_ = 0;
  uint8_t s_vstd_ = 0;
  Keymap s_masks_[16]{};
};

}  // namespace livetest
